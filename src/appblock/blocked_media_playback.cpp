/*
 * Keeps the media of a wanted set of players paused and resumes it when they leave the set.
 * `update` stores the set under its own lock and queues a reconcile on the worker, which compares
 * the newest set with the targets already attempted. Players may change while they are being
 * asked, so both the pausing and the resuming path ask again just before they press. What was
 * paused, and where, is recorded only when the player confirms it, and only recorded media is
 * resumed.
 */
#include "appblock/blocked_media_playback.h"

#include <chrono>
#include <cmath>
#include <future>
#include <vector>

#include "platform/media_player.h"
#include "platform/worker_thread.h"

namespace qm {

struct BlockedMediaPlayback::Core : std::enable_shared_from_this<Core> {
  Core(Scheduler& worker, ControlFactory makeControl)
      : worker(worker), makeControl(std::move(makeControl)) {}

  Scheduler& worker;
  ControlFactory makeControl;
  std::mutex desiredLock;
  std::set<Target> desired;
  mutable std::mutex stateLock;
  State state;
  std::atomic<bool> closed = false;

  // Wraps a job so that it runs under the state lock and not at all once the pauser ended.
  template <typename Job>
  std::function<void()> job(Job work) {
    // The weak hold lets a queued or delayed job outlive the core; it then returns without
    // touching the state.
    return [weak = weak_from_this(), work = std::move(work)] {
      const auto core = weak.lock();
      if (!core || core->closed) return;
      const std::lock_guard guard(core->stateLock);
      work(*core);
    };
  }

  std::set<Target> desiredCopy() {
    const std::lock_guard guard(desiredLock);
    return desired;
  }

  bool isDesired(const Target& target) {
    const std::lock_guard guard(desiredLock);
    return desired.contains(target);
  }

  // Releases come before new pauses. With A and B attempted and B and C wanted, A is resumed, B is
  // left alone and C is paused. Several queued passes are harmless: each reads the newest set, so
  // later ones find nothing left to do.
  void reconcile() {
    const std::set<Target> wanted = desiredCopy();
    // Collected first, because the loop below erases from `attempted` and `resume` may insert into
    // it again.
    std::vector<Target> released;
    for (const Target& target : state.attempted) {
      if (!wanted.contains(target)) released.push_back(target);
    }
    for (const Target& target : released) {
      if (closed) return;
      state.attempted.erase(target);
      state.pendingRetries.erase(target);  // a scheduled retry then does nothing
      const auto found = state.paused.find(target);
      if (found == state.paused.end()) continue;
      const MediaPlaybackPosition recorded = found->second;
      state.paused.erase(found);
      resume(target, recorded);
    }
    for (const Target& target : wanted) {
      if (closed) return;
      // `wanted` is a snapshot, so a target released during the slow calls of this pass is skipped
      // here.
      if (state.attempted.contains(target) || !isDesired(target)) continue;
      // Marked whatever the outcome, so a player that was idle or could not be paused is not tried
      // again on every pass.
      state.attempted.insert(target);
      pause(target, kRetries);
    }
  }

  // Resumes only what looks exactly as this program left it.
  void resume(const Target& target, const MediaPlaybackPosition& recorded) {
    const auto control = makeControl(target);
    auto controls = control->controls();
    if (!controls || controls->isPlaying) return;
    const auto now = control->position();
    // Written as a negated `<=` so that an offset that is not a number also refuses. Recorded at
    // 10.0, a player now at 10.2 is resumed and one at 10.3 is not.
    if (!now || now->item != recorded.item ||
        !(std::fabs(now->offset - recorded.offset) <= kOffsetTolerance)) {
      return;
    }
    controls = control->controls();
    if (!controls || controls->isPlaying) return;
    if (isDesired(target)) {
      // Blocked again meanwhile: it stays paused, and its place is kept for the next release.
      state.attempted.insert(target);
      state.paused[target] = recorded;
      return;
    }
    control->press(false);
  }

