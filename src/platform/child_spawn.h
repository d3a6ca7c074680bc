#pragma once
// How every child process of ours is started: through posix_spawn from an argument vector (never
// a shell), in a session and process group of its own, with an empty signal mask and every signal
// at its default (we ignore SIGPIPE; a child must not inherit that), no descriptor passed on
// beyond its three standard streams, in a given working folder.

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm {

class ChildSpawn {
 public:
  // Stream settings besides a descriptor of ours.
  static constexpr int kNullDevice = -1;
  static constexpr int kInherited = -2;

  struct Streams {
    int input = kNullDevice;
    int output = kInherited;
    int error = kInherited;
  };

  ChildSpawn();
  ~ChildSpawn();
  ChildSpawn(const ChildSpawn&) = delete;
  ChildSpawn& operator=(const ChildSpawn&) = delete;

  // Sets up the streams and the working folder; 0, or the first error code.
  int configure(const Streams& streams, const std::filesystem::path& workingDirectory);

  // Starts `arguments` (the first is the program, an absolute path) with the environment
  // `environment` (entries "NAME=value"), or with ours when it is null. 0 with `pid` set, or the
  // error code; glibc reports a failed exec or chdir here.
  int spawn(pid_t& pid, const std::vector<std::string>& arguments,
            const std::vector<std::string>* environment = nullptr) const;

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace qm
