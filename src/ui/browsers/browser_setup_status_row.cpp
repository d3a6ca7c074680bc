/*
 * Paints a symbol and a title in a brush chosen by the status, and while the status is current
 * keeps repainting to move a gradient across them. The gradient's place is worked out from the
 * clock at each paint; the timer merely asks for repaints, so a late or dropped frame does not
 * slow the sweep. Status, visibility and reduced motion together decide whether the timer runs,
 * and code that changes one of them has to call updateAnimation afterwards.
 */
#include "ui/browsers/browser_setup_status_row.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

#include "platform/qt_scheduler.h"
#include "ui/appearance/appearance_state.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/controls/text_styles.h"

namespace qm {

BrowserSetupStatusRow::Status BrowserSetupStatusRow::status(std::optional<bool> safariEnabled,
                                                            SafariConnectionPhase connection) {
  // An empty optional compares unequal to true, so an unknown state is treated like a disabled
  // extension.
  if (safariEnabled != true) return Status::pending;
  switch (connection) {
    case SafariConnectionPhase::failed: return Status::pending;
    case SafariConnectionPhase::verified: return Status::complete;
    case SafariConnectionPhase::waiting:
    case SafariConnectionPhase::checking: return Status::current;
  }
  // The switch names each phase and has no default, which lets a compiler warn when a phase is
  // added; this return covers values outside the enum.
  return Status::pending;
}

QString BrowserSetupStatusRow::accessibilityValue(Status status) {
  switch (status) {
    case Status::pending: return QStringLiteral("Pending");
    case Status::current: return QStringLiteral("Checking");
    case Status::complete: return QStringLiteral("Connected");
  }
  return {};
}

double BrowserSetupStatusRow::sweepPosition(double secondsSinceReferenceDate) {
  double phase = std::fmod(secondsSinceReferenceDate, kSweepPeriod);
  // fmod keeps the sign of its first argument, so a time before the reference date gives a
  // negative phase: −0.5 becomes 1.3.
  if (phase < 0) phase += kSweepPeriod;
  // Half a period, 0.9 s, gives 0.5 × 1.5 − 0.25 = 0.5, the middle of the row. The extra quarter
  // at either end gives the band room to slide out before it starts over.
  return phase / kSweepPeriod * 1.5 - 0.25;
}

BrowserSetupStatusRow::BrowserSetupStatusRow(const QString& title, Status status, QWidget* parent,
                                             const Clock* clock, Scheduler* scheduler)
    : QWidget(parent),
      title_(title),
      status_(status),
      clock_(clock ? clock : &SystemClock::shared()),
      scheduler_(scheduler) {
  // The rest of the class uses scheduler_ alone; ownScheduler_ is there to keep the default one
  // alive.
  if (!scheduler_) {
    ownScheduler_ = std::make_unique<QtScheduler>();
    scheduler_ = ownScheduler_.get();
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleElement(this, QAccessible::StaticText);
  setAccessibleName(title);
  setAccessibleValue(this, accessibilityValue(status));
  // Reduced motion can be switched while the row is on screen, and this starts or stops the sweep
  // at that moment.
  connect(&AppearanceState::shared(), &AppearanceState::changed, this,
          &BrowserSetupStatusRow::updateAnimation);
}

BrowserSetupStatusRow::~BrowserSetupStatusRow() {
  // The repeating callback captures this, so it must not outlive the row.
  if (animating_) scheduler_->cancel(frameTimer_);
}

void BrowserSetupStatusRow::setStatus(Status status) {
  status_ = status;
  setAccessibleValue(this, accessibilityValue(status));
  // The symbol changes with the status, so the size hint may change as well.
  updateGeometry();
  updateAnimation();
  update();
}

bool BrowserSetupStatusRow::reduceMotion() const {
  return reduceMotionOverride_.value_or(AppearanceState::shared().reduceMotion());
}

void BrowserSetupStatusRow::setReduceMotion(std::optional<bool> reduceMotion) {
  reduceMotionOverride_ = reduceMotion;
  updateAnimation();
  update();
}

SymbolTextLayout BrowserSetupStatusRow::layout() const {
  QFont font = styleFont(TextStyle::body, QFont::Medium);
  QString symbol = status_ == Status::complete ? QStringLiteral("checkmark.circle.fill")
                                               : QStringLiteral("circle");
  return SymbolTextLayout{symbol, font, 20, title_, font, 8, false};
}

QBrush BrowserSetupStatusRow::brush() const {
  switch (status_) {
    case Status::pending: return Palette::secondaryText();
    case Status::complete: return Palette::success();
    case Status::current: break;
  }
  if (reduceMotion()) return Palette::link();
  double a = sweepPosition(clock_->now().secondsSinceReferenceDate());
  // Unit points (a − 0.2, 0) to (a + 0.2, 1) of the row.
  QLinearGradient gradient(QPointF((a - 0.2) * width(), 0), QPointF((a + 0.2) * width(), height()));
  gradient.setColorAt(0, Palette::link());
  // The middle stop is the bright band. Beyond its two end points a linear gradient continues in
  // its end colours, so the rest of the row stays in the link colour.
  gradient.setColorAt(0.5, Palette::primaryText());
  gradient.setColorAt(1, Palette::link());
  return gradient;
}

void BrowserSetupStatusRow::updateAnimation() {
  bool wanted = status_ == Status::current && !reduceMotion() && isVisible();
  // Acts on a change alone, so a second timer is never started over a running one. frameTimer_
  // means something only while animating_ is true.
  if (wanted == animating_) return;
  animating_ = wanted;
  if (wanted) {
    frameTimer_ = scheduler_->repeat(kFrameInterval, kFrameInterval, [this] { update(); });
  } else {
    scheduler_->cancel(frameTimer_);
  }
}

void BrowserSetupStatusRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateAnimation();
}

void BrowserSetupStatusRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateAnimation();
}

QSize BrowserSetupStatusRow::sizeHint() const { return ceiledSize(layout().size()); }

void BrowserSetupStatusRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  SymbolTextLayout row = layout();
  row.paint(painter, QPointF(0, (height() - row.size().height()) / 2), brush());
}

}  // namespace qm
