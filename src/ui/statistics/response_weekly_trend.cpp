/*
 * Draws weekly statistics as a bar chart that scrolls sideways beside a fixed axis, with a marker
 * before the first week at or after the comparison. Static functions do the arithmetic, and the
 * chart keeps their results for the nested scrolling widget, which reads them to paint, to test
 * clicks and to answer assistive technology. A change runs one way: weeks and width give the
 * columns, columns and scroll position give the visible weeks, and these give the scale, which the
 * axis takes at once and the bars reach by animation. Clicks and accessible presses share one
 * selection method.
 */
#include "ui/statistics/response_weekly_trend.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "history/response_duration_text.h"
#include "ui/appearance/appearance_state.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/date_text.h"
#include "ui/controls/locale_numbers.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/text_styles.h"

namespace qm {

using namespace ResponseChartMetrics;

namespace {

// Bottom of the bar area in a column or the content.
constexpr int kBarBottom = kTopBand + kBarArea;

// A whole index in 0 … limit for a value that may be negative, huge or fractional.
std::size_t clampedIndex(double value, std::size_t limit) {
  // The negated test also sends NaN to 0.
  if (!(value > 0)) return 0;
  // Compared before the cast, since converting a double beyond the target type's range is
  // undefined.
  if (value >= static_cast<double>(limit)) return limit;
  return static_cast<std::size_t>(value);
}

// Text on one line, centred in `area`, shrunk to fit down to `minimumScale`; digits of equal
// width.
void drawFittedText(QPainter& painter, const QRectF& area, const QString& text, const QFont& font,
                    double minimumScale) {
  const qreal natural = tabularTextWidth(text, font);
  const qreal scale =
      natural > area.width() && natural > 0 ? std::max(minimumScale, area.width() / natural) : 1.0;
  const QFontMetricsF metrics(font);
  painter.save();
  // The origin becomes the left end of the baseline. With an ascent of 10, a descent of 2 and no
  // shrinking, the baseline lies 4 below the centre, so the line reaches 6 either way.
  painter.translate(area.center().x() - natural * scale / 2,
                    area.center().y() + (metrics.ascent() - metrics.descent()) * scale / 2);
  painter.scale(scale, scale);
  drawTabularText(painter, QPointF(0, 0), text, font);
  painter.restore();
}

}  // namespace

// --- Scale, grid and axis ------------------------------------------------------------------------

ResponseChartScale ResponseChartScale::forLargest(std::optional<double> largestSeconds) {
  // Without a value the scale is chosen as if the longest wait were 30 seconds, which gives the
  // one-minute step.
  const double largest = largestSeconds.value_or(30);
  // Half the largest value with about 27 % of headroom, because the labels stand at one and two
  // steps. For 300 seconds the target is about 191, so the step is 4 minutes and the upper label
  // stands for 8.
  const double target = largest * 1.2727272727272727 * 0.5;
  for (int step : {1, 2, 3, 4, 5, 8, 10, 15, 30, 60}) {
    if (target <= step * 60.0) return {step};
  }
  return {90};
}

void ResponseChartGrid::paint(QPainter& painter, qreal width, qreal top) {
  for (int line : kLines) painter.fillRect(QRectF(0, top + line, width, 1), Palette::border());
}

ResponseChartAxis::ResponseChartAxis(ResponseChartScale scale, QWidget* parent)
    : QWidget(parent), scale_(scale) {
  setFixedWidth(kAxisWidth);
  setAccessibilityHidden(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ResponseChartAxis::setScale(ResponseChartScale scale) {
  if (scale == scale_) return;
  scale_ = scale;
  texts_.clear();
  update();
}

// Ordered from top to bottom, as paintEvent draws them: a step of 4 gives the texts for 8 and 4
// minutes, then 0.
std::vector<QString> ResponseChartAxis::labels(ResponseChartScale scale) {
  return {QString::fromStdString(responseMinutesText(2 * scale.stepMinutes)),
          QString::fromStdString(responseMinutesText(scale.stepMinutes)), QStringLiteral("0")};
}

QSize ResponseChartAxis::sizeHint() const { return QSize(kAxisWidth, kHeight); }

void ResponseChartAxis::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(styleFont(TextStyle::caption));
  painter.setPen(Palette::secondaryText());
  // Each label is centred on its grid line: rows of 12 px from the bar area's top, lifted 6 px.
  // Formatted when first drawn after a change of scale.
  if (texts_.empty()) texts_ = labels(scale_);
  const std::vector<QString>& texts = texts_;
  // One offset per text, from top to bottom; the loop indexes this array by the number of texts,
  // so the two lengths must agree.
  const std::array<int, 3> rows = {0, 42, 84};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const QRectF row(0, kTopBand - kLift + rows[i], kAxisWidth, kLabelHeight);
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     texts[i]);
  }
}

