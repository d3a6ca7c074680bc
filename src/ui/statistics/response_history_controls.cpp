/*
 * Paints the small controls for response statistics: a row of selectable segments, an agent toggle
 * whose icon fades to grey and shrinks when excluded, and a chevron that expands or collapses. A
 * click does not change what a control shows. The picker and the agent button report it through
 * the function they were given, the chevron through the button's own clicked signal, and the new
 * state comes back through setSelection, setIncluded or setExpanded, which repaint. Whoever owns a
 * control must therefore call its setter after accepting a click. Painting reads the shared
 * palette and appearance state each time, so colours are not stored here.
 */
#include "ui/statistics/response_history_controls.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/appearance/appearance_state.h"
#include "ui/controls/palette.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

// Used both to measure a segment and to paint it; if the two fonts differed, the text could
// outgrow the fixed width.
QFont segmentFont() { return styleFont(TextStyle::caption, QFont::DemiBold); }

}  // namespace

// --- Statistic picker ----------------------------------------------------------------------------

ResponseStatisticSegment::ResponseStatisticSegment(ResponseStatistic statistic, QWidget* parent)
    : QAbstractButton(parent), statistic_(statistic) {
  installAccessibilityInterfaces();
  setText(QString::fromUtf8(statisticLabel(statistic)));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The early return means that moving the selection repaints just the segment losing it and the one
// gaining it, although the picker calls this on the whole row.
void ResponseStatisticSegment::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

// Measured at the first call and then kept, so it relies on the text set in the constructor
// staying the same. Fractional widths round up: an advance of 40.2 takes 41 pixels plus the
// padding on both sides, so the last glyph is not clipped.
QSize ResponseStatisticSegment::sizeHint() const {
  if (sizeHint_.isEmpty()) {
    const QFontMetricsF metrics(segmentFont());
    sizeHint_ = QSize(
        static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2 * kHorizontalPadding,
        std::max(kMinimumHeight, static_cast<int>(std::ceil(metrics.height()))));
  }
  return sizeHint_;
}

void ResponseStatisticSegment::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Palette::link(), kSelectedFillOpacity));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  }
  painter.setFont(segmentFont());
  painter.setPen(selected_ ? Palette::link() : Palette::secondaryText());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

ResponseStatisticPicker::ResponseStatisticPicker(ResponseStatistic selection,
                                                 std::function<void(ResponseStatistic)> select,
                                                 QWidget* parent)
    : QWidget(parent), selection_(selection) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleContainer(this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("Summary statistic"));
  // Segments are placed by hand, without a layout: x runs along the row while height collects the
  // tallest hint, which is known only after the loop.
  int x = kPadding;
  int height = 0;
  for (ResponseStatistic statistic : kResponseStatistics) {
    auto* segment = new ResponseStatisticSegment(statistic, this);
    const QSize hint = segment->sizeHint();
    segment->setGeometry(x, kPadding, hint.width(), hint.height());
    x += hint.width() + kSpacing;
    height = std::max(height, hint.height());
    segment->setSelected(statistic == selection);
    // The lambda holds its own copies of the function and the statistic, since both constructor
    // arguments are gone by the time of a click. An empty function makes the click do nothing.
    connect(segment, &QAbstractButton::clicked, this, [select, statistic] {
      if (select) select(statistic);
    });
    segments_.push_back(segment);
  }
  // Centre alignment within the row.
  for (ResponseStatisticSegment* segment : segments_) {
    // Integer division puts an odd spare pixel below: in a row 25 high, a segment 22 high moves
    // down by 1 and leaves 2 under it.
    segment->move(segment->x(), kPadding + (height - segment->height()) / 2);
  }
  // After the loop x includes a spacing after the last segment, which is taken off before the
  // closing padding is added.
  sizeHint_ = QSize(x - kSpacing + kPadding, height + 2 * kPadding);
  setFixedSize(sizeHint_);
}

// Does not call the select function, so it can be called from within that function without
// looping.
void ResponseStatisticPicker::setSelection(ResponseStatistic selection) {
  selection_ = selection;
  for (ResponseStatisticSegment* segment : segments_) {
    segment->setSelected(segment->statistic() == selection);
  }
}

void ResponseStatisticPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::background());
  painter.drawRoundedRect(shape, kRadius, kRadius);
  // The stroke lies inside the shape.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Palette::border(), 1));
  // A pen 1 wide is centred on its path, so insetting by 0.5 keeps the whole stroke inside the
  // widget. The radius shrinks by the same 0.5 to keep the outer curve in line with the fill.
  painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
}

// --- Agent button --------------------------------------------------------------------------------

ResponseAgentButton::ResponseAgentButton(const QString& provider, const QString& title,
                                         bool included, bool otherIncluded,
                                         std::function<void()> toggle, QWidget* parent,
                                         ApplicationIcons* icons, Scheduler* scheduler,
                                         const Clock* clock)
    : QAbstractButton(parent),
      // Codex shows the Dock icon chosen in its app, falling back to the app's own icon.
      icon_(new ProviderAppIcon(provider, kIconSize,
                                desktopAppIdentifier(provider.toStdString()) == kCodexAppIdentifier
                                    ? ProviderAppIcon::codexDockIcon()
                                    : std::nullopt,
                                this, icons)),
      included_(included),
      otherIncluded_(otherIncluded),
      toggle_(std::move(toggle)),
      transition_([this] { update(); }, scheduler, clock) {
  installAccessibilityInterfaces();
  // Drawn by this button, tinted and scaled; the icon widget only supplies the image.
  icon_->hide();
  setToolTip(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setEnabled(!isGuardingLastTool(included, otherIncluded));
  // Tests the current members and not the constructor's arguments, because setIncluded may have
  // changed both flags since.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (isGuardingLastTool(included_, otherIncluded_)) return;
    if (toggle_) toggle_();
  });
}

