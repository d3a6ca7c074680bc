/*
 * Shows one blocking channel as either a checkbox or a paused button and swaps the two as new
 * state arrives. The owner's values come in through setState, redraw turns them into a Content,
 * and click asks the same content function again, so clicking follows the same rules as drawing. A
 * click does not alter the stored state: it opens the duration picker or calls the owner's
 * callback, and the look changes once the owner sets new values. The picker sits in a popover held
 * by a QPointer, and that pointer being null or not is the whole record of whether the picker is
 * open.
 */
#include "ui/blocking/blocking_pause_control.h"

#include <QVBoxLayout>

#include <cstdint>

#include "base/unit_format.h"
#include "base/user_locale.h"
#include "ui/blocking/blocking_checkbox.h"
#include "ui/blocking/pause_duration_picker.h"
#include "ui/controls/popover_window.h"

namespace qm {

namespace {

constexpr std::int64_t kSecondsPerHour = 3600;

QString hintToChoosePause() { return QStringLiteral("Choose a pause duration"); }
QString hintToEnable() { return QStringLiteral("Enable blocking"); }

// Giving the owner to the layout's constructor installs it as that widget's layout, which is how
// redraw can later reach it through layout().
QVBoxLayout* bareColumn(QWidget* owner) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

}  // namespace

// --- Paused button -------------------------------------------------------------------------------

std::string PausedBlockingButton::countdownText(Date end, Date now) {
  return countdownText(end, now, userLocaleID());
}

std::string PausedBlockingButton::countdownText(Date end, Date now, const std::string& localeID) {
  const std::int64_t seconds = wholeSecondsUntil(end, now);
  // Strictly more than an hour, so exactly 3600 s falls through and reads as sixty minutes. 3601 s
  // is the first value shown in hours: (3601 + 3599) / 3600 = 2.
  if (seconds > kSecondsPerHour) {
    const std::int64_t hours = (seconds + kSecondsPerHour - 1) / kSecondsPerHour;
    return formatDurationUnits(hours * kSecondsPerHour, {{DurationUnit::hours}, std::nullopt},
                               localeID);
  }
  return minutesSecondsText(seconds);
}

QString PausedBlockingButton::titleText(const QString& title, const ActiveBlockingPause& pause,
                                        Date now) {
  if (!pause.endDate()) return title;
  return title + QStringLiteral(" · ") +
         QString::fromStdString(countdownText(*pause.endDate(), now));
}

PausedBlockingButton::PausedBlockingButton(const QString& title, ActiveBlockingPause pause,
                                           const QString& resumeTitle,
                                           std::function<void()> resume, const Clock& clock,
                                           Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      title_(title),
      pause_(pause),
      clock_(clock),
      scheduler_(scheduler),
      ticker_(scheduler, 1, [this] { redraw(); }) {
  checkbox_ = new BlockingCheckbox(title, false, resumeTitle, std::move(resume), this);
  bareColumn(this)->addWidget(checkbox_);
  setSizePolicy(checkbox_->sizePolicy());
  // Ticking does not start here, since a widget under construction is not visible yet; showEvent
  // starts it.
  redraw();
}

PausedBlockingButton::~PausedBlockingButton() = default;

void PausedBlockingButton::setPause(ActiveBlockingPause pause) {
  pause_ = pause;
  redraw();
  // The new pause may have gained or lost its end date, so the ticker is judged again: going from
  // a timed pause to one until restart stops it.
  updateTicking();
}

void PausedBlockingButton::redraw() { checkbox_->setTitle(titleText(title_, pause_, clock_.now())); }

void PausedBlockingButton::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // No ticks ran while the button was hidden, so the title may be long out of date and is
  // corrected before the first new tick.
  redraw();
  updateTicking();
}

void PausedBlockingButton::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Qt has already cleared the visible flag when it sends the hide event, so isVisible() is false
  // here and the ticker stops.
  updateTicking();
}

void PausedBlockingButton::updateTicking() {
  // The countdown runs only while it can be seen; a pause until restart has none.
  ticker_.setRunning(isVisible() && pause_.endDate().has_value());
}

// --- Pause control -------------------------------------------------------------------------------

BlockingPauseControl::Content BlockingPauseControl::content(
    bool isEnabled, const std::optional<ActiveBlockingPause>& pause, const Texts& texts) {
  if (pause) return {Content::Kind::paused, false, texts.resumeTitle, Content::Click::resume};
  if (isEnabled) {
    return {Content::Kind::checkbox, true, hintToChoosePause(), Content::Click::choosePause};
  }
  // The same callback serves an unchecked box and a paused button, so the owner has to take it
  // both as switching the channel on and as ending a pause.
  return {Content::Kind::checkbox, false, hintToEnable(), Content::Click::resume};
}

