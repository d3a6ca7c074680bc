#pragma once
// The weekly bar chart of the expanded idle stats card: one bar per week of the selected report
// (the median or average wait), weeks before the comparison date in grey and after it in the link
// colour, the comparison week marked by the brand icon and a dashed line. It scrolls sideways when
// the weeks do not fit, opens with up to four weeks after the comparison date in view, scales its
// axis to the weeks in view, and lets the user pick a week to see its dates.
//
// Every measure and decision is a static function here, tested without a window; the widgets
// only draw what they return.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "history/response_history_report.h"
#include "history/response_statistic.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette.h"
#include "ui/controls/transition.h"

namespace qm {

class OverlayScrollView;

// The chart's fixed measures, in pixels (one design point each).
namespace ResponseChartMetrics {
inline constexpr int kHeight = 156;
inline constexpr int kTopBand = 26;  // value labels of tall bars, the marker's icon
inline constexpr int kBarArea = 84;  // from 0 to the top of the scale
inline constexpr int kLabelRow = 19;
inline constexpr int kDateRow = 15;
inline constexpr int kBottomSpace = 12;
inline constexpr int kAxisWidth = 34;
inline constexpr int kMarkerWidth = 18;
inline constexpr int kMinimumColumnWidth = 64;
inline constexpr int kBarWidth = 30;
inline constexpr int kPlateWidth = 56;
inline constexpr double kMinimumBarHeight = 2;
inline constexpr int kValueLabelHeight = 14;
inline constexpr int kValueLabelGap = 4;
inline constexpr qreal kBarRadius = 4;
inline constexpr qreal kPlateRadius = 4;
inline constexpr double kScaleAnimationSeconds = 0.22;
}  // namespace ResponseChartMetrics

// Week indices from `lower` up to (excluding) `upper`.
struct ResponseWeekRange {
  std::size_t lower = 0;
  std::size_t upper = 0;

  bool isEmpty() const { return upper <= lower; }
  friend bool operator==(const ResponseWeekRange&, const ResponseWeekRange&) = default;
};

// One grid step in minutes; the bar area spans two steps.
struct ResponseChartScale {
  int stepMinutes = 1;

  // Seconds at the top of the bar area.
  double topSeconds() const { return stepMinutes * 120.0; }

  // The step for the largest value in view (seconds; 30 s when none): the first of 1, 2, 3, 4,
  // 5, 8, 10, 15, 30 and 60 minutes that holds 14/22 of it, else 90 minutes. So the tallest bar
  // fills at most 66 of the 84 px, leaving room for its value label.
  static ResponseChartScale forLargest(std::optional<double> largestSeconds);

  friend bool operator==(const ResponseChartScale&, const ResponseChartScale&) = default;
};

// The horizontal division of the scrolling part.
struct ResponseChartColumns {
  double plot = 1;              // the width left after the marker's room
  std::size_t capacity = 0;     // columns of the smallest width that fit
  std::size_t count = 0;        // columns in view
  std::size_t afterAnchor = 0;  // of them, weeks from the comparison week on
  std::size_t start = 0;        // the first week in view
  double columnWidth = 1;

  friend bool operator==(const ResponseChartColumns&, const ResponseChartColumns&) = default;
};

using ResponseHistoryRule = GraphiteDivider;

// The three grid lines of the bar area: its top, middle and bottom.
struct ResponseChartGrid {
  static constexpr int kLines[3] = {0, 42, 83};
  // Draws them across `width` from `top` (the top of the bar area).
  static void paint(QPainter& painter, qreal width, qreal top);
};

// The minute labels left of the chart: two steps, one step and "0".
class ResponseChartAxis : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLabelHeight = 12;
  static constexpr int kLift = 6;

  explicit ResponseChartAxis(ResponseChartScale scale, QWidget* parent = nullptr);

  ResponseChartScale scale() const { return scale_; }
  void setScale(ResponseChartScale scale);
  // Top to bottom.
  static std::vector<QString> labels(ResponseChartScale scale);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ResponseChartScale scale_;
  std::vector<QString> texts_;
};

// One week's column as the chart draws it: the bar with its value above it and the week's label
// below, on a plate when selected. Columns are drawn by the chart itself, not as widgets of their
// own, so a chart of years of weeks builds and scrolls quickly.
class ResponseWeekBar {
 public:
  using Week = ResponseHistoryReport::Week;

