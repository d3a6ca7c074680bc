#pragma once
// The built `quillmere` program started as a browser starts its native-messaging host: the origin
// as its only argument, frames through its standard input and output. It inherits the test's
// environment. Timeouts are safety bounds for a host that misbehaves, never timing assertions.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qm::test {

// Where the build put the program.
const char* quillmereExecutable();

// Whether `done` holds now or comes to hold within `timeoutSeconds`; checked again whenever an
// entry of `folder` (which must exist) is created, written, renamed into it or removed.
bool waitForFolder(const std::filesystem::path& folder, const std::function<bool()>& done,
                   double timeoutSeconds = 20);

class HostProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit HostProcess(const std::string& origin);
  // Closes the pipes, kills the host if it still runs, and reaps it.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Raw bytes to the host's input; false when the host no longer reads.
  bool write(std::string_view bytes);
  // One frame: the body's length in this machine's byte order, then the body.
  bool sendFrame(std::string_view body);
  bool sendRequest(const Json& request) { return sendFrame(dumpJson(request)); }
  void closeInput();
  void closeOutput();
  pid_t pid() const { return pid_; }

  // The body of the next frame; absent when the output ends or nothing comes in time.
  std::optional<std::string> readFrame(double timeoutSeconds = 20);
  std::optional<Json> readMessage(double timeoutSeconds = 20);
  // The next message whose "requestID" is `id`, skipping policy messages and other replies.
  std::optional<Json> readReply(std::int64_t id, double timeoutSeconds = 20);
  // The next message holding "snapshot".
  std::optional<Json> readSnapshot(double timeoutSeconds = 20);
  // Everything the host writes until its output ends.
  std::optional<std::string> readToEnd(double timeoutSeconds = 20);

  // The exit status once the host has ended; absent (and the host is killed) when it has not
  // ended in time, or was ended by a signal.
  std::optional<int> exitStatus(double timeoutSeconds = 20);

 private:
  bool readExactly(char* data, std::size_t count, double timeoutSeconds);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<int> status_;
};

}  // namespace qm::test
