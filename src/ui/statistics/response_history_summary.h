#pragma once
// The before / change / after row of the idle stats card: the chosen statistic of the waits
// before the comparison date, after it, and how much it changed. The full form divides the row
// into three equal shares with a rule and an arrow between Change and Before; the compact form
// (the collapsed card's header) sets the three side by side at their natural widths.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>

#include "history/response_history_report.h"
#include "history/response_statistic.h"
#include "ui/controls/palette.h"

namespace qm {

// What one labelled number shows.
struct ResponseSummaryMetricContent {
  QString title;
  std::optional<QString> value;       // absent: "—"
  std::optional<QString> valueLabel;  // read by assistive technology instead of the value
  DynamicColor labelColor;
  DynamicColor valueColor;

  friend bool operator==(const ResponseSummaryMetricContent&,
                         const ResponseSummaryMetricContent&) = default;
};

// One labelled number: the title in the caption style over the value, one line that shrinks to
// fit (to 65 % of its size at most; at most 100 px wide in the compact form). Read by assistive
// technology as one element named by the title.
class ResponseSummaryMetric : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCompactValuePixelSize = 17;
  static constexpr int kFullValuePixelSize = 26;
  static constexpr int kCompactSpacing = 2;
  static constexpr int kFullSpacing = 3;
  static constexpr int kCompactMaximumValueWidth = 100;
  static constexpr double kMinimumValueScale = 0.65;

  ResponseSummaryMetric(ResponseSummaryMetricContent content, bool compact,
                        QWidget* parent = nullptr);

  const ResponseSummaryMetricContent& content() const { return content_; }
  void setContent(ResponseSummaryMetricContent content);
  // The value as drawn: "—" when absent.
  QString shownValue() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont valueFont() const;
  void measure() const;

  ResponseSummaryMetricContent content_;
  bool compact_;
  mutable std::optional<QSize> sizeHint_;  // measured when first asked for
  mutable qreal naturalValueWidth_ = 0;
};

class ResponseHistorySummary : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCompactSpacing = 14;
  static constexpr int kArrowPixelSize = 12;
  static constexpr int kArrowOffsetX = 6;
  static constexpr int kArrowOffsetY = 7;

  struct Content {
    ResponseSummaryMetricContent change;
    ResponseSummaryMetricContent before;
    ResponseSummaryMetricContent after;
    friend bool operator==(const Content&, const Content&) = default;
  };

  // The change in whole percent, rounded half away from zero ((after − before) / before × 100);
  // absent when either value is absent or not finite, or `before` is not above 0.
  static std::optional<std::int64_t> changePercent(std::optional<double> before,
                                                   std::optional<double> after);
  // "Less waiting" (in the success colour), "No change" or "More waiting" with the size of the
  // change; "Change" (compact) or "Change unavailable" (full) with no value when there is none.
  static ResponseSummaryMetricContent changeMetric(std::optional<double> before,
                                                   std::optional<double> after, bool compact);
  // "Before" or "After": the duration text of `value`, read as "Median 4m 12s"; without a value,
  // "—" read as "No recorded intervals".
  static ResponseSummaryMetricContent durationMetric(const QString& title,
                                                     std::optional<double> value,
                                                     ResponseStatistic statistic);
  // The three metrics of `report` (none: all without values).
  static Content content(const ResponseHistoryReport* report, ResponseStatistic statistic,
                         bool compact);

  ResponseHistorySummary(const ResponseHistoryReport* report, ResponseStatistic statistic,
                         bool compact, QWidget* parent = nullptr);

  void setReport(const ResponseHistoryReport* report, ResponseStatistic statistic);
  // Shows `content` (as `content(…)` made it for this form).
  void setContent(Content content);
  // The full and the compact form's contents together; each duration is formatted once.
  static std::pair<Content, Content> contents(const ResponseHistoryReport* report,
                                              ResponseStatistic statistic);
  bool compact() const { return compact_; }
  const Content& shownContent() const { return content_; }
  ResponseSummaryMetric* changeView() const { return change_; }
  ResponseSummaryMetric* beforeView() const { return before_; }
  ResponseSummaryMetric* afterView() const { return after_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  bool compact_;
  Content content_;
  ResponseSummaryMetric* change_;
  ResponseSummaryMetric* before_;
  ResponseSummaryMetric* after_;
};

}  // namespace qm
