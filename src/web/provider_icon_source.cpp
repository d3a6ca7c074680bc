#include "web/provider_icon_source.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>

#include "base/encoding.h"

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
  if (icon.isNull()) return std::nullopt;
  QImage canvas(kProviderIconSize, kProviderIconSize, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, kProviderIconSize, kProviderIconSize), icon);
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !canvas.save(&buffer, "PNG") || png.isEmpty()) {
    return std::nullopt;
  }
  return "data:image/png;base64," +
         base64Encode(std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

}  // namespace qm
