#pragma once
// A short-lived child process talked to over its standard input and output: started from an
// argument vector (never a shell) in a session and process group of its own, standard error to
// /dev/null, no other descriptor inherited, every signal at its default. Output is read on the
// thread that started it (which must run a Qt event loop) and handed over as it arrives.
// Stopping, or destroying the object, kills the whole process group and reaps the child, so
// neither a zombie nor a grandchild outlives it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace qm {

using ProcessEnvironment = std::map<std::string, std::string>;

class PipedProcess {
 public:
  // Called with each chunk of standard output, and once with empty data at end of file. It may
  // destroy the process object.
  using OutputHandler = std::function<void(std::string_view data)>;

  struct Options {
    std::filesystem::path executable;      // absolute path
    std::vector<std::string> arguments;    // without the program name
    ProcessEnvironment environment;        // the child's whole environment
    std::filesystem::path workingDirectory;
  };

  // Starts the program; null, with `error` set, when it cannot be started.
  static std::unique_ptr<PipedProcess> start(const Options& options, OutputHandler onOutput,
                                             std::string* error = nullptr);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // Writes all of `data` to the child's standard input without blocking and without raising
  // SIGPIPE; false when the pipe is full or the child closed it. Standard input stays open.
  bool write(std::string_view data);

  pid_t pid() const { return pid_; }

 private:
  PipedProcess() = default;
  void readAvailable();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  OutputHandler onOutput_;
};

}  // namespace qm
