#pragma once
// Programs the desktop starts for the user and then leaves alone: a terminal emulator, the
// application that handles a link. Started from an argument vector (never a shell string) in a
// session of their own, with standard input from /dev/null, standard output and error inherited,
// no other descriptor passed on and every signal at its default. Nothing waits for them to
// finish; a background thread reaps each one when it ends, so no zombie is left behind.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Starts `arguments` (the first is the program, an absolute path) in `workingDirectory`, with
// this process's environment. Returns the reason when the program cannot be started (missing,
// not executable, bad folder); absent once it runs.
std::optional<std::string> startDetachedProcess(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingDirectory);

// Starts `arguments` as `startDetachedProcess` does, but leaves the child to the caller, who
// reaps it or hands it to `reapInBackground`: `pid` is set once it runs.
std::optional<std::string> spawnDetachedProcess(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingDirectory,
                                                pid_t& pid);

// Reaps the child `pid` on a background thread whenever it ends.
void reapInBackground(pid_t pid);

// The program a desktop command names: an absolute path that is executable, or a bare name found
// in the absolute folders of `searchPath` (a PATH value). Absent otherwise, also for a relative
// path such as "bin/tool", which would depend on the current folder.
std::optional<std::filesystem::path> resolveProgram(std::string_view program,
                                                    std::string_view searchPath);

// $PATH, or an empty text when it is unset.
std::string environmentSearchPath();

}  // namespace qm
