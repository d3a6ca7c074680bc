/*
 * Shows how a statistic of waiting times changed as a row of three labelled numbers: the change,
 * the value before and the value after. Static functions first turn a report into plain strings
 * and colours, and the row then passes one part to each of its three child widgets, which measure
 * and paint themselves. New data enters through setReport or setContent, which stops early when
 * nothing differs and otherwise updates the children before placing them, since placement reads
 * their sizes. The form, compact or full, is fixed at construction, so content handed to
 * setContent must have been built for the same form.
 */
#include "ui/statistics/response_history_summary.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "history/response_duration_text.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/locale_numbers.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

const QString kNoValue = QStringLiteral("—");

int ceiled(qreal value) { return static_cast<int>(std::ceil(value - 1e-6)); }

}  // namespace

// --- One metric ----------------------------------------------------------------------------------

ResponseSummaryMetric::ResponseSummaryMetric(ResponseSummaryMetricContent content, bool compact,
                                             QWidget* parent)
    : QWidget(parent), compact_(compact) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleElement(this, QAccessible::StaticText);
  setContent(std::move(content));
}

void ResponseSummaryMetric::setContent(ResponseSummaryMetricContent content) {
  content_ = std::move(content);
  // Names change rarely; each change is announced to assistive technology.
  if (accessibleName() != content_.title) setAccessibleName(content_.title);
  // The spoken label wins over the drawn value, and with neither the string is empty, so the
  // placeholder dash is not passed on.
  setAccessibleValue(this, content_.valueLabel.value_or(content_.value.value_or(QString())));
  // The new texts may have another width, so the cached hint is dropped before the layout is told
  // to ask again.
  sizeHint_.reset();
  updateGeometry();
  update();
}

// Fills both mutable caches, sizeHint_ and naturalValueWidth_, together. The width is the larger
// of title and value; in the compact form the value counts for at most 100, so a value 130 wide
// under a title 60 wide gives 100.
void ResponseSummaryMetric::measure() const {
  // Once per content: layouts ask for the hints many times.
  const QFont title = styleFont(TextStyle::caption);
  const QFont value = valueFont();
  // Kept without the compact cap, because minimumSizeHint scales from the full width.
  naturalValueWidth_ = tabularTextWidth(shownValue(), value);
  qreal valueWidth = naturalValueWidth_;
  if (compact_) valueWidth = std::min<qreal>(valueWidth, kCompactMaximumValueWidth);
  const qreal width = std::max(QFontMetricsF(title).horizontalAdvance(content_.title), valueWidth);
  const qreal height = QFontMetricsF(title).height() + (compact_ ? kCompactSpacing : kFullSpacing) +
                       QFontMetricsF(value).height();
  sizeHint_ = QSize(ceiled(width), ceiled(height));
}

QString ResponseSummaryMetric::shownValue() const { return content_.value.value_or(kNoValue); }

QFont ResponseSummaryMetric::valueFont() const {
  return systemFont(compact_ ? kCompactValuePixelSize : kFullValuePixelSize, QFont::DemiBold);
}

QSize ResponseSummaryMetric::sizeHint() const {
  if (!sizeHint_) measure();
  return *sizeHint_;
}

// Calls sizeHint first because that fills naturalValueWidth_. The value may shrink to 65 %, so one
// 120 wide asks for at least 78, or for the whole hint where that is narrower.
QSize ResponseSummaryMetric::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return QSize(std::min(hint.width(), ceiled(naturalValueWidth_ * kMinimumValueScale)),
               hint.height());
}

