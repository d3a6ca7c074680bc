#pragma once
// Where the app blocker hands the media players among the blocked applications: the pauser
// pauses what plays in them and resumes it once they are no longer blocked. The app blocker
// passes the whole set on every layout pass; an unchanged set means nothing to do.

#include <functional>
#include <set>
#include <string_view>

#include "platform/media_playback_control.h"

namespace qm {

class MediaPlayback {
 public:
  // One running media player: the process, its application id and its launch.
  using Target = MediaPlaybackTarget;

  virtual ~MediaPlayback() = default;

  // The players whose media should be paused now; players left out are resumed.
  virtual void update(const std::set<Target>& desired) = 0;

  // For the application's quit, after the set was emptied: waits until the work asked for so
  // far has run, so that paused media is resumed before the process ends, but never longer than
  // the pauser's bound. True when the work ran within it.
  virtual bool finish() { return true; }
  // The same without waiting: `done` runs once the work asked for so far has run, on whatever
  // thread ran it (at once, here, where nothing is queued).
  virtual void whenFinished(std::function<void()> done) { done(); }
};

// Stands in where no pauser runs: it keeps nothing and pauses nothing.
class NoMediaPlayback final : public MediaPlayback {
 public:
  void update(const std::set<Target>&) override {}
};

// The players the pauser was first made for: the Mac's Music, TV and VLC, and VLC as Linux
// installs it (Debian's "vlc", Flathub's "org.videolan.VLC"). On Linux any application that owns
// an MPRIS player is paused, so the app blocker hands the pauser every blocked application.
bool isMediaApplication(std::string_view bundleIdentifier);

}  // namespace qm