// --- One week ------------------------------------------------------------------------------------

QString ResponseWeekBar::valueText(std::optional<double> value) {
  if (!value) return QStringLiteral("No recorded intervals");
  return QString::fromStdString(responseBarValueText(*value));
}

QString ResponseWeekBar::signedOffsetText(std::int64_t offset) { return signedIntegerText(offset); }

QString ResponseWeekBar::dateText(const Week& week) {
  if (week.start < week.lastDay) {
    return QString::fromStdString(skeletonDateIntervalText(week.start, week.lastDay, u"MMMd"));
  }
  return QString::fromStdString(skeletonDateText(week.start, u"MMMd"));
}

QString ResponseWeekBar::label(const Week& week) {
  // A partial week is named by its side of the comparison, with offset 0 counted as after.
  if (week.isPartial) return week.offset < 0 ? QStringLiteral("Before") : QStringLiteral("After");
  return signedOffsetText(week.offset) + QStringLiteral(" wk");
}

QString ResponseWeekBar::offsetDescription(std::int64_t offset) {
  if (offset == 1) return QStringLiteral("1 week after");
  if (offset == -1) return QStringLiteral("1 week before");
  if (offset < 0) return QStringLiteral("%1 weeks before").arg(-offset);
  return QStringLiteral("%1 weeks after").arg(offset);
}

QString ResponseWeekBar::spokenWeek(const Week& week) {
  if (week.isPartial) {
    return week.offset < 0 ? QStringLiteral("Installation week before setup")
                           : QStringLiteral("Installation week after setup");
  }
  return offsetDescription(week.offset);
}

double ResponseWeekBar::barHeight(double value, double scaleSeconds) {
  // A value of half the scale fills half the bar area. The floor of one second keeps the divisor
  // above zero.
  const double height = value * kBarArea / std::max(scaleSeconds, 1.0);
  // A recorded value of 0 still shows as a bar of the minimum height, and so does a result that is
  // not finite.
  return std::isfinite(height) ? std::max(height, kMinimumBarHeight) : kMinimumBarHeight;
}

QColor ResponseWeekBar::barColor(std::int64_t offset) {
  return offset < 0 ? withOpacity(Palette::secondaryText(), 0.75)
                    : withOpacity(Palette::link(), 0.9);
}

std::optional<double> ResponseWeekBar::value() const {
  return statisticValue(statistic_, week_.statistics);
}

QRectF ResponseWeekBar::barRect() const {
  const std::optional<double> v = value();
  if (!v) return {};
  const double height = barHeight(*v, scaleSeconds_);
  return QRectF((columnWidth_ - kBarWidth) / 2.0, kBarBottom - height, kBarWidth, height);
}

QString ResponseWeekBar::accessibilityLabel() const {
  return spokenWeek(week_) + QStringLiteral(", ") + dateText(week_);
}

QString ResponseWeekBar::accessibilityValue() const {
  // Upcoming comes first, so that an empty future week is not read as one without recorded
  // intervals.
  if (week_.isUpcoming) return QStringLiteral("Upcoming week");
  return valueText_;
}