void ResponseSummaryMetric::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont title = styleFont(TextStyle::caption);
  const QFontMetricsF titleMetrics(title);
  painter.setFont(title);
  painter.setPen(content_.labelColor());
  painter.drawText(QPointF(0, titleMetrics.ascent()), content_.title);

  const QFont value = valueFont();
  const QFontMetricsF valueMetrics(value);
  const QString text = shownValue();
  qreal room = width();
  if (compact_) room = std::min<qreal>(room, kCompactMaximumValueWidth);
  const qreal natural = tabularTextWidth(text, value);
  // One line that shrinks to fit, down to 65 % of its size.
  const qreal scale =
      natural > room && natural > 0 ? std::max(kMinimumValueScale, room / natural) : 1.0;
  const qreal top = titleMetrics.height() + (compact_ ? kCompactSpacing : kFullSpacing);
  painter.save();
  // At the smallest scale the text can still be wider than its room: 200 in a room of 100 stops at
  // 0.65, is 130 wide and loses the last 30 here.
  painter.setClipRect(QRectF(0, top, room, valueMetrics.height()));
  // Shrunk text keeps its baseline at the bottom of the line it was given.
  painter.translate(0, top + valueMetrics.height() - valueMetrics.descent() * scale);
  painter.scale(scale, scale);
  painter.setPen(content_.valueColor());
  drawTabularText(painter, QPointF(0, 0), text, value);
  painter.restore();
}

// --- Row -----------------------------------------------------------------------------------------

std::optional<std::int64_t> ResponseHistorySummary::changePercent(std::optional<double> before,
                                                                  std::optional<double> after) {
  if (!before || !after || !std::isfinite(*before) || !std::isfinite(*after)) return std::nullopt;
  // A base of zero would divide by zero, and a negative one would turn the sign of the result
  // round. From 200 to 150 the result is -25.
  if (!(*before > 0)) return std::nullopt;
  // std::llround rounds halves away from zero.
  return std::llround((*after - *before) / *before * 100);
}

ResponseSummaryMetricContent ResponseHistorySummary::changeMetric(std::optional<double> before,
                                                                  std::optional<double> after,
                                                                  bool compact) {
  // The rounded percentage decides the wording, so a move from 1000 to 1004, which is 0.4 %, reads
  // as no change.
  const std::optional<std::int64_t> change = changePercent(before, after);
  if (!change) {
    return {compact ? QStringLiteral("Change") : QStringLiteral("Change unavailable"), std::nullopt,
            QStringLiteral("Change unavailable"), Palette::secondaryText, Palette::link};
  }
  const QString title = *change < 0    ? QStringLiteral("Less waiting")
                        : *change == 0 ? QStringLiteral("No change")
                                       : QStringLiteral("More waiting");
  const bool less = *change < 0;
  // The title already gives the direction, so the sign is dropped: -25 is shown as 25. Without a
  // separate label the value itself is spoken.
  return {title, wholePercentText(std::abs(*change)), std::nullopt,
          less ? Palette::success : Palette::secondaryText,
          less ? Palette::success : Palette::link};
}

ResponseSummaryMetricContent ResponseHistorySummary::durationMetric(const QString& title,
                                                                    std::optional<double> value,
                                                                    ResponseStatistic statistic) {
  if (!value) {
    return {title, std::nullopt, QStringLiteral("No recorded intervals"), Palette::secondaryText,
            Palette::primaryText};
  }
  const QString text = QString::fromStdString(responseDurationText(*value));
  return {title, text, QString::fromUtf8(statisticSpokenPrefix(statistic)) + text,
          Palette::secondaryText, Palette::primaryText};
}

ResponseHistorySummary::Content ResponseHistorySummary::content(const ResponseHistoryReport* report,
                                                                ResponseStatistic statistic,
                                                                bool compact) {
  // Both stay empty without a report, which leads changeMetric and durationMetric to their
  // no-value forms.
  std::optional<double> before;
  std::optional<double> after;
  if (report) {
    before = statisticValue(statistic, report->before);
    after = statisticValue(statistic, report->after);
  }
  return {changeMetric(before, after, compact),
          durationMetric(QStringLiteral("Before"), before, statistic),
          durationMetric(QStringLiteral("After"), after, statistic)};
}

