#pragma once
// The guided setup's mobile step: install the companion app (its store link copied or shared),
// pair a device inline, see the paired devices with their connection state, and switch mobile
// blocking on. The step's title and buttons belong to the setup flow that shows it. Everything
// shown is read from the companion host; the step keeps only whether it pairs inline and whether
// the link was copied. Main thread only.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "companion/companion_host.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/controls/view_building.h"

class QMenu;
class QVBoxLayout;

namespace qm {

class CompanionDeviceStatus;
class CompanionPairingView;
class GraphiteButton;
class PaletteLabel;
class SymbolTextView;
class Workspace;

// The paired devices, each with its connection state redrawn every second, and the status line
// of mobile blocking with "Enable Mobile Blocking" while it is off and would stay off.
class MobileSetupStatus : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr int kLineSpacing = 8;

  // Paused, will start after setup (armed, or switched on before setup ends), enabled, or off.
  static QString statusText(const MobileBlockingState& state);
  // "Enable Mobile Blocking" is offered while mobile blocking is off and finishing setup would
  // not switch it on.
  static bool showsEnableButton(const MobileBlockingState& state);

  // `host`, `clock` and `scheduler` must outlive the view; lines redraw every second on
  // `scheduler` from `clock`'s continuous time while the view is shown.
  MobileSetupStatus(CompanionHost& host, const Clock& clock, Scheduler& scheduler,
                    QWidget* parent = nullptr);
  ~MobileSetupStatus() override;

  // "No devices paired"; shown only without devices.
  PaletteLabel* emptyLabel() const { return empty_; }
  PaletteLabel* statusLabel() const { return status_; }
  GraphiteButton* enableButton() const { return enable_; }
  // The connection label of each device line, in the order of the host's devices.
  std::vector<CompanionDeviceStatus*> deviceStatuses() const;
  // Whether the once-a-second redraw runs.
  bool isTicking() const { return ticker_.isRunning(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();
  void rebuildLines();
  void redrawStatuses();
  void updateTicking();

  CompanionHost& host_;
  const Clock& clock_;
  PaletteLabel* empty_;
  QWidget* devices_;
  QVBoxLayout* lines_;
  PaletteLabel* status_;
  GraphiteButton* enable_;
  std::vector<Uuid> shownDevices_;
  std::vector<CompanionDeviceStatus*> statuses_;
  std::vector<QWidget*> lineWidgets_;
  ScheduledRepeat ticker_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
};

struct SetupMobileOptions {
  // The companion app's store page; the copy and share buttons are left out without one.
  std::optional<QString> appStoreAddress = {};
  // Opens the share menu's links; the desktop's workspace when null.
  const Workspace* workspace = nullptr;
};

// The configured store page of the companion app (`BundleInfo::companionAppStoreURL`).
std::optional<QString> companionAppStoreAddress();

class SetupMobileSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 16;
  static constexpr int kInstallSpacing = 12;
  static constexpr int kButtonSpacing = 8;
  static constexpr int kPairRowSpacing = 12;

  // The share menu's entries, in order.
  static constexpr const char* kCopyLinkTitle = "Copy Link";
  static constexpr const char* kOpenInBrowserTitle = "Open in Browser";
  static constexpr const char* kSendByEmailTitle = "Send by Email";
  // A mailto: link whose body is `address`, with no recipient and no subject.
  static QString emailLink(const QString& address);

  SetupMobileSection(CompanionHost& host, const Clock& clock, Scheduler& scheduler,
                     SetupMobileOptions options = {.appStoreAddress = companionAppStoreAddress()},
                     QWidget* parent = nullptr);
  ~SetupMobileSection() override;

  bool isPairing() const { return isPairing_; }
  bool didCopyLink() const { return didCopyLink_; }

  // "Pair Device": starts pairing at the host and shows the pairing view inline.
  void startPairing();
  // Cancels pairing at the host and shows the "Pair with this computer" row again; only while
  // pairing inline. Hiding the step (leaving it) does this on the next turn of the event loop.
  void endInlinePairing();
  // Puts the store address on the clipboard as plain text.
  void copyAppStoreLink();

  // Null without a store address.
  GraphiteButton* copyButton() const { return copy_; }
  GraphiteButton* shareButton() const { return share_; }
  // The share menu, made afresh; the caller owns it. Null without a store address.
  QMenu* makeShareMenu();
  GraphiteButton* pairButton() const { return pairButton_; }
  // The "Pair with this computer" row with its button.
  QWidget* pairRow() const { return pairRow_; }
  MobileSetupStatus* status() const { return status_; }
  // The inline pairing view; null while not pairing.
  CompanionPairingView* pairingView() const { return pairingView_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void redrawCopyButton();

  CompanionHost& host_;
  const Clock& clock_;
  Scheduler& scheduler_;
  SetupMobileOptions options_;
  bool isPairing_ = false;
  bool didCopyLink_ = false;
  GraphiteButton* copy_ = nullptr;
  GraphiteButton* share_ = nullptr;
  QWidget* pairRow_;
  GraphiteButton* pairButton_;
  MobileSetupStatus* status_;
  CompanionPairingView* pairingView_ = nullptr;
  QWidget* pairingArea_;
};

}  // namespace qm
