#pragma once
// The agents' desktop-app icons that the policy file shows beside each session. The icons belong
// to the main window's views; the browser bridge asks for them through this interface. The
// agents' desktop apps do not exist on Linux, so the system source finds none.

#include <QImage>

#include <optional>
#include <string>
#include <string_view>

namespace qm {

class ProviderIconSource {
 public:
  virtual ~ProviderIconSource() = default;
  // The icon of the desktop app of a provider key ("Codex", "Claude"), or absent.
  virtual std::optional<QImage> icon(std::string_view providerKey) const = 0;

  static const ProviderIconSource& system();
};

// Edge length of the icons in the policy file.
inline constexpr int kProviderIconSize = 64;

// "data:image/png;base64," and the PNG of `icon` drawn into a 64×64 square; absent for an empty
// image or when encoding fails.
std::optional<std::string> providerIconDataURL(const QImage& icon);

}  // namespace qm
