#pragma once
// The controls in the idle stats card's header: the two-segment switch between median and
// average, the include toggle of each agent tool, and the button that shows or hides the stats.
// None keeps a setting of its own: a click calls the owner, which redraws them with new values.

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

#include "history/response_statistic.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/transition.h"

namespace qm {

class ApplicationIcons;
class ProviderAppIcon;

// One segment: "Median" or "Average".
class ResponseStatisticSegment : public QAbstractButton, public AccessibleButton {
  Q_OBJECT

 public:
  static constexpr int kHorizontalPadding = 8;
  static constexpr int kMinimumHeight = 22;
  static constexpr qreal kRadius = 5;
  static constexpr double kSelectedFillOpacity = 0.12;

  ResponseStatisticSegment(ResponseStatistic statistic, QWidget* parent = nullptr);

  ResponseStatistic statistic() const { return statistic_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibilityLabel() const override { return text(); }
  QString accessibilityValue() const override { return {}; }
  bool accessibilitySelected() const override { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ResponseStatistic statistic_;
  bool selected_ = false;
  mutable QSize sizeHint_;  // measured once: the label never changes
};

class ResponseStatisticPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 2;
  static constexpr int kSpacing = 2;
  static constexpr qreal kRadius = 7;

  // `select` is called with the clicked segment's statistic.
  ResponseStatisticPicker(ResponseStatistic selection,
                          std::function<void(ResponseStatistic)> select, QWidget* parent = nullptr);

  ResponseStatistic selection() const { return selection_; }
  void setSelection(ResponseStatistic selection);
  const std::vector<ResponseStatisticSegment*>& segments() const { return segments_; }

  QSize sizeHint() const override { return sizeHint_; }
  QSize minimumSizeHint() const override { return sizeHint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ResponseStatistic selection_;
  std::vector<ResponseStatisticSegment*> segments_;
  QSize sizeHint_;
};

// The include toggle of one agent tool: its app icon, in colour with a check badge while
// included, grey and a little smaller while excluded. It never switches off the last included
// tool: guarding it, it is disabled.
class ResponseAgentButton : public QAbstractButton, public AccessibleButton {
  Q_OBJECT

 public:
  static constexpr int kIconSize = 25;
  static constexpr int kFrameWidth = 30;
  static constexpr int kFrameHeight = 28;
  static constexpr double kExcludedScale = 0.86;
  static constexpr int kBadgePixelSize = 12;
  static constexpr double kAnimationSeconds = 0.16;

  // Disabled when this tool is the only one included.
  static bool isGuardingLastTool(bool included, bool otherIncluded) {
    return included && !otherIncluded;
  }

  // `provider` names the tool ("Codex" or "Claude Code") for its icon; `title` is its accessible
  // name and tooltip. `toggle` flips the tool's setting. `scheduler` and `clock` time the change
  // of look (the calling thread's and the system's when null).
  ResponseAgentButton(const QString& provider, const QString& title, bool included,
                      bool otherIncluded, std::function<void()> toggle, QWidget* parent = nullptr,
                      ApplicationIcons* icons = nullptr, Scheduler* scheduler = nullptr,
                      const Clock* clock = nullptr);

  bool included() const { return included_; }
  bool otherIncluded() const { return otherIncluded_; }
  // Redraws with new settings; a change of `included` animates unless motion is reduced.
  void setIncluded(bool included, bool otherIncluded);

  // The look at `progress` of the change towards the current setting.
  double saturation() const;
  double scale() const;
  const Transition& transition() const { return transition_; }

  QSize sizeHint() const override { return QSize(kFrameWidth, kFrameHeight); }
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibilityLabel() const override { return toolTip(); }
  QString accessibilityValue() const override;
  bool accessibilitySelected() const override { return included_; }

  // `image` with its colours moved towards grey: saturation 1 keeps them, 0 is all grey.
  static QImage desaturated(const QImage& image, double saturation);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage iconImage(int side, qreal ratio) const;

  ProviderAppIcon* icon_;
  bool included_;
  bool otherIncluded_;
  std::function<void()> toggle_;
  Transition transition_;
};

// Shows or hides the card's stats: a chevron in a 24 × 28 frame.
class ResponseHistoryExpandButton : public QAbstractButton, public AccessibleButton {
  Q_OBJECT

 public:
  static constexpr int kWidth = 24;
  static constexpr int kHeight = 28;
  static constexpr int kSymbolPixelSize = 10;

  ResponseHistoryExpandButton(bool expanded, QWidget* parent = nullptr);

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);

  // "Hide stats" or "Show stats".
  static QString label(bool expanded);

  QSize sizeHint() const override { return QSize(kWidth, kHeight); }
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibilityLabel() const override { return label(expanded_); }
  QString accessibilityValue() const override;
  bool accessibilitySelected() const override { return false; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool expanded_;
};

}  // namespace qm