ResponseHistorySummary::ResponseHistorySummary(const ResponseHistoryReport* report,
                                               ResponseStatistic statistic, bool compact,
                                               QWidget* parent)
    : QWidget(parent), compact_(compact), content_(content(report, statistic, compact)) {
  change_ = new ResponseSummaryMetric(content_.change, compact, this);
  before_ = new ResponseSummaryMetric(content_.before, compact, this);
  after_ = new ResponseSummaryMetric(content_.after, compact, this);
  setSizePolicy(compact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::pair<ResponseHistorySummary::Content, ResponseHistorySummary::Content>
ResponseHistorySummary::contents(const ResponseHistoryReport* report, ResponseStatistic statistic) {
  Content full = content(report, statistic, false);
  // Only the change metric differs between the forms, so the copy reuses the formatted durations
  // and gets a new change below.
  Content compact = full;
  std::optional<double> before;
  std::optional<double> after;
  if (report) {
    before = statisticValue(statistic, report->before);
    after = statisticValue(statistic, report->after);
  }
  compact.change = changeMetric(before, after, true);
  return {std::move(full), std::move(compact)};
}

void ResponseHistorySummary::setReport(const ResponseHistoryReport* report,
                                       ResponseStatistic statistic) {
  setContent(content(report, statistic, compact_));
}

void ResponseHistorySummary::setContent(Content next) {
  if (next == content_) return;
  content_ = std::move(next);
  change_->setContent(content_.change);
  before_->setContent(content_.before);
  after_->setContent(content_.after);
  updateGeometry();
  // A different text can leave the row's own size as it was, and then no resize event would move
  // the children.
  place();
  update();
}

// Sums the widths and takes the tallest height. Compact metrics 60, 50 and 40 wide need 150 plus
// two gaps of 14, which is 178.
QSize ResponseHistorySummary::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const ResponseSummaryMetric* metric : {change_, before_, after_}) {
    const QSize hint = metric->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
  }
  if (compact_) width += 2 * kCompactSpacing;
  return QSize(width, height);
}

QSize ResponseHistorySummary::minimumSizeHint() const {
  if (compact_) return sizeHint();
  int share = 0;
  for (const ResponseSummaryMetric* metric : {change_, before_, after_}) {
    share = std::max(share, metric->minimumSizeHint().width());
  }
  // The shares are equal, so the widest minimum sets the size of all three: 30, 50 and 40 need
  // 150.
  return QSize(3 * share, sizeHint().height());
}

void ResponseHistorySummary::resizeEvent(QResizeEvent*) { place(); }

void ResponseHistorySummary::place() {
  const int rowHeight = height();
  auto put = [rowHeight](ResponseSummaryMetric* metric, qreal x, int width) {
    const int h = metric->sizeHint().height();
    // Bottom alignment: the values share one line.
    metric->setGeometry(static_cast<int>(std::round(x)), rowHeight - h, width, h);
  };
  if (compact_) {
    qreal x = 0;
    for (ResponseSummaryMetric* metric : {change_, before_, after_}) {
      const int w = metric->sizeHint().width();
      put(metric, x, w);
      x += w + kCompactSpacing;
    }
    return;
  }
  // Three equal shares: Change at the leading edge of its share, Before and After centred.
  const qreal share = width() / 3.0;
  // Rounded down so that a metric stays within its share: a row 100 wide has shares of 33.33 and
  // metrics of at most 33.
  const int shareWidth = static_cast<int>(std::floor(share));
  put(change_, 0, std::min(change_->sizeHint().width(), shareWidth));
  for (int index = 1; index <= 2; ++index) {
    ResponseSummaryMetric* metric = index == 1 ? before_ : after_;
    const int w = std::min(metric->sizeHint().width(), shareWidth);
    // In a row 300 wide, metrics 60 wide start at 120 and 220, with 20 free on both sides.
    put(metric, share * index + (share - w) / 2, w);
  }
}

void ResponseHistorySummary::paintEvent(QPaintEvent*) {
  if (compact_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Must stay the same division as in place, or the rule and arrow drift from the numbers.
  const qreal share = width() / 3.0;
  // The rule at the leading edge of the Before share.
  painter.fillRect(QRectF(std::round(share), 0, 1, height()), Palette::border());
  // The arrow at the bottom-trailing corner of the Before share, 6 right and 7 up.
  const QFont font = systemFont(kArrowPixelSize, QFont::Medium);
  const qreal side = symbolSize(font);
  // With a row 300 by 50 and a side of 12, the square starts at 194 and 31 and reaches 6 into the
  // After share.
  const QRectF arrow(2 * share + kArrowOffsetX - side, height() - kArrowOffsetY - side, side, side);
  drawSymbol(painter, arrow, "arrow.right", QFont::Medium, QBrush(Palette::secondaryText()));
}

}  // namespace qm