  void pause(const Target& target, int retries) {
    state.pendingRetries.erase(target);
    if (!isDesired(target)) return;
    const auto control = makeControl(target);
    const auto retry = [&] {
      if (retries < 1) return;  // given up until released and blocked anew
      // A fresh token ties the entry to this one job. After a release and a new block, an older
      // job still waiting finds its token gone or replaced and does nothing.
      const Uuid token = Uuid::random();
      state.pendingRetries[target] = token;
      worker.postAfter(kRetryDelay, job([target, token, retries](Core& core) {
                         core.retryPause(target, token, retries);
                       }));
    };

    auto controls = control->controls();
    if (!controls) return retry();
    if (!controls->isPlaying) return;  // nothing to pause, nothing recorded
    // Read before the press, to prove afterwards that the same item was stopped. Without it the
    // pause still stands, but nothing is recorded.
    const auto before = control->position();
    controls = control->controls();
    if (!controls) return retry();
    if (!controls->isPlaying || !isDesired(target)) return;
    if (!control->press(true)) return retry();

    std::optional<MediaPlaybackPosition> recorded;
    if (before) {
      controls = control->controls();
      if (controls && !controls->isPlaying) {
        const auto after = control->position();
        if (after && after->item == before->item) {
          // The later offset counts, as playback ran on until the press: 41.8 before and 42.0
          // after records 42.0.
          recorded = MediaPlaybackPosition{before->item, after->offset};
        }
      }
    }
    if (recorded) {
      state.paused[target] = *recorded;
    } else {
      state.paused.erase(target);
    }
  }

  void retryPause(const Target& target, const Uuid& token, int retries) {
    const auto pending = state.pendingRetries.find(target);
    if (pending == state.pendingRetries.end() || pending->second != token) return;
    // Counts down from 8, so the attempt made with 0 left is the last, the ninth in all.
    pause(target, retries - 1);
  }
};

BlockedMediaPlayback::BlockedMediaPlayback(Scheduler& worker, ControlFactory makeControl)
    : core_(std::make_shared<Core>(worker, std::move(makeControl))) {}

BlockedMediaPlayback::BlockedMediaPlayback(std::unique_ptr<WorkerThread> worker,
                                           ControlFactory makeControl,
                                           std::function<void()> interrupt)
    : ownedWorker_(std::move(worker)),
      core_(std::make_shared<Core>(ownedWorker_->scheduler(), std::move(makeControl))),
      interrupt_(std::move(interrupt)) {}

BlockedMediaPlayback::~BlockedMediaPlayback() {
  // Set before the interrupt, so that a job whose call is cut short stops at its next check
  // instead of going on to another player.
  core_->closed = true;
  if (interrupt_) interrupt_();
  if (ownedWorker_) ownedWorker_->stop();
}

std::unique_ptr<BlockedMediaPlayback> BlockedMediaPlayback::withMprisPlayers() {
  auto bus = std::make_shared<MediaPlayer::Bus>();
  return std::make_unique<BlockedMediaPlayback>(
      std::make_unique<WorkerThread>("Quillmere.media-playback"),
      [bus](const Target& target) { return std::make_unique<MediaPlayer>(target, bus); },
      [bus] { bus->interrupt(); });
}

void BlockedMediaPlayback::update(const std::set<Target>& desired) {
  {
    const std::lock_guard guard(core_->desiredLock);
    if (core_->desired == desired) return;
    core_->desired = desired;
  }
  core_->worker.post(core_->job([](Core& core) { core.reconcile(); }));
}

void BlockedMediaPlayback::whenFinished(std::function<void()> done) {
  core_->worker.post(core_->job([done = std::move(done)](Core&) { done(); }));
}

bool BlockedMediaPlayback::finish(double boundSeconds) {
  // Shared with the job, which may still run after the wait has timed out and this function has
  // returned.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> future = ran->get_future();
  whenFinished([ran] { ran->set_value(); });
  return future.wait_for(std::chrono::duration<double>(boundSeconds)) ==
         std::future_status::ready;
}

BlockedMediaPlayback::State BlockedMediaPlayback::state() const {
  const std::lock_guard guard(core_->stateLock);
  return core_->state;
}

}  // namespace qm
