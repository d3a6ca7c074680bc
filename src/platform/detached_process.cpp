/*
 * Starts programs from an argument vector, reaps them on a thread of their own and finds the
 * executable a command names. Failures come back as text for the user, with absent meaning
 * success.
 */
#include "platform/detached_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "platform/child_spawn.h"

namespace qm {

std::optional<std::string> spawnDetachedProcess(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingDirectory,
                                                pid_t& pid) {
  if (arguments.empty() || !arguments.front().starts_with('/')) {
    return "No program to start.";
  }
  const std::string& program = arguments.front();
  ChildSpawn spawn;
  // Both steps give an errno value, 0 for success; a failed setup skips the start and is reported
  // the same way.
  int code = spawn.configure({}, workingDirectory);
  if (code == 0) code = spawn.spawn(pid, arguments);
  if (code != 0) return "Could not start “" + program + "”: " + std::strerror(code);
  return std::nullopt;
}

void reapInBackground(pid_t pid) {
  std::thread([pid] {
    // A signal can interrupt the wait before the child has ended, so EINTR waits again.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::string> startDetachedProcess(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingDirectory) {
  pid_t pid = -1;
  auto failure = spawnDetachedProcess(arguments, workingDirectory, pid);
  // Reaped only after a successful start: waitpid with the initial -1 would wait for any child of
  // this process.
  if (!failure) reapInBackground(pid);
  return failure;
}

std::optional<std::filesystem::path> resolveProgram(std::string_view program,
                                                    std::string_view searchPath) {
  if (program.starts_with('/')) return firstExecutable({std::filesystem::path(program)});
  return firstExecutable(searchPathCandidates(program, searchPath));
}

std::string environmentSearchPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

}  // namespace qm
