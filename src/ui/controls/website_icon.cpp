/*
 * Shows a website's icon, or a globe while there is none. Showing the view or changing its domain
 * leads to load(), which asks the source and repaints when the answer comes. The source may answer
 * late, so each request carries a number that is checked before icon_ is set.
 */
#include "ui/controls/website_icon.h"

#include <QPainter>

#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbols.h"
#include "web/website_icon_cache.h"

namespace qm {

// The returned source holds a reference, so the cache must outlive it and any view using it.
WebsiteIconSource websiteIconSource(WebsiteIconCache& cache) {
  return [&cache](const std::string& domain,
                  std::function<void(const std::optional<QImage>&)> done) {
    cache.icon(domain, [done = std::move(done)](const std::optional<WebsiteIconCache::Icon>& icon) {
      done(icon ? std::optional<QImage>(icon->image) : std::nullopt);
    });
  };
}

WebsiteIcon::WebsiteIcon(std::string domain, WebsiteIconSource source, QWidget* parent)
    : QWidget(parent), domain_(std::move(domain)), source_(std::move(source)) {
  setFixedSize(kSize, kSize);
  setAccessibilityHidden(this);
}

WebsiteIcon::~WebsiteIcon() = default;

void WebsiteIcon::setDomain(std::string domain) {
  if (domain == domain_) return;
  domain_ = std::move(domain);
  icon_.reset();
  update();
  if (isVisible()) load();
}

void WebsiteIcon::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing the view again with the same domain asks nothing and keeps the icon.
  if (requested_ != domain_) load();
}

void WebsiteIcon::load() {
  requested_ = domain_;
  icon_.reset();
  update();
  if (!source_) return;
  // A newer load raises the counter: if request 1 answers after request 2 was made, 1 no longer
  // matches and the answer is ignored.
  std::uint64_t number = ++*request_;
  std::weak_ptr<std::uint64_t> latest = request_;
  source_(domain_, [this, latest, number](const std::optional<QImage>& icon) {
    // The counter dies with the view, so a live one means `this` is still here.
    auto current = latest.lock();
    if (!current || *current != number) return;
    icon_ = icon && !icon->isNull() ? icon : std::nullopt;
    update();
  });
}

QRectF WebsiteIcon::fittedRect(const QSizeF& imageSize, const QRectF& frame) {
  if (imageSize.isEmpty()) return {};
  // Fits by the tighter side, enlarging small images too: 32 × 16 in a 16 × 16 frame becomes 16 ×
  // 8, placed at y = 4.
  QSizeF fitted = imageSize.scaled(frame.size(), Qt::KeepAspectRatio);
  return QRectF(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                fitted.width(), fitted.height());
}

void WebsiteIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF frame(0, 0, kSize, kSize);
  if (icon_) {
    QSizeF logical = QSizeF(icon_->size()) / icon_->devicePixelRatio();
    painter.drawImage(fittedRect(logical, frame), *icon_);
    return;
  }
  drawSymbol(painter, frame.adjusted(2, 2, -2, -2), "globe", QFont::Normal,
             QBrush(Palette::secondaryText()));
}

}  // namespace qm