void ResponseWeekBar::paint(QPainter& painter) const {
  // Where the plate is wider than the column this is negative, and the drawing reaches into the
  // neighbouring columns; Content::paintEvent allows for that when it skips columns.
  const qreal plateLeft = (columnWidth_ - kPlateWidth) / 2.0;
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Palette::link(), 0.12));
    painter.drawRoundedRect(QRectF(plateLeft, kTopBand, kPlateWidth, kBarArea + kLabelRow),
                            kPlateRadius, kPlateRadius);
  }
  const QColor textColor = selected_ ? Palette::primaryText() : Palette::secondaryText();
  const QFont font = styleFont(TextStyle::caption, selected_ ? QFont::DemiBold : QFont::Normal);
  if (const std::optional<double> v = value()) {
    const QRectF bar = barRect();
    // Top corners rounded, bottom corners square: a rounded cap over a plain rectangle (one
    // path for the whole bar costs the rasteriser far more). They meet on a pixel boundary, so
    // no row is covered twice.
    const qreal radius = std::min<qreal>({kBarRadius, bar.height() / 2, bar.width() / 2});
    // The seam is rounded up to a whole coordinate and held at the bar's bottom: a top of 40.3
    // with a radius of 3 puts it at 44. In a bar too short for that the cap reaches the bottom and
    // the rectangle is skipped.
    const qreal seam = std::min(bar.bottom(), std::ceil(bar.top() + radius));
    const QColor colour = barColor(week_.offset);
    QPainterPath cap;
    cap.moveTo(bar.left(), seam);
    cap.lineTo(bar.left(), bar.top() + radius);
    cap.quadTo(bar.left(), bar.top(), bar.left() + radius, bar.top());
    cap.lineTo(bar.right() - radius, bar.top());
    cap.quadTo(bar.right(), bar.top(), bar.right(), bar.top() + radius);
    cap.lineTo(bar.right(), seam);
    cap.closeSubpath();
    painter.fillPath(cap, colour);
    if (seam < bar.bottom()) {
      painter.fillRect(QRectF(bar.left(), seam, bar.width(), bar.bottom() - seam), colour);
    }
    painter.setPen(textColor);
    drawFittedText(painter,
                   QRectF(plateLeft, bar.top() - kValueLabelGap - kValueLabelHeight, kPlateWidth,
                          kValueLabelHeight),
                   valueText_, font, 0.75);
  }
  painter.setPen(withOpacity(textColor, week_.isUpcoming ? 0.6 : 1.0));
  drawFittedText(painter, QRectF(plateLeft, kBarBottom, kPlateWidth, kLabelRow), label_, font, 1.0);
}

// --- Comparison marker ---------------------------------------------------------------------------

QString ResponseComparisonMarker::label(Date startedAt) {
  return QStringLiteral("Started using Quillmere ") +
         QString::fromStdString(skeletonDateText(startedAt, u"MMMd"));
}

QRectF ResponseComparisonMarker::iconRect() {
  // Centred over the marker's room (wider than it) and aligned at the top of its 26 px frame.
  return QRectF(kMarkerWidth / 2.0 - kIconSize / 2.0, 0, kIconSize, kIconSize);
}

void ResponseComparisonMarker::paint(QPainter& painter, const QImage& icon) {
  painter.drawImage(iconRect(), icon);
  QPen pen(withOpacity(Palette::secondaryText(), 0.75), 1);
  // The default square cap would lengthen every dash by half the pen's width at both ends and
  // narrow the gaps from 3 to 2.
  pen.setCapStyle(Qt::FlatCap);
  pen.setDashPattern({2, 3});
  painter.setPen(pen);
  painter.drawLine(QPointF(kMarkerWidth / 2.0, kTopBand),
                   QPointF(kMarkerWidth / 2.0, kTopBand + kBarArea));
}

// --- Chart ---------------------------------------------------------------------------------------

// The scrolling content: the grid, the columns, the marker and the selected week's dates, all
// drawn here. Clicks pick a column; assistive technology sees one button per week and the marker.
class ResponseWeeklyTrend::Content final : public QWidget, public DrawnElements {
 public:
  explicit Content(ResponseWeeklyTrend& trend) : trend_(trend) {
    installAccessibilityInterfaces();
    setMouseTracking(false);
  }

  QSize sizeHint() const override {
    return QSize(static_cast<int>(std::ceil(contentWidth(trend_.weeks_.size(), trend_.anchor_,
                                                         trend_.columns_.columnWidth))),
                 kHeight);
  }

  // The week whose column frame holds `point`; none outside the columns.
  std::optional<std::size_t> weekAt(const QPointF& point) const {
    if (point.y() < kTopBand || point.y() >= kTopBand + kBarArea + kLabelRow + kDateRow) return {};
    for (std::size_t i = 0; i < trend_.weeks_.size(); ++i) {
      const double left = trend_.columnLeft(i);
      // The right edge is excluded, so a point on the border of two columns belongs to the right
      // one. The marker's room lies outside the columns and matches none.
      if (point.x() >= left && point.x() < left + trend_.columns_.columnWidth) return i;
    }
    return std::nullopt;
  }

