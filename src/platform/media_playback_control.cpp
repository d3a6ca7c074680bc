/*
 * Turns a colon-separated playback time into seconds, weighing the numeric pieces by how many
 * there are.
 */
#include "platform/media_playback_control.h"

#include <charconv>
#include <vector>

namespace qm {

std::optional<double> parsePlaybackTime(std::string_view text) {
  std::vector<double> pieces;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (piece.empty()) continue;
    double value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The number must fill the whole piece: "05s" is dropped, not read as 5.
    if (error == std::errc() && end == piece.data() + piece.size()) pieces.push_back(value);
  }
  if (pieces.size() == 2) return pieces[0] * 60 + pieces[1];
  // "1:02:03" gives (60 + 2) * 60 + 3 = 3723.
  if (pieces.size() == 3) return (pieces[0] * 60 + pieces[1]) * 60 + pieces[2];
  return std::nullopt;
}

}  // namespace qm
