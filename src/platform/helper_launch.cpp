/*
 * Starts the candidate commands of a request one after another until one counts as started, and
 * reports the outcome through a completion. A helper counts once it exits with status 0 or is
 * still running when the watch time ends; a failed spawn or a bad exit adds a reason and moves on
 * to the next candidate. Each request lives in `attempts_` under an id, which the notifier and
 * timer callbacks look up again, so a late callback finds nothing and returns.
 */
#include "platform/helper_launch.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include "base/files.h"
#include "platform/detached_process.h"

namespace qm {

struct WatchedHelperLauncher::Attempt {
  std::vector<HelperCommand> candidates;
  // Already one past the candidate being watched, so that one is `candidates[next - 1]`.
  std::size_t next = 0;
  std::string reasons;
  Completion done;
  // The helper being watched.
  pid_t pid = -1;
  int pidfd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  std::optional<TimerId> timer;

  // Stops watching; a helper still running is reaped in the background.
  void release(Scheduler& scheduler, bool running) {
    if (timer) scheduler.cancel(*timer);
    timer.reset();
    // The notifier is switched off before its descriptor is closed, as the number could be reused
    // for another file while the deletion is pending.
    if (notifier) {
      // This may run inside the notifier's own signal.
      notifier->setEnabled(false);
      notifier.release()->deleteLater();
    }
    if (pidfd >= 0) ::close(pidfd);
    pidfd = -1;
    // `running` is false once `waitpid` has reaped the child or refused it: the pid may by then
    // belong to another process.
    if (running && pid > 0) reapInBackground(pid);
    pid = -1;
  }

  void addReason(const std::string& reason) {
    if (!reasons.empty()) reasons += " ";
    reasons += reason;
  }
};

// Empty means success. An exit status of 3 gives “name” ended with status 3.
std::optional<std::string> helperExitFailure(const std::string& program, int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0) return std::nullopt;
    return "“" + program + "” ended with status " + std::to_string(WEXITSTATUS(waitStatus)) + ".";
  }
  if (WIFSIGNALED(waitStatus)) {
    return "“" + program + "” was ended by signal " + std::to_string(WTERMSIG(waitStatus)) + ".";
  }
  return "“" + program + "” ended.";
}

WatchedHelperLauncher::WatchedHelperLauncher(Scheduler& scheduler, double watchSeconds)
    : scheduler_(scheduler), watchSeconds_(watchSeconds) {}

// Helpers still running are left to run, and the completions of their requests are not called.
WatchedHelperLauncher::~WatchedHelperLauncher() {
  for (auto& [id, attempt] : attempts_) attempt->release(scheduler_, true);
}

void WatchedHelperLauncher::open(std::vector<HelperCommand> candidates, Completion done) {
  const std::uint64_t id = ++nextID_;
  auto attempt = std::make_unique<Attempt>();
  attempt->candidates = std::move(candidates);
  attempt->done = std::move(done);
  attempts_.emplace(id, std::move(attempt));
  // The completion can run before `open` returns, for instance when the list is empty or no
  // candidate can be spawned.
  tryNext(id);
}

void WatchedHelperLauncher::tryNext(std::uint64_t id) {
  Attempt& attempt = *attempts_.at(id);
  while (attempt.next < attempt.candidates.size()) {
    const HelperCommand& command = attempt.candidates[attempt.next++];
    pid_t pid = -1;
    if (auto failure = spawnDetachedProcess(command, homeDirectory(), pid)) {
      attempt.addReason(*failure);
      continue;
    }
    attempt.pid = pid;
    // glibc 2.36 declares pidfd_open without C linkage; the system call is the same.
    attempt.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (attempt.pidfd < 0) {
      // A kernel without process descriptors (before 5.3): a started helper has to count.
      attempt.release(scheduler_, true);
      // `finish` erases the attempt, so the reference to it must not be used afterwards.
      return finish(id, std::nullopt);
    }
    attempt.notifier = std::make_unique<QSocketNotifier>(attempt.pidfd, QSocketNotifier::Read);
    QObject::connect(attempt.notifier.get(), &QSocketNotifier::activated,
                     attempt.notifier.get(), [this, id] { exited(id); });
    attempt.timer = scheduler_.postAfter(watchSeconds_, [this, id] { watchEnded(id); });
    return;
  }
  finish(id, attempt.reasons.empty() ? std::string("There is no program to start.")
                                     : attempt.reasons);
}

namespace {

// The child's wait status once it has ended: 1 with `status` set, 0 while it runs, -1 when it
// cannot be waited for.
int reapIfEnded(pid_t pid, int& status) {
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  return reaped == pid ? 1 : reaped == 0 ? 0 : -1;
}

}  // namespace

void WatchedHelperLauncher::exited(std::uint64_t id) {
  auto found = attempts_.find(id);
  if (found == attempts_.end()) return;
  int status = 0;
  const int ended = reapIfEnded(found->second->pid, status);
  // With 0 the child still runs, and the notifier and timer stay in place.
  if (ended != 0) concluded(id, ended > 0, status);
}

void WatchedHelperLauncher::watchEnded(std::uint64_t id) {
  auto found = attempts_.find(id);
  if (found == attempts_.end()) return;
  Attempt& attempt = *found->second;
  // This timer has just fired, so its id is dropped and `release` does not cancel it.
  attempt.timer.reset();
  // An exit that has not reached the event loop yet still counts as one.
  int status = 0;
  const int ended = reapIfEnded(attempt.pid, status);
  if (ended != 0) return concluded(id, ended > 0, status);
  attempt.release(scheduler_, true);
  finish(id, std::nullopt);
}

void WatchedHelperLauncher::concluded(std::uint64_t id, bool reaped, int status) {
  Attempt& attempt = *attempts_.at(id);
  // Copied, because `finish` and `tryNext` may erase the attempt that owns the string.
  const std::string program = attempt.candidates[attempt.next - 1].front();
  attempt.release(scheduler_, false);
  auto failure = reaped ? helperExitFailure(program, status)
                        : std::optional<std::string>("“" + program + "” could not be watched.");
  if (!failure) return finish(id, std::nullopt);
  attempt.addReason(*failure);
  tryNext(id);
}

void WatchedHelperLauncher::finish(std::uint64_t id, std::optional<std::string> failure) {
  auto found = attempts_.find(id);
  if (found == attempts_.end()) return;
  // The completion is moved out and the entry erased first, so the callback may call `open` again;
  // no member is touched after it.
  Completion done = std::move(found->second->done);
  attempts_.erase(found);
  if (done) done(std::move(failure));
}

}  // namespace qm