  std::optional<QRectF> markerRoom() const {
    // An anchor equal to the number of weeks means that no week has an offset of 0 or more, and
    // then there is no marker.
    if (trend_.anchor_ >= trend_.weeks_.size()) return std::nullopt;
    // The room opens where the anchor week would otherwise start: with anchor 4 and columns 50
    // wide it begins at 200, and week 4 follows after the marker's width.
    return QRectF(static_cast<double>(trend_.anchor_) * trend_.columns_.columnWidth, 0,
                  kMarkerWidth, ResponseComparisonMarker::kHeight);
  }

  int elementCount() const override {
    // Elements are numbered like the weeks, with the marker, if there is one, last.
    return static_cast<int>(trend_.weeks_.size()) + (markerRoom() ? 1 : 0);
  }
  bool isMarker(int index) const { return index == static_cast<int>(trend_.weeks_.size()); }
  QAccessible::Role elementRole(int index) const override {
    return isMarker(index) ? QAccessible::Graphic : QAccessible::Button;
  }
  QString elementName(int index) const override {
    // The marker is counted as an element only while anchor_ is below the number of weeks, so the
    // lookup stays in range.
    if (isMarker(index))
      return ResponseComparisonMarker::label(trend_.weeks_[trend_.anchor_].start);
    return trend_.bar(static_cast<std::size_t>(index)).accessibilityLabel();
  }
  QString elementValue(int index) const override {
    if (isMarker(index)) return {};
    return trend_.bar(static_cast<std::size_t>(index)).accessibilityValue();
  }
  QRect elementRect(int index) const override {
    if (isMarker(index)) return markerRoom()->toAlignedRect();
    const double left = trend_.columnLeft(static_cast<std::size_t>(index));
    return QRectF(left, kTopBand, trend_.columns_.columnWidth, kBarArea + kLabelRow + kDateRow)
        .toAlignedRect();
  }
  bool elementEnabled(int index) const override {
    return isMarker(index) || trend_.bar(static_cast<std::size_t>(index)).isEnabled();
  }
  bool elementSelected(int index) const override {
    return !isMarker(index) && trend_.highlighted_ == static_cast<std::size_t>(index);
  }
  void pressElement(int index) override {
    if (!isMarker(index)) trend_.selectWeek(static_cast<std::size_t>(index));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ResponseChartGrid::paint(painter, width(), kTopBand);
    const QRectF exposed = event->rect();
    const double columnWidth = trend_.columns_.columnWidth;
    // Read once per paint, so that all columns show the same moment of a running animation.
    const double scaleSeconds = trend_.shownScaleSeconds();
    for (std::size_t i = 0; i < trend_.weeks_.size(); ++i) {
      const double left = trend_.columnLeft(i);
      // Only the columns the exposed area meets; a column's text may reach a little beyond it.
      if (left > exposed.right() + kPlateWidth ||
          left + columnWidth < exposed.left() - kPlateWidth) {
        continue;
      }
      const WeekTexts& texts = trend_.texts(i);
      painter.save();
      painter.translate(left, 0);
      ResponseWeekBar(trend_.weeks_[i], columnWidth, scaleSeconds, trend_.highlighted_ == i,
                      trend_.statistic_, texts.value, texts.label)
          .paint(painter);
      painter.restore();
    }
    if (const std::optional<QRectF> room = markerRoom()) {
      const int side =
          static_cast<int>(std::ceil(ResponseComparisonMarker::kIconSize * devicePixelRatioF()));
      // The image is fetched in device pixels and again only when that side changes, as when the
      // window moves to a screen of another density.
      if (icon_.width() != side) icon_ = BrandIcon::image(side);
      painter.save();
      painter.translate(room->topLeft());
      ResponseComparisonMarker::paint(painter, icon_);
      painter.restore();
    }
    if (trend_.highlighted_) {
      // The dates hang below the selected column and may be wider than it.
      const double left = trend_.columnLeft(*trend_.highlighted_);
      painter.setFont(styleFont(TextStyle::caption2));
      painter.setPen(Palette::secondaryText());
      painter.drawText(QRectF(left, kBarBottom + kLabelRow, columnWidth, kDateRow),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                       trend_.highlightedDates_);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton ? weekAt(event->position()) : std::nullopt;
    event->accept();
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // A click: pressed and released on the same column.
    const std::optional<std::size_t> released = weekAt(event->position());
    // The test of pressed_ comes before the comparison because two empty values are equal; without
    // it a click outside the columns would dereference an empty result.
    if (event->button() == Qt::LeftButton && pressed_ && pressed_ == released) {
      trend_.selectWeek(*released);
    }
    pressed_.reset();
    event->accept();
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const std::optional<QRectF> room = markerRoom();
      if (room &&
          ResponseComparisonMarker::iconRect().translated(room->topLeft()).contains(help->pos())) {
        QToolTip::showText(help->globalPos(),
                           ResponseComparisonMarker::label(trend_.weeks_[trend_.anchor_].start),
                           this);
      } else {
        QToolTip::hideText();
        event->ignore();
      }
      return true;
    }
    return QWidget::event(event);
  }