  // "No recorded intervals", or the bar's value in minutes ("<1m" under half a minute).
  static QString valueText(std::optional<double> value);
  // The offset in the user's locale with its sign: "+3", "-2".
  static QString signedOffsetText(std::int64_t offset);
  // The week's first and last day as a range ("Jan 13 – 19"), or its start alone when it does
  // not begin before its last day; abbreviated month and day.
  static QString dateText(const Week& week);
  // "Before" or "After" for a partial week, else "+3 wk".
  static QString label(const Week& week);
  // "1 week after", "1 week before", "3 weeks before", "2 weeks after".
  static QString offsetDescription(std::int64_t offset);
  // "Installation week before setup" or "… after setup" for a partial week, else the offset's
  // description.
  static QString spokenWeek(const Week& week);
  // The bar's height for `value` seconds under a scale topped at `scaleSeconds`: at least 2 px.
  static double barHeight(double value, double scaleSeconds);
  static QColor barColor(std::int64_t offset);

  // `scaleSeconds`: seconds at the top of the bar area (it changes while the scale animates).
  // `valueText` and `label` are the week's texts as `valueText` and `label` make them; the
  // chart formats each once.
  ResponseWeekBar(const Week& week, double columnWidth, double scaleSeconds, bool isSelected,
                  ResponseStatistic statistic, QString valueText, QString label)
      : week_(week),
        columnWidth_(columnWidth),
        scaleSeconds_(scaleSeconds),
        selected_(isSelected),
        statistic_(statistic),
        valueText_(std::move(valueText)),
        label_(std::move(label)) {}

  const Week& week() const { return week_; }
  bool isSelected() const { return selected_; }
  // Upcoming weeks cannot be picked.
  bool isEnabled() const { return !week_.isUpcoming; }
  std::optional<double> value() const;
  // The bar in the column's frame (the column's top-left corner at the top of the chart); empty
  // without a value.
  QRectF barRect() const;
  // "3 weeks before, Dec 30 – Jan 5"; the value text, or "Upcoming week".
  QString accessibilityLabel() const;
  QString accessibilityValue() const;

  // Draws the column with its frame's top-left corner at the painter's origin.
  void paint(QPainter& painter) const;

 private:
  const Week& week_;
  double columnWidth_;
  double scaleSeconds_;
  bool selected_;
  ResponseStatistic statistic_;
  QString valueText_;
  QString label_;
};

// Stands before the first week after the comparison date: the brand icon (its label "Started
// using Quillmere Jan 15" as tooltip) above a dashed line through the bar area.
struct ResponseComparisonMarker {
  static constexpr int kIconSize = 22;
  static constexpr int kHeight = 144;

  static QString label(Date startedAt);
  // The icon's square, with the marker's room starting at x = 0.
  static QRectF iconRect();
  // Draws the marker with its room's top-left corner at the painter's origin; `icon` is the
  // brand icon at the device's resolution.
  static void paint(QPainter& painter, const QImage& icon);
};

class ResponseWeeklyTrend : public QWidget {
  Q_OBJECT

 public:
  using Week = ResponseHistoryReport::Week;

  // The index of the first week after the comparison date (offset 0 or more); the number of
  // weeks when there is none.
  static std::size_t anchor(std::span<const Week> weeks);
  // Four weeks on each side of the comparison date.
  static ResponseWeekRange defaultRange(std::span<const Week> weeks);
  // `visible` when present, else the default range; both ends within the weeks.
  static ResponseWeekRange rangeInUse(std::optional<ResponseWeekRange> visible,
                                      std::span<const Week> weeks);
  // The scale for the largest value of `statistic` among the weeks of `range`.
  static ResponseChartScale scale(std::span<const Week> weeks, ResponseWeekRange range,
                                  ResponseStatistic statistic);
  // The week drawn as selected: the one starting at `selection`; else, from the last week back,
  // the first within four weeks of the comparison date that has a wait; else the last with a
  // wait; else none.
  static std::optional<std::size_t> highlightedWeek(std::span<const Week> weeks,
                                                    std::optional<Date> selection);
  // How `weekCount` weeks with the comparison week at `anchor` share `availableWidth` (the
  // scrolling part's width).
  static ResponseChartColumns columns(std::size_t weekCount, std::size_t anchor,
                                      double availableWidth);
  // The leading edge of week `index`'s column in the scrolling content: the marker stands
  // before the anchor week.
  static double columnX(std::size_t index, double columnWidth, std::size_t anchor);
  // The scrolling content's width.
  static double contentWidth(std::size_t weekCount, std::size_t anchor, double columnWidth);
  // The weeks whose bars meet `rect` of the scrolling content; 0..<0 when the rectangle is
  // empty or not finite, or no bar meets it.
  static ResponseWeekRange visibleRange(const QRectF& rect, std::size_t weekCount,
                                        std::size_t anchor, double columnWidth);
  // "Weekly median" or "Weekly average".
  static QString accessibilityLabel(ResponseStatistic statistic);

