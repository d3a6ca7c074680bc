#pragma once
// The switch of mobile blocking: a blocking checkbox "Block on iPhone & iPad" that switches the
// paired devices' blocking on, offers a pause once it is on and ends a running pause, with a
// one-line caption under it. It takes one of two equal columns. Everything it shows is read from
// the companion host, and it redraws whenever the host's switch, pause or setup state changes.
// It never switches mobile blocking off: the user pauses it instead. Main thread only.

#include <QString>
#include <QWidget>

#include <optional>

#include "companion/companion_host.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "policy/blocking_pause.h"
#include "ui/blocking/blocking_pause_control.h"
#include "ui/controls/view_building.h"

namespace qm {

class PaletteLabel;
class SettingsBlockingColumns;

// What the mobile views decide their texts and buttons from, read off the host.
struct MobileBlockingState {
  bool isPaused = false;  // any pause is present, also one whose end has passed
  bool automatic = false;
  bool isSetupComplete = false;
  bool shouldEnableAutomaticOnSetup = false;

  static MobileBlockingState of(const CompanionHost& host);

  friend bool operator==(const MobileBlockingState&, const MobileBlockingState&) = default;
};

// Switches mobile blocking on and ends a pause.
void enableMobileBlocking(CompanionHost& host);
// Pauses mobile blocking with the pause `option` starts at `now` in the local calendar (none when
// the option gives none).
void pauseMobileBlocking(CompanionHost& host, const BlockingPauseOption& option, Date now);

class MobileBlockingControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 6;

  // "Block on iPhone & iPad", "Pause Mobile Blocking", "Devices paused", "Resume mobile blocking
  // now".
  static BlockingPauseControl::Texts texts();
  // The caption: paused, will start after setup, available while agents work, or off.
  static QString statusText(const MobileBlockingState& state);

  // Follows `host`; `host`, `clock` and `scheduler` must outlive the control. The countdown of a
  // timed pause redraws on `scheduler`, and pauses start at `clock`'s time.
  MobileBlockingControl(CompanionHost& host, const Clock& clock, Scheduler& scheduler,
                        QWidget* parent = nullptr);

  BlockingPauseControl* pauseControl() const { return pauseControl_; }
  PaletteLabel* statusLabel() const { return status_; }
  SettingsBlockingColumns* columns() const { return columns_; }

 private:
  void follow();

  CompanionHost& host_;
  const Clock& clock_;
  BlockingPauseControl* pauseControl_;
  PaletteLabel* status_;
  SettingsBlockingColumns* columns_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
};

}  // namespace qm
