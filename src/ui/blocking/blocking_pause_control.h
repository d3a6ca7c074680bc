#pragma once
// The switch of one blocking channel: a blocking checkbox that switches the channel on, offers a
// pause once it is on, and, while a pause runs, shows the paused title with the time left and
// ends the pause when clicked. It takes all its texts and callbacks from its owner (a channel of
// the central model, or the paired devices), and keeps no blocking state of its own: the owner
// hands it new values whenever the channel changes. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "base/date.h"
#include "platform/scheduler.h"
#include "policy/blocking_pause.h"
#include "ui/controls/view_building.h"

namespace qm {

class BlockingCheckbox;
class PauseDurationPicker;
class PopoverWindow;

// A paused channel: an unchecked checkbox titled with the paused title and, for a pause until a
// moment, the time left, redrawn every second while it is shown. A click ends the pause.
class PausedBlockingButton : public QWidget {
  Q_OBJECT

 public:
  // The time left until `end` at `now`, in whole seconds rounded up and never below zero: above
  // an hour the hours rounded up in the locale's narrow unit ("2h"), else minutes and seconds
  // ("60:00", "4:05", "0:00"). `localeID` is an ICU locale id; the user's own by default.
  static std::string countdownText(Date end, Date now);
  static std::string countdownText(Date end, Date now, const std::string& localeID);
  // `title` alone for a pause until restart, else `title` · the time left.
  static QString titleText(const QString& title, const ActiveBlockingPause& pause, Date now);

  // Redraws on `scheduler` by `clock`, both of which must outlive it.
  PausedBlockingButton(const QString& title, ActiveBlockingPause pause, const QString& resumeTitle,
                       std::function<void()> resume, const Clock& clock, Scheduler& scheduler,
                       QWidget* parent = nullptr);
  ~PausedBlockingButton() override;

  void setPause(ActiveBlockingPause pause);
  const ActiveBlockingPause& pause() const { return pause_; }
  BlockingCheckbox* checkbox() const { return checkbox_; }
  // Whether the once-a-second redraw runs.
  bool isTicking() const { return ticker_.isRunning(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void redraw();
  void updateTicking();

  QString title_;
  ActiveBlockingPause pause_;
  const Clock& clock_;
  Scheduler& scheduler_;
  BlockingCheckbox* checkbox_;
  ScheduledRepeat ticker_;
};

class BlockingPauseControl : public QWidget {
  Q_OBJECT

 public:
  struct Texts {
    QString title;        // of the checkbox: "Block Websites"
    QString pauseTitle;   // heading of the duration picker: "Pause Website Blocking"
    QString pausedTitle;  // while paused: "Sites paused"
    QString resumeTitle;  // what a click on the paused button does: "Resume website blocking now"
  };

  // What the control shows: the paused button while a pause runs (whether or not the channel is
  // on), else the checkbox, checked while the channel is on; a click on a checked box offers a
  // pause, one on an unchecked box switches the channel on. A click never switches it off.
  struct Content {
    enum class Kind { paused, checkbox };
    enum class Click { choosePause, resume };
    Kind kind;
    bool isOn;
    QString hint;  // tooltip and accessibility hint of the checkbox
    Click click;

    friend bool operator==(const Content&, const Content&) = default;
  };
  static Content content(bool isEnabled, const std::optional<ActiveBlockingPause>& pause,
                         const Texts& texts);

  BlockingPauseControl(Texts texts, bool isEnabled, std::optional<ActiveBlockingPause> pause,
                       std::function<void()> resume,
                       std::function<void(BlockingPauseOption)> pauseFor, const Clock& clock,
                       Scheduler& scheduler, QWidget* parent = nullptr);

  // New values from the owner; an open duration picker stays open.
  void setState(bool isEnabled, std::optional<ActiveBlockingPause> pause);
  bool isEnabledState() const { return isEnabled_; }
  const std::optional<ActiveBlockingPause>& pause() const { return pause_; }

  // View state: whether the duration picker is open.
  bool choosingDuration() const;
  void setChoosingDuration(bool choosing);

  // What is shown now; exactly one of the two is visible.
  BlockingCheckbox* checkbox() const { return checkbox_; }
  PausedBlockingButton* pausedButton() const { return paused_; }
  // The open picker, else null.
  PauseDurationPicker* picker() const;

 private:
  void redraw();
  void click();

  Texts texts_;
  bool isEnabled_;
  std::optional<ActiveBlockingPause> pause_;
  std::function<void()> resume_;
  std::function<void(BlockingPauseOption)> pauseFor_;
  const Clock& clock_;
  Scheduler& scheduler_;
  BlockingCheckbox* checkbox_;
  PausedBlockingButton* paused_ = nullptr;
  QPointer<PopoverWindow> popover_;
};

}  // namespace qm
