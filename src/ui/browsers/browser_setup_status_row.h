#pragma once
// One line of a browser extension's setup progress: a state symbol and a title, coloured by the
// state; while a check runs, a bright band sweeps across it (a plain link colour when motion is
// reduced). Read by assistive technology as one element with the state as its value.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/scheduler.h"
#include "ui/controls/symbol_text.h"

namespace qm {

// The Safari connection check's phase, without the details a running check carries.
enum class SafariConnectionPhase { checking, waiting, verified, failed };

class BrowserSetupStatusRow : public QWidget {
  Q_OBJECT

 public:
  enum class Status { pending, current, complete };

  // Pending unless the extension is known to be enabled; then complete once verified, pending
  // again after a failed check, current while one waits or runs.
  static Status status(std::optional<bool> safariEnabled, SafariConnectionPhase connection);

  // "Pending", "Checking", "Connected".
  static QString accessibilityValue(Status status);

  // Where the band stands at `secondsSinceReferenceDate` (seconds since 2001-01-01 UTC): it runs
  // from −0.25 to 1.25 of the row's width once every 1.8 s.
  static double sweepPosition(double secondsSinceReferenceDate);

  static constexpr double kSweepPeriod = 1.8;
  static constexpr double kFrameInterval = 1.0 / 30;

  // `clock` and `scheduler` (optional, for tests) drive the sweep; they must outlive the row.
  // Reduce motion follows the application's appearance unless set.
  BrowserSetupStatusRow(const QString& title, Status status, QWidget* parent = nullptr,
                        const Clock* clock = nullptr, Scheduler* scheduler = nullptr);
  ~BrowserSetupStatusRow() override;

  Status status() const { return status_; }
  void setStatus(Status status);
  bool reduceMotion() const;
  void setReduceMotion(std::optional<bool> reduceMotion);
  // Whether the row redraws on its own right now.
  bool isAnimating() const { return animating_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  SymbolTextLayout layout() const;
  QBrush brush() const;
  void updateAnimation();

  QString title_;
  Status status_;
  std::optional<bool> reduceMotionOverride_;
  const Clock* clock_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler* scheduler_;
  bool animating_ = false;
  TimerId frameTimer_ = 0;
};

}  // namespace qm