 private:
  ResponseWeeklyTrend& trend_;
  std::optional<std::size_t> pressed_;
  QImage icon_;
};

// Finds the first week at or after the comparison; offsets -2, -1, 0 and 1 give 2. Without such a
// week the result is the number of weeks, which the other methods take as no marker.
std::size_t ResponseWeeklyTrend::anchor(std::span<const Week> weeks) {
  for (std::size_t i = 0; i < weeks.size(); ++i) {
    if (weeks[i].offset >= 0) return i;
  }
  return weeks.size();
}

ResponseWeekRange ResponseWeeklyTrend::defaultRange(std::span<const Week> weeks) {
  const std::size_t a = anchor(weeks);
  // Up to four weeks on either side. The test avoids unsigned wrap-around: with anchor 2 and 5
  // weeks the range is 0 to 5, the end excluded.
  return {a >= 4 ? a - 4 : 0, std::min(a + 4, weeks.size())};
}

ResponseWeekRange ResponseWeeklyTrend::rangeInUse(std::optional<ResponseWeekRange> visible,
                                                  std::span<const Week> weeks) {
  const ResponseWeekRange range = visible.value_or(defaultRange(weeks));
  // Both ends are cut to the list, so a range measured for a longer one cannot index past it.
  return {std::min(range.lower, weeks.size()), std::min(range.upper, weeks.size())};
}

ResponseChartScale ResponseWeeklyTrend::scale(std::span<const Week> weeks, ResponseWeekRange range,
                                              ResponseStatistic statistic) {
  std::optional<double> largest;
  for (std::size_t i = range.lower; i < range.upper && i < weeks.size(); ++i) {
    if (auto value = statisticValue(statistic, weeks[i].statistics)) {
      largest = largest ? std::max(*largest, *value) : *value;
    }
  }
  return ResponseChartScale::forLargest(largest);
}

std::optional<std::size_t> ResponseWeeklyTrend::highlightedWeek(std::span<const Week> weeks,
                                                                std::optional<Date> selection) {
  // A selection that matches no week's start falls through to the automatic choice.
  if (selection) {
    for (std::size_t i = 0; i < weeks.size(); ++i) {
      if (weeks[i].start == *selection) return i;
    }
  }
  // Counting down finds the latest week. Where offsets -1 to 6 have data, offset 4 is chosen;
  // weeks further off are taken only when nothing within four weeks of the comparison has data.
  for (std::size_t i = weeks.size(); i-- > 0;) {
    if (weeks[i].offset >= -4 && weeks[i].offset <= 4 && weeks[i].statistics.count > 0) return i;
  }
  for (std::size_t i = weeks.size(); i-- > 0;) {
    if (weeks[i].statistics.count > 0) return i;
  }
  return std::nullopt;
}

