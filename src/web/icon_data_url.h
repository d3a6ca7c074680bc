#pragma once
// Icons that travel inside JSON as "data:image/png;base64," links: the provider icons of the policy
// file and the website icons the native-messaging host sends the Chrome extension.

#include <QImage>

#include <optional>
#include <string>

namespace qm {

enum class IconPlacement {
  fill,  // stretched over the whole square
  fit,   // scaled to fit, keeping its proportions, and centred
};

// "data:image/png;base64," and the PNG of `icon` drawn into a transparent `side` × `side` square.
// Absent for an image without pixels or when encoding fails.
std::optional<std::string> iconPNGDataURL(const QImage& icon, int side, IconPlacement placement);

}  // namespace qm
