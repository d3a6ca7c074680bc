#pragma once
// Runs the focus program as a child process and hears its answer: the command with the session's
// terminal device as its last argument, standard output read (at most kMaxOutputBytes kept),
// standard error to /dev/null, standard input and environment inherited. A child that has not
// ended after kTimeLimitSeconds is killed and reaped, and counts as a "no". Lives on a thread with
// a Qt event loop (the main thread); the scheduler times the limit.

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scheduler.h"

namespace qm {

struct ScriptAnswer {
  bool shown = false;                      // the child answered "shown" (see isShownAnswer)
  std::optional<std::string> launchError;  // the child could not be started
};

class ScriptRunner {
 public:
  static constexpr double kTimeLimitSeconds = 10;
  static constexpr std::size_t kMaxOutputBytes = 64 * 1024;

  // `scheduler` runs on this thread and must outlive the runner.
  explicit ScriptRunner(Scheduler& scheduler);
  // Kills and reaps the children still running; their completions are not called.
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Runs `command` (the program first, an absolute path) followed by `tty`. `done` is called
  // once, with the answer; when the program cannot be started possibly before this returns.
  // `done` must not destroy the runner.
  void run(std::vector<std::string> command, std::string tty,
           std::function<void(ScriptAnswer)> done);

  // Children started and not yet answered.
  std::size_t runningCount() const;

 private:
  struct Run;
  void finish(Run& run, ScriptAnswer answer);
  void dropFinished();

  Scheduler& scheduler_;
  std::list<std::unique_ptr<Run>> runs_;
};

}  // namespace qm
