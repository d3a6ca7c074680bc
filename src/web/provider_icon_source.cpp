/*
 * Supplies a shared source that has no icons, and encodes a given icon at the policy file's size.
 */
#include "web/provider_icon_source.h"

#include "web/icon_data_url.h"

namespace qm {

namespace {

class NoProviderIcons final : public ProviderIconSource {
 public:
  std::optional<QImage> icon(std::string_view) const override { return std::nullopt; }
};

}  // namespace

const ProviderIconSource& ProviderIconSource::system() {
  static const NoProviderIcons source;
  return source;
}

std::optional<std::string> providerIconDataURL(const QImage& icon) {
  // Filling ignores proportions: a 128 × 64 icon is stretched to 64 × 64.
  return iconPNGDataURL(icon, kProviderIconSize, IconPlacement::fill);
}

}  // namespace qm