// Chooses how many columns fit and which week opens the view. With 20 weeks, anchor 10 and room
// for 8, count is 8, four columns go to weeks from the anchor on, four to earlier ones, and start
// is 6.
ResponseChartColumns ResponseWeeklyTrend::columns(std::size_t weekCount, std::size_t anchor,
                                                  double availableWidth) {
  // Without this cap the subtraction for fromAnchor could wrap.
  anchor = std::min(anchor, weekCount);
  ResponseChartColumns result;
  const double available = std::isfinite(availableWidth) ? availableWidth : 0;
  // At least 1, so the column width stays positive in a view too narrow for the marker.
  result.plot = std::max(available - kMarkerWidth, 1.0);
  result.capacity =
      clampedIndex(std::floor(result.plot / kMinimumColumnWidth), std::numeric_limits<int>::max());
  if (result.capacity > 0) {
    result.count = std::min(weekCount, result.capacity);
  } else {
    result.count = weekCount >= 2 ? 1 : weekCount;
  }
  const std::size_t fromAnchor = weekCount - anchor;
  // With two or more columns, at least one is kept for earlier weeks and at most four go to those
  // from the anchor on.
  result.afterAnchor = result.count >= 2 ? std::min({result.count - 1, fromAnchor, std::size_t{4}})
                                         : std::min(fromAnchor, std::size_t{1});
  const std::size_t before = result.count - result.afterAnchor;
  // Fewer earlier weeks than columns start the view at 0; the unsigned difference would wrap.
  result.start = anchor > before ? anchor - before : 0;
  // The shown columns share the plot: 400 for 8 columns gives 50, and for a list of just 5 weeks
  // 80. The inner maximum keeps an empty list from dividing by zero.
  result.columnWidth =
      result.capacity == 0
          ? result.plot
          : result.plot / static_cast<double>(std::max<std::size_t>(result.count, 1));
  return result;
}

double ResponseWeeklyTrend::columnX(std::size_t index, double columnWidth, std::size_t anchor) {
  return static_cast<double>(index) * columnWidth + (index >= anchor ? kMarkerWidth : 0);
}

double ResponseWeeklyTrend::contentWidth(std::size_t weekCount, std::size_t anchor,
                                         double columnWidth) {
  return static_cast<double>(weekCount) * columnWidth + (anchor < weekCount ? kMarkerWidth : 0);
}

ResponseWeekRange ResponseWeeklyTrend::visibleRange(const QRectF& rect, std::size_t weekCount,
                                                    std::size_t anchor, double columnWidth) {
  const double left = rect.left();
  const double right = rect.right();
  if (rect.isEmpty() || !std::isfinite(left) || !std::isfinite(right)) return {};
  if (!(columnWidth > 0) || !std::isfinite(columnWidth)) return {};
  // Columns from the anchor on are shifted right by the marker's width. Taking it off here and
  // ignoring it for last gives bounds that hold on both sides of the marker; the loop then tests
  // the true positions.
  const std::size_t first =
      clampedIndex(std::floor((left - kMarkerWidth) / columnWidth), weekCount);
  const std::size_t last = clampedIndex(std::ceil(right / columnWidth), weekCount);
  std::optional<std::size_t> lowest;
  std::size_t highest = 0;
  for (std::size_t i = first; i < last; ++i) {
    const double x = static_cast<double>(i) * columnWidth + (columnWidth - kBarWidth) / 2 +
                     (i >= anchor ? kMarkerWidth : 0);
    // The bar decides, not its column, and touching at an edge does not count as visible.
    if (right > x && left < x + kBarWidth) {
      if (!lowest) lowest = i;
      highest = i;
    }
  }
  if (!lowest) return {};
  return {*lowest, highest + 1};
}

QString ResponseWeeklyTrend::accessibilityLabel(ResponseStatistic statistic) {
  return statistic == ResponseStatistic::average ? QStringLiteral("Weekly average")
                                                 : QStringLiteral("Weekly median");
}

// The transition's callback uses content_, which is set in the body, so nothing may start the
// transition before then; reset comes last because it uses the axis, the content and the scroll
// view.
ResponseWeeklyTrend::ResponseWeeklyTrend(std::vector<Week> weeks, ResponseStatistic statistic,
                                         std::optional<Date> selection,
                                         std::function<void(Date)> select, QWidget* parent,
                                         Scheduler* scheduler, const Clock* clock)
    : QWidget(parent),
      weeks_(std::move(weeks)),
      statistic_(statistic),
      selection_(selection),
      select_(std::move(select)),
      transition_([this] { content_->update(); }, scheduler, clock) {
  setAccessibleContainer(this, QAccessible::Chart);
  setAccessibleName(accessibilityLabel(statistic));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  axis_ = new ResponseChartAxis(scale_, this);
  content_ = new Content(*this);
  scrollView_ = new OverlayScrollView(Qt::Horizontal, content_, this, scheduler);
  connect(scrollView_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // The chart raises scrolling_ around its own moves, so what remains counts as the user's.
    if (!scrolling_) userScrolled_ = true;
    updateVisibleWeeks();
  });
  reset();
}