void ResponseAgentButton::setIncluded(bool included, bool otherIncluded) {
  // Must be compared before the member is overwritten. A change of otherIncluded alone affects
  // whether the button is enabled but starts no transition.
  const bool changed = included != included_;
  included_ = included;
  otherIncluded_ = otherIncluded;
  setEnabled(!isGuardingLastTool(included, otherIncluded));
  if (changed) {
    // Only a change the user can see animates.
    const bool animate = isVisible() && !AppearanceState::shared().reduceMotion();
    transition_.start(animate ? kAnimationSeconds : 0);
  }
  update();
}

// The starting value is the opposite of the target, derived from included_ and not from what was
// last drawn: a button just included runs from 0 to 1, one just excluded from 1 to 0.
double ResponseAgentButton::saturation() const {
  const double target = included_ ? 1 : 0;
  return interpolate(1 - target, target, transition_.progress());
}

double ResponseAgentButton::scale() const {
  const double target = included_ ? 1 : kExcludedScale;
  const double from = included_ ? kExcludedScale : 1;
  return interpolate(from, target, transition_.progress());
}

QString ResponseAgentButton::accessibilityValue() const {
  return included_ ? QStringLiteral("Included") : QStringLiteral("Excluded");
}

// Works on a copy in a format without premultiplied alpha, so translucent pixels are weighted by
// their true colours and keep their alpha. Pure red (255, 0, 0) has a grey of 54.2: saturation 0
// gives (54, 54, 54), and 0.5 gives (155, 27, 27).
QImage ResponseAgentButton::desaturated(const QImage& image, double saturation) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32);
  const double s = std::clamp(saturation, 0.0, 1.0);
  if (s >= 1) return result;
  for (int y = 0; y < result.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const QRgb pixel = line[x];
      // Rec. 709 luminance, the weights a saturation filter keeps.
      const double grey = 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel);
      auto mix = [&](int channel) {
        return std::clamp(static_cast<int>(std::lround(grey + (channel - grey) * s)), 0, 255);
      };
      line[x] = qRgba(mix(qRed(pixel)), mix(qGreen(pixel)), mix(qBlue(pixel)), qAlpha(pixel));
    }
  }
  return result;
}

// The side is in device pixels, while the ratio lets the icon widget draw in its logical size: 20
// logical pixels at ratio 2 need a side of 40. A new QImage holds uninitialised pixels, hence the
// transparent fill. The empty render flags leave out the widget's background and its children.
QImage ResponseAgentButton::iconImage(int side, qreal ratio) const {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  icon_->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

void ResponseAgentButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const qreal ratio = devicePixelRatioF();
  const QRectF iconRect((kFrameWidth - kIconSize) / 2.0, (kFrameHeight - kIconSize) / 2.0,
                        kIconSize, kIconSize);
  const double s = scale();
  // Scaled about the bottom centre.
  const QRectF scaled(iconRect.center().x() - kIconSize * s / 2, iconRect.bottom() - kIconSize * s,
                      kIconSize * s, kIconSize * s);
  const QImage image =
      desaturated(iconImage(static_cast<int>(std::ceil(kIconSize * ratio)), ratio), saturation());
  // The source rectangle is in image pixels and the target in logical ones, so the full resolution
  // survives on dense screens.
  painter.drawImage(scaled, image, QRectF(QPointF(0, 0), QSizeF(image.size())));

  // Depends on the flag, not on the transition, so the badge appears or goes at once while the
  // icon is still animating.
  if (!included_) return;
  // The badge: a filled check on a surface-coloured disc 1 px wider, at the icon's
  // bottom-trailing corner, moved 2 right and 1 down.
  const QFont font = systemFont(kBadgePixelSize, QFont::DemiBold);
  const qreal side = symbolSize(font);
  // The extra 1 taken off each way leaves room for the disc's rim, so it is the disc's edge that
  // ends 2 right of the icon and 1 below it.
  const QRectF symbol(iconRect.right() + 2 - side - 1, iconRect.bottom() + 1 - side - 1, side,
                      side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::surface());
  painter.drawEllipse(symbol.adjusted(-1, -1, 1, 1));
  const bool dark = AppearanceState::shared().colorScheme() == ColorScheme::dark;
  drawSymbol(painter, symbol, "checkmark.circle.fill", QFont::DemiBold,
             QBrush(dark ? Qt::white : Qt::black));
}

// --- Expand button -------------------------------------------------------------------------------

ResponseHistoryExpandButton::ResponseHistoryExpandButton(bool expanded, QWidget* parent)
    : QAbstractButton(parent), expanded_(expanded) {
  installAccessibilityInterfaces();
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(label(expanded));
}

void ResponseHistoryExpandButton::setExpanded(bool expanded) {
  expanded_ = expanded;
  setToolTip(label(expanded));
  update();
}

// Names what a click would do, whereas accessibilityValue names the present state: an expanded
// button reads "Hide stats" and "Expanded".
QString ResponseHistoryExpandButton::label(bool expanded) {
  return expanded ? QStringLiteral("Hide stats") : QStringLiteral("Show stats");
}

QString ResponseHistoryExpandButton::accessibilityValue() const {
  return expanded_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
}

void ResponseHistoryExpandButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = symbolSize(systemFont(kSymbolPixelSize, QFont::DemiBold));
  const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
  drawSymbol(painter, target, expanded_ ? "chevron.up" : "chevron.down", QFont::DemiBold,
             QBrush(Palette::secondaryText()));
}

}  // namespace qm