  // `select` is called with the start of a clicked week; without one the chart keeps the
  // selection itself. `scheduler` and `clock` time the scale's animation and the scroll bars.
  ResponseWeeklyTrend(std::vector<Week> weeks, ResponseStatistic statistic,
                      std::optional<Date> selection, std::function<void(Date)> select = {},
                      QWidget* parent = nullptr, Scheduler* scheduler = nullptr,
                      const Clock* clock = nullptr);
  ~ResponseWeeklyTrend() override;

  const std::vector<Week>& weeks() const { return weeks_; }
  // New weeks: the columns, scroll position and visible weeks start afresh when their dates
  // differ.
  void setWeeks(std::vector<Week> weeks);
  ResponseStatistic statistic() const { return statistic_; }
  void setStatistic(ResponseStatistic statistic);
  std::optional<Date> selection() const { return selection_; }
  void setSelection(std::optional<Date> selection);

  // The weeks in view as the scroll view last reported them; absent before the first report.
  const std::optional<ResponseWeekRange>& visibleWeeks() const { return visibleWeeks_; }
  // The scale of the weeks in use (the target of a running animation).
  ResponseChartScale currentScale() const { return scale_; }
  const ResponseChartColumns& columnLayout() const { return columns_; }
  std::optional<std::size_t> highlightedIndex() const { return highlighted_; }
  const Transition& scaleTransition() const { return transition_; }

  // Week `index` as drawn now, and the leading edge of its column in the scrolling content.
  ResponseWeekBar bar(std::size_t index) const;
  double columnLeft(std::size_t index) const;
  // Picks week `index`, as a click on its column does; nothing for an upcoming week.
  void selectWeek(std::size_t index);
  // Seconds at the top of the bar area as drawn now (between two scales while animating).
  double shownScaleSeconds() const;
  ResponseChartAxis* axis() const { return axis_; }
  OverlayScrollView* scrollView() const { return scrollView_; }
  QWidget* content() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Content;
  // A week's value text and label, formatted when first drawn and kept until the weeks or the
  // statistic change.
  struct WeekTexts {
    QString value;
    QString label;
  };

  void reset();
  const WeekTexts& texts(std::size_t index) const;
  void layoutColumns();
  void updateVisibleWeeks();
  void updateScale();
  void updateSelection();
  void scrollToFirstWeek();

  std::vector<Week> weeks_;
  ResponseStatistic statistic_;
  std::optional<Date> selection_;
  std::function<void(Date)> select_;
  std::size_t anchor_ = 0;
  ResponseChartColumns columns_;
  std::optional<ResponseWeekRange> visibleWeeks_;
  ResponseChartScale scale_;
  std::optional<std::size_t> highlighted_;
  std::optional<Date> firstWeekInView_;
  bool shown_ = false;
  bool scrolling_ = false;     // the chart itself moves the scroll position
  bool userScrolled_ = false;  // the position belongs to the user now
  // The scale's animation runs between these, in pixels per second (so bar heights move
  // evenly).
  double fromPixelsPerSecond_ = 0;
  double toPixelsPerSecond_ = 0;
  QString highlightedDates_;  // the dates under the selected column, formatted once
  mutable std::vector<std::optional<WeekTexts>> texts_;

  Transition transition_;
  ResponseChartAxis* axis_;
  Content* content_;
  OverlayScrollView* scrollView_;
};

}  // namespace qm
