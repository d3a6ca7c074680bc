#pragma once
// The helper programs that "Open …" buttons start to show a part of the desktop: its notification
// settings, its startup applications, a folder in the file manager. A helper may start and still
// open nothing: `xdg-open` exits 3 where no file manager is installed, and a desktop's settings
// program started outside that desktop exits with an error at once. So every helper is watched
// for a short while after it starts. A start failure, a non-zero exit or a signal within the
// watch is a failure, and the next candidate is tried; an exit with status 0 (a helper that
// handed the work on) or a helper still running when the watch ends has opened something.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scheduler.h"

namespace qm {

// A program (absolute path) and its arguments.
using HelperCommand = std::vector<std::string>;

class HelperLauncher {
 public:
  // Absent once a helper opened something, else why none did (one sentence per helper tried).
  using Completion = std::function<void(std::optional<std::string> failure)>;

  virtual ~HelperLauncher() = default;

  // Tries `candidates` in order until one opens something. `done` runs once, on the launcher's
  // thread; when nothing could be started at all it runs before `open` returns. It does not run
  // once the launcher is gone.
  virtual void open(std::vector<HelperCommand> candidates, Completion done) = 0;
};

// Starts helpers detached (their own session, in the home folder) and watches each for
// `watchSeconds` on `scheduler`: its end is a process-exit event (a pidfd), so an early exit is
// seen at once. A helper still running when the watch ends, or when the launcher goes, is left
// running and reaped in the background. Runs on the scheduler's thread, which has a Qt event
// loop. The application owns one (`QuillmereAppDependencies`).
class WatchedHelperLauncher final : public HelperLauncher {
 public:
  // Long enough for `xdg-open`, which may try several browsers on a folder before it gives up
  // (5 s on a loaded machine); a helper still running after it has surely opened something.
  static constexpr double kWatchSeconds = 15.0;

  // `scheduler` must outlive the launcher.
  explicit WatchedHelperLauncher(Scheduler& scheduler, double watchSeconds = kWatchSeconds);
  ~WatchedHelperLauncher() override;
  WatchedHelperLauncher(const WatchedHelperLauncher&) = delete;
  WatchedHelperLauncher& operator=(const WatchedHelperLauncher&) = delete;

  void open(std::vector<HelperCommand> candidates, Completion done) override;

  // Helpers being watched now.
  std::size_t watchedCount() const { return attempts_.size(); }

 private:
  struct Attempt;
  void tryNext(std::uint64_t id);
  void exited(std::uint64_t id);
  void watchEnded(std::uint64_t id);
  // The watched helper ended (`reaped`: with the wait status `status`): done when it succeeded,
  // else the next candidate.
  void concluded(std::uint64_t id, bool reaped, int status);
  void finish(std::uint64_t id, std::optional<std::string> failure);

  Scheduler& scheduler_;
  double watchSeconds_;
  std::uint64_t nextID_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Attempt>> attempts_;
};

// Why a helper ended as it did, from its wait status: "“<program>” ended with status 3." or
// "“<program>” was ended by signal 9."; absent for an exit with status 0.
std::optional<std::string> helperExitFailure(const std::string& program, int waitStatus);

}  // namespace qm
