#pragma once
// How the media pauser drives one player: find its play/pause control, read what it plays and
// how far, and press play or pause. The pauser decides when; an implementation only reads and
// presses (`MediaPlayer` speaks MPRIS; tests script a fake). Plain C++.

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"

namespace qm {

// One run of one player application: a relaunched player is another target.
struct MediaPlaybackTarget {
  pid_t processIdentifier = 0;
  std::string bundleIdentifier;
  Date launchDate;

  friend auto operator<=>(const MediaPlaybackTarget&, const MediaPlaybackTarget&) = default;
  friend bool operator==(const MediaPlaybackTarget&, const MediaPlaybackTarget&) = default;
};

// What was playing and how far it had played, in seconds. Offsets are only ever compared with
// offsets read the same way from the same player.
struct MediaPlaybackPosition {
  std::string item;
  double offset = 0;

  friend bool operator==(const MediaPlaybackPosition&, const MediaPlaybackPosition&) = default;
};

// The player's control as found now.
struct MediaPlaybackControls {
  bool isPlaying = false;
};

class MediaPlaybackControl {
 public:
  virtual ~MediaPlaybackControl() = default;

  // The one control of the player; absent when the player is gone, unreadable or ambiguous.
  virtual std::optional<MediaPlaybackControls> controls() = 0;
  // What it plays now; absent unless the item is not empty and the offset finite and >= 0.
  virtual std::optional<MediaPlaybackPosition> position() = 0;
  // Pauses (`playing` true) a player that plays, or resumes (false) one that is paused, and only
  // then: a player found in the other state is never toggled. True when the press went through.
  virtual bool press(bool playing) = 0;
};

// A playback time shown as text: "m:s" or "h:m:s"; empty pieces and pieces that are no number
// are dropped first ("1::05" is 65 s). Absent for any other shape.
std::optional<double> parsePlaybackTime(std::string_view text);

}  // namespace qm