ResponseWeeklyTrend::~ResponseWeeklyTrend() = default;

QWidget* ResponseWeeklyTrend::content() const { return content_; }

void ResponseWeeklyTrend::setWeeks(std::vector<Week> weeks) {
  if (weeks == weeks_) return;
  // New figures for the same dates keep the user's scroll position; a different length also counts
  // as another list.
  const bool sameWeeks =
      std::equal(weeks.begin(), weeks.end(), weeks_.begin(), weeks_.end(),
                 [](const Week& a, const Week& b) { return a.start == b.start; });
  weeks_ = std::move(weeks);
  if (!sameWeeks) {
    // Another list of weeks: the chart opens afresh.
    visibleWeeks_.reset();
    // With this empty, layoutColumns sees a new first week and drops userScrolled_, so the view
    // returns to its opening position.
    firstWeekInView_.reset();
  }
  reset();
}

void ResponseWeeklyTrend::setStatistic(ResponseStatistic statistic) {
  if (statistic == statistic_) return;
  statistic_ = statistic;
  setAccessibleName(accessibilityLabel(statistic));
  texts_.assign(weeks_.size(), std::nullopt);
  updateScale();
  content_->update();
}

// Does not call select_, which is kept for choices made in the chart itself.
void ResponseWeeklyTrend::setSelection(std::optional<Date> selection) {
  if (selection == selection_) return;
  selection_ = selection;
  updateSelection();
}

ResponseWeekBar ResponseWeeklyTrend::bar(std::size_t index) const {
  const WeekTexts& week = texts(index);
  return ResponseWeekBar(weeks_.at(index), columns_.columnWidth, shownScaleSeconds(),
                         highlighted_ == index, statistic_, week.value, week.label);
}

// Formats a week's texts at first request and keeps them. The reference points into texts_ and
// ends when reset or setStatistic refills it, and texts_ must be as long as weeks_.
const ResponseWeeklyTrend::WeekTexts& ResponseWeeklyTrend::texts(std::size_t index) const {
  std::optional<WeekTexts>& texts = texts_.at(index);
  if (!texts) {
    const Week& week = weeks_[index];
    texts = WeekTexts{ResponseWeekBar::valueText(statisticValue(statistic_, week.statistics)),
                      ResponseWeekBar::label(week)};
  }
  return *texts;
}

double ResponseWeeklyTrend::columnLeft(std::size_t index) const {
  return columnX(index, columns_.columnWidth, anchor_);
}

void ResponseWeeklyTrend::selectWeek(std::size_t index) {
  if (index >= weeks_.size() || weeks_[index].isUpcoming) return;
  const Date start = weeks_[index].start;
  // Stored before the callback, so an owner that answers by calling setSelection with the same
  // date returns at once.
  selection_ = start;
  updateSelection();
  if (select_) select_(start);
}

// Interpolates pixels per second rather than seconds, so bar heights change evenly. Halfway
// between tops of 480 and 240 seconds the mean rate gives a top of 320, not 360.
double ResponseWeeklyTrend::shownScaleSeconds() const {
  const double pixelsPerSecond =
      interpolate(fromPixelsPerSecond_, toPixelsPerSecond_, transition_.progress());
  return pixelsPerSecond > 0 ? kBarArea / pixelsPerSecond : scale_.topSeconds();
}

void ResponseWeeklyTrend::reset() {
  texts_.assign(weeks_.size(), std::nullopt);
  anchor_ = anchor(weeks_);
  layoutColumns();
  updateSelection();
  // Called again because layoutColumns rescales only when the range of visible weeks changes, and
  // new figures may need another scale in the same range.
  updateScale();
  // New weeks are drawn at their scale at once.
  transition_.finish();
  // With both ends equal, shownScaleSeconds gives the new scale whatever the progress.
  fromPixelsPerSecond_ = toPixelsPerSecond_;
}

