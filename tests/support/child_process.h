#pragma once
// Child processes for tests that look at real processes through /proc. The child runs in a new
// session without a controlling terminal, its standard input is /dev/null and its standard output
// goes to /dev/null or to a file. The constructor returns once the program has been executed, so
// /proc already shows it. The child is killed and reaped when the object ends.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

class ChildProcess {
 public:
  struct Options {
    // Opened for writing (created, truncated, mode 0600) as the child's standard output.
    std::optional<std::filesystem::path> standardOutput = std::nullopt;
    // The same for its standard error; absent: this process's standard error.
    std::optional<std::filesystem::path> standardError = std::nullopt;
  };

  // `argv[0]` is a path or a name looked up in PATH. Throws std::runtime_error when the program
  // cannot be started.
  explicit ChildProcess(std::vector<std::string> argv = {"/bin/sleep", "300"});
  ChildProcess(std::vector<std::string> argv, Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends SIGKILL and reaps the child; does nothing once it has been reaped.
  void kill();
  // Waits for the child to end and returns its wait status; later calls return the same status.
  int wait();
  // Waits at most `seconds` for the child to end; its wait status, absent while it still runs.
  std::optional<int> waitFor(double seconds);
  bool reaped() const { return status_.has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

namespace detail {

// How a test child is connected. Descriptors of -1 mean /dev/null.
struct SpawnSetup {
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = 2;
  // A terminal device the child opens after setsid() and makes its controlling terminal; its
  // standard streams then all refer to it.
  const char* controllingTerminal = nullptr;
};

// Forks and executes `argv` in a new session; returns after the exec succeeded. Throws
// std::runtime_error with the reason otherwise.
pid_t spawnProcess(const std::vector<std::string>& argv, const SpawnSetup& setup);

// SIGKILL and waitpid(); returns the wait status.
int killAndReap(pid_t pid);
int reap(pid_t pid);

}  // namespace detail

}  // namespace qm::test
