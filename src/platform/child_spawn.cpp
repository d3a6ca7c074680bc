/*
 * Wraps the two posix_spawn settings objects. configure only records what the child is to do, and
 * nothing runs until spawn, which leaves the settings unchanged and so can be called again. Call
 * configure once per object, before spawn: a second call would append its file actions to the
 * earlier ones.
 */
#include "platform/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qm {

ChildSpawn::ChildSpawn() {
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawnattr_init(&attributes_);
}

ChildSpawn::~ChildSpawn() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attributes_);
}

int ChildSpawn::configure(const Streams& streams, const std::filesystem::path& workingDirectory) {
  int result = 0;
  // Later steps still run after a failure, but the first nonzero code is the one reported.
  auto check = [&](int code) {
    if (result == 0) result = code;
  };
  auto stream = [&](int setting, int target, int nullMode) {
    if (setting == kNullDevice) {
      check(::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", nullMode, 0));
    } else if (setting != kInherited) {
      check(::posix_spawn_file_actions_adddup2(&actions_, setting, target));
    }
  };
  stream(streams.input, STDIN_FILENO, O_RDONLY);
  stream(streams.output, STDOUT_FILENO, O_WRONLY);
  stream(streams.error, STDERR_FILENO, O_WRONLY);
  // File actions run in the order added. This one must follow the dup2 actions, since it closes
  // the descriptors from 3 up, their sources among them.
  check(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
  check(::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str()));
  // The signal mask and default set below take effect only with their flags set here.
  check(::posix_spawnattr_setflags(
      &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  sigset_t none;
  sigemptyset(&none);
  check(::posix_spawnattr_setsigmask(&attributes_, &none));
  sigset_t all;
  sigfillset(&all);
  check(::posix_spawnattr_setsigdefault(&attributes_, &all));
  return result;
}

namespace {

// The null-terminated pointer list posix_spawn takes; the texts must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

int ChildSpawn::spawn(pid_t& pid, const std::vector<std::string>& arguments,
                      const std::vector<std::string>* environment) const {
  if (arguments.empty()) return EINVAL;
  std::vector<std::string> argumentTexts = arguments;
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<std::string> environmentTexts =
      environment ? *environment : std::vector<std::string>{};
  std::vector<char*> envp = pointers(environmentTexts);
  // A null environment passes ours on, while an empty vector starts the child with no variables at
  // all.
  return ::posix_spawn(&pid, argumentTexts.front().c_str(), &actions_, &attributes_, argv.data(),
                       environment ? envp.data() : environ);
}

}  // namespace qm
