/*
 * Compares an application id with a fixed list of players, exactly and case-sensitively, which is
 * why VLC appears in several spellings.
 */
#include "appblock/media_playback.h"

#include <array>

namespace qm {

bool isMediaApplication(std::string_view bundleIdentifier) {
  static constexpr std::array<std::string_view, 5> kPlayers = {
      "com.apple.Music", "com.apple.TV", "org.videolan.vlc", "vlc", "org.videolan.VLC"};
  for (std::string_view player : kPlayers) {
    if (player == bundleIdentifier) return true;
  }
  return false;
}

}  // namespace qm