void ResponseWeeklyTrend::layoutColumns() {
  // A range that shrinks under the position moves it; that is not the user scrolling.
  scrolling_ = true;
  axis_->setGeometry(0, 0, kAxisWidth, kHeight);
  const int scrollWidth = std::max(0, width() - kAxisWidth);
  scrollView_->setGeometry(kAxisWidth, 0, scrollWidth, kHeight);
  // Must precede the resize, since the content's sizeHint reads the column width from columns_.
  columns_ = columns(weeks_.size(), anchor_, scrollWidth);
  content_->resize(std::max(content_->sizeHint().width(), scrollWidth), kHeight);
  content_->update();
  scrolling_ = false;
  const std::optional<Date> first = columns_.start < weeks_.size()
                                        ? std::optional<Date>(weeks_[columns_.start].start)
                                        : std::nullopt;
  // A different opening week, from new weeks or another capacity, counts as a new opening and
  // forgets the user's scrolling.
  if (first != firstWeekInView_) {
    firstWeekInView_ = first;
    userScrolled_ = false;
  }
  // Until the user scrolls, a new width keeps the first week at the leading edge.
  if (!userScrolled_) scrollToFirstWeek();
  // A new column width can change which bars show without moving the scroll bar, so the signal
  // alone is not enough.
  updateVisibleWeeks();
}

void ResponseWeeklyTrend::scrollToFirstWeek() {
  if (columns_.start >= weeks_.size()) return;
  const double x = columnX(columns_.start, columns_.columnWidth, anchor_);
  scrolling_ = true;
  scrollView_->scrollQuietly(Qt::Horizontal, static_cast<int>(std::round(x)));
  scrolling_ = false;
}

void ResponseWeeklyTrend::updateVisibleWeeks() {
  const QScrollBar* bar = scrollView_->horizontalScrollBar();
  const QRectF visible(bar->value(), 0, scrollView_->viewport()->width(), kHeight);
  const ResponseWeekRange range =
      visibleRange(visible, weeks_.size(), anchor_, columns_.columnWidth);
  // Scrolling within the same set of bars leaves the scale alone.
  if (visibleWeeks_ == range) return;
  visibleWeeks_ = range;
  updateScale();
}

void ResponseWeeklyTrend::updateScale() {
  const ResponseChartScale next = scale(weeks_, rangeInUse(visibleWeeks_, weeks_), statistic_);
  const double target = kBarArea / next.topSeconds();
  // Both parts are needed: at first the new scale may equal the initial scale_ while no rate has
  // been set.
  if (next == scale_ && target == toPixelsPerSecond_) return;
  const bool first = toPixelsPerSecond_ == 0;
  // Starts from what is on screen, even in the middle of an animation. It must be read before the
  // next two lines replace the values it depends on.
  fromPixelsPerSecond_ = first ? target : kBarArea / shownScaleSeconds();
  toPixelsPerSecond_ = target;
  scale_ = next;
  axis_->setScale(next);
  // Rescaling animates once the chart is on screen.
  const bool animate = shown_ && !first && !AppearanceState::shared().reduceMotion();
  transition_.start(animate ? kScaleAnimationSeconds : 0);
}

void ResponseWeeklyTrend::updateSelection() {
  highlighted_ = highlightedWeek(weeks_, selection_);
  highlightedDates_ = highlighted_ ? ResponseWeekBar::dateText(weeks_[*highlighted_]) : QString();
  content_->update();
}

QSize ResponseWeeklyTrend::sizeHint() const {
  return QSize(kAxisWidth + kMarkerWidth + 8 * kMinimumColumnWidth, kHeight);
}

QSize ResponseWeeklyTrend::minimumSizeHint() const { return QSize(kAxisWidth + 1, kHeight); }

void ResponseWeeklyTrend::resizeEvent(QResizeEvent*) { layoutColumns(); }

void ResponseWeeklyTrend::showEvent(QShowEvent*) {
  // Once on screen, with the scroll range in place, the chart opens at its first week.
  userScrolled_ = false;
  layoutColumns();
  // Set after the layout, so the first scale on showing appears without animation.
  shown_ = true;
}

}  // namespace qm
