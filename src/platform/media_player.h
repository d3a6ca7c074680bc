#pragma once
// One target's media player, driven through MPRIS (org.mpris.MediaPlayer2.Player) on the session
// bus. The target owns a player when the process behind an "org.mpris.MediaPlayer2.*" name (the
// bus's GetConnectionUnixProcessID of the name's owner) is the target's process or one of its
// descendants, and the target's process still runs with its launch date. Its control is found
// only when exactly one such player tells a state (PlaybackStatus "Playing" or "Paused", with
// CanControl): two players of one application leave it unclear what to press.
//
// Reading: playing = PlaybackStatus "Playing"; the item = Metadata's xesam:url, else xesam:title;
// the offset = Position in µs as seconds (a text position is read as a playback time). Pressing
// calls Pause or Play on the owner's unique name, only while CanPause or CanPlay allows it and a
// fresh PlaybackStatus still says what the caller expects.
//
// Calls are blocking (without running an event loop, so no other work of the calling thread
// runs inside a call). Each waits at most 0.5 s, and one player object spends at most 2 s on
// calls in all: the pauser makes one for each pause attempt and each resume, so a player that
// stops answering holds its worker for a bounded time. Any failed or timed-out call counts as an
// absent value. Use from one thread at a time; the bus may be shared between threads.

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media_playback_control.h"
#include "platform/process_table.h"
#include "platform/scheduler.h"

class QDBusMessage;

namespace qm {

class MediaPlayer final : public MediaPlaybackControl {
 public:
  static constexpr double kCallTimeout = 0.5;
  static constexpr double kPlayerBudget = 2.0;

  // A connection of its own to a bus, shared by the players one pauser makes. Closed when the
  // last holder lets go.
  class Bus {
   public:
    // The session bus, or the bus at `address` when given.
    explicit Bus(const QString& address = {}, const ProcessTable& processes = ProcessTable::system(),
                 const Clock& clock = SystemClock::shared());
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    QDBusConnection connection() const;
    const ProcessTable& processes() const { return processes_; }
    const Clock& clock() const { return clock_; }
    // From now on every call fails at once, so that a worker ends quickly.
    void interrupt() { interrupted_ = true; }
    bool isInterrupted() const { return interrupted_; }

   private:
    QString name_;
    const ProcessTable& processes_;
    const Clock& clock_;
    std::atomic<bool> interrupted_ = false;
  };

  // The controls as found now: the owner's unique bus name and the player's properties.
  struct Controls {
    QString owner;
    bool isPlaying = false;
    QVariantMap properties;
  };

  MediaPlayer(MediaPlaybackTarget target, std::shared_ptr<Bus> bus);

  const MediaPlaybackTarget& target() const { return target_; }

  std::optional<MediaPlaybackControls> controls() override;
  std::optional<MediaPlaybackPosition> position() override;
  bool press(bool playing) override;

  // The full lookup behind `controls()`.
  std::optional<Controls> findControls();

 private:
  // The reply, or absent on an error, a timeout or a spent budget.
  std::optional<QDBusMessage> call(const QDBusMessage& message);
  std::optional<QVariant> busCall(const QString& method, const QString& argument);
  bool targetRuns() const;
  bool belongsToTarget(pid_t pid) const;
  // Unique names of the connections that own a player of the target, in the bus's order.
  std::vector<QString> ownedPlayers();

  MediaPlaybackTarget target_;
  std::shared_ptr<Bus> bus_;
  double deadline_;  // on the monotonic clock
};

}  // namespace qm
