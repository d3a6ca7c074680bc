#pragma once
// The media pauser: when a player is shielded, whatever it plays is paused; when the block ends,
// playback resumes, provided the player is not playing and still shows the same item within
// 0.25 s of where it was paused. Anything else means the user changed something, and the player
// is left alone.
//
// `update` may be called on any thread and returns at once. All work with players runs as
// jobs on one serial worker, so the main thread never waits for a player: each job holds the
// state lock for its whole run and takes the desired-set lock only briefly, always in that
// order. A pause that cannot be carried out is retried 8 times, 750 ms apart.
//
// The pauser talks to players only through `MediaPlaybackControl`s made by its factory, one for
// each pause attempt and each resume, on the worker. Tests hand a manual scheduler as the worker
// and scripted controls; `withMprisPlayers()` runs a worker thread and MPRIS players.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "appblock/media_playback.h"
#include "base/uuid.h"
#include "platform/scheduler.h"

namespace qm {

class WorkerThread;

class BlockedMediaPlayback final : public MediaPlayback {
 public:
  using ControlFactory = std::function<std::unique_ptr<MediaPlaybackControl>(const Target&)>;

  struct State {
    std::set<Target> attempted;                       // pausing started, not yet released
    std::map<Target, MediaPlaybackPosition> paused;   // where this program paused each
    std::map<Target, Uuid> pendingRetries;            // the one retry scheduled for each
  };

  static constexpr int kRetries = 8;
  static constexpr double kRetryDelay = 0.75;
  static constexpr double kOffsetTolerance = 0.25;
  // How long `finish()` waits in all, so that a player that stops answering cannot hold the
  // application's quit.
  static constexpr double kFinishBound = 5.0;

  // Jobs run on `worker`, which must outlive this object and run one job at a time.
  BlockedMediaPlayback(Scheduler& worker, ControlFactory makeControl);
  // Jobs run on `worker`, owned. `interrupt`, when given, is called first when this object ends,
  // to cut short the players' calls, before the thread is stopped.
  BlockedMediaPlayback(std::unique_ptr<WorkerThread> worker, ControlFactory makeControl,
                       std::function<void()> interrupt = {});
  // Work still queued does nothing; an owned worker is stopped and joined.
  ~BlockedMediaPlayback() override;
  BlockedMediaPlayback(const BlockedMediaPlayback&) = delete;
  BlockedMediaPlayback& operator=(const BlockedMediaPlayback&) = delete;

  // The pauser of this desktop: MPRIS players on the session bus, driven from a worker thread
  // of its own, "Quillmere.media-playback".
  static std::unique_ptr<BlockedMediaPlayback> withMprisPlayers();

  void update(const std::set<Target>& desired) override;

  // Runs `done` on the worker once every job queued before it has run. Retries scheduled for
  // later are not waited for: after the set was emptied they find nothing to do.
  void whenFinished(std::function<void()> done) override;
  // Waits, on another thread than the worker, for `whenFinished`, at most `boundSeconds`.
  // True when the work ran within the bound.
  bool finish(double boundSeconds);
  bool finish() override { return finish(kFinishBound); }

  // A copy, for tests and diagnostics; waits for a running job.
  State state() const;

 private:
  // Held by the jobs, so that one running after this object ended does nothing.
  struct Core;

  std::unique_ptr<WorkerThread> ownedWorker_;
  std::shared_ptr<Core> core_;
  std::function<void()> interrupt_;
};

}  // namespace qm