BlockingPauseControl::BlockingPauseControl(Texts texts, bool isEnabled,
                                           std::optional<ActiveBlockingPause> pause,
                                           std::function<void()> resume,
                                           std::function<void(BlockingPauseOption)> pauseFor,
                                           const Clock& clock, Scheduler& scheduler,
                                           QWidget* parent)
    : QWidget(parent),
      texts_(std::move(texts)),
      isEnabled_(isEnabled),
      pause_(pause),
      resume_(std::move(resume)),
      pauseFor_(std::move(pauseFor)),
      clock_(clock),
      scheduler_(scheduler) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  checkbox_ = new BlockingCheckbox(texts_.title, false, QString(), [this] { click(); }, this);
  bareColumn(this)->addWidget(checkbox_);
  // The checkbox was made with a placeholder state and no hint; this fills in both, or swaps in
  // the paused button.
  redraw();
}

void BlockingPauseControl::setState(bool isEnabled, std::optional<ActiveBlockingPause> pause) {
  isEnabled_ = isEnabled;
  pause_ = pause;
  redraw();
}

void BlockingPauseControl::redraw() {
  Content shown = content(isEnabled_, pause_, texts_);
  // The paused kind is returned only when pause_ holds a value, which is what makes the
  // dereferences below valid.
  if (shown.kind == Content::Kind::paused) {
    // The checkbox the picker hangs from is gone, and the picker with it.
    setChoosingDuration(false);
    if (!paused_) {
      paused_ = new PausedBlockingButton(texts_.pausedTitle, *pause_, texts_.resumeTitle,
                                         [this] { click(); }, clock_, scheduler_, this);
      layout()->addWidget(paused_);
    } else {
      paused_->setPause(*pause_);
    }
    checkbox_->hide();
    paused_->show();
    return;
  }
  if (paused_) {
    // Possibly inside the paused button's own click, which ended the pause.
    paused_->hide();
    // Deletion waits for the event loop, so a click handler still on the stack returns into a live
    // button. Clearing the pointer now makes the next pause build a new one.
    paused_->deleteLater();
    paused_ = nullptr;
  }
  checkbox_->setOn(shown.isOn);
  checkbox_->setHint(shown.hint);
  checkbox_->show();
}

void BlockingPauseControl::click() {
  Content shown = content(isEnabled_, pause_, texts_);
  if (shown.click == Content::Click::choosePause) {
    setChoosingDuration(true);
  } else if (resume_) {
    resume_();
  }
}

bool BlockingPauseControl::choosingDuration() const { return !popover_.isNull(); }

void BlockingPauseControl::setChoosingDuration(bool choosing) {
  // Makes repeated calls harmless: closing a closed picker does nothing, and opening an open one
  // does not stack a second popover.
  if (choosing == choosingDuration()) return;
  if (!choosing) {
    QPointer<PopoverWindow> popover = popover_;
    // Cleared before dismiss, so the dismissed handler below no longer matches this window and
    // does not start a second close.
    popover_ = nullptr;
    if (popover) {
      popover->dismiss();
      popover->deleteLater();
    }
    return;
  }
  auto* picker = new PauseDurationPicker(
      texts_.pauseTitle, [this](std::optional<BlockingPauseOption> option) {
        // Closes before reporting, so an owner that calls setState from pauseFor_ finds the picker
        // already gone. An empty option means Cancel and reports nothing.
        setChoosingDuration(false);
        if (option && pauseFor_) pauseFor_(*option);
      });
  auto* popover = new PopoverWindow(checkbox_, picker, this);
  popover_ = popover;
  // Closed any other way (a click outside, Escape, another application), the choice is over.
  connect(popover, &PopoverWindow::dismissed, this, [this, popover] {
    // A late signal from an earlier popover must not close a newer one, so only the current window
    // counts.
    if (popover_ == popover) setChoosingDuration(false);
  });
  popover->present();
}

PauseDurationPicker* BlockingPauseControl::picker() const {
  // The cast holds because setChoosingDuration is the only place that stores a window in popover_,
  // and it builds that window around a PauseDurationPicker.
  return popover_ ? static_cast<PauseDurationPicker*>(popover_->content()) : nullptr;
}

}  // namespace qm
