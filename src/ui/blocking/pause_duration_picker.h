#pragma once
// The popover content from which the user picks how long a blocking channel pauses: the six
// lengths in a grid of three columns, "Until Tomorrow" and "Until Restart", and "Cancel" (also
// Escape). Every choice calls `finish` exactly once: with the option, or with nothing for Cancel.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "policy/blocking_pause.h"

namespace qm {

class GraphiteButton;

class PauseDurationPicker : public QWidget {
  Q_OBJECT

 public:
  using Finish = std::function<void(std::optional<BlockingPauseOption> option)>;

  static constexpr int kWidth = 296;
  static constexpr int kPadding = 16;
  static constexpr int kSpacing = 12;
  static constexpr int kGridSpacing = 8;
  static constexpr int kColumns = 3;

  // "5 min" and, for assistive technology, "5 minutes".
  static QString durationTitle(BlockingPause pause);
  static QString durationAccessibleName(BlockingPause pause);

  PauseDurationPicker(const QString& title, Finish finish, QWidget* parent = nullptr);

  // The length buttons in case order, then Until Tomorrow, Until Restart and Cancel.
  const std::vector<GraphiteButton*>& durationButtons() const { return durations_; }
  GraphiteButton* untilTomorrowButton() const { return untilTomorrow_; }
  GraphiteButton* untilRestartButton() const { return untilRestart_; }
  GraphiteButton* cancelButton() const { return cancel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(std::optional<BlockingPauseOption> option);

  Finish finish_;
  std::vector<GraphiteButton*> durations_;
  GraphiteButton* untilTomorrow_;
  GraphiteButton* untilRestart_;
  GraphiteButton* cancel_;
};

}  // namespace qm
