#pragma once
// Where the app blocker hands the media players among the blocked applications: the pauser
// pauses what plays in them and resumes it once they are no longer blocked. The app blocker
// passes the whole set on every layout pass; an unchanged set means nothing to do.

#include <sys/types.h>

#include <compare>
#include <set>
#include <string>
#include <string_view>

#include "base/date.h"

namespace qm {

class MediaPlayback {
 public:
  // One running media player: the process, its application id and its launch.
  struct Target {
    pid_t processIdentifier = 0;
    std::string bundleIdentifier;
    Date launchDate;

    friend auto operator<=>(const Target&, const Target&) = default;
    friend bool operator==(const Target&, const Target&) = default;
  };

  virtual ~MediaPlayback() = default;

  // The players whose media should be paused now; players left out are resumed.
  virtual void update(const std::set<Target>& desired) = 0;
};

// Stands in until a pauser exists for this desktop: it keeps nothing and pauses nothing.
class NoMediaPlayback final : public MediaPlayback {
 public:
  void update(const std::set<Target>&) override {}
};

// Whether the application with this id is a media player the pauser can drive: the Mac's Music,
// TV and VLC, and VLC as Linux installs it (Debian's "vlc", Flathub's "org.videolan.VLC").
bool isMediaApplication(std::string_view bundleIdentifier);

}  // namespace qm
