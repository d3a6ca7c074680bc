#pragma once
// Adding a phone or tablet: the live pairing invitation as a QR code with a countdown, the
// confirmation of the device that answered it, the wait for that device, and the outcome (added,
// expired, or why Bluetooth cannot be used).
//
// The view keeps no pairing state: every second (a repeat on the injected scheduler) and at once
// on every change of the host's observed properties it derives a `Phase` from the host and draws
// it. Its only state is the device name being typed. It never starts or cancels pairing: the
// presenter calls `CompanionHost::startPairing()` before showing it and
// `CompanionHost::cancelPairing()` when it goes away.
//
// Two modes. Sheet mode is the content of `CompanionPairingSheet`, the "Add Device" dialog; its
// close controls dismiss the dialog, whose `finished` signal tells the presenter. Inline mode sits
// in the mobile setup step; its close controls call the action given at construction.
//
// The invitation text holds the pairing secret: it is drawn only as the QR code, never logged,
// never offered for copying. Device names come from the devices and are shown as plain text.
// Main thread only.

#include <QDialog>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/date.h"
#include "base/uuid.h"
#include "companion/companion_host.h"
#include "platform/observable.h"
#include "platform/peripheral_manager.h"
#include "platform/scheduler.h"
#include "ui/controls/view_building.h"

class QLineEdit;
class QVBoxLayout;

namespace qm {

class GraphiteButton;
class PaletteLabel;
class UsagePageIndicator;

class CompanionPairingView : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { sheet, inlined };

  // What the view shows, derived from the host for one moment.
  struct Phase {
    enum class Kind {
      approval,     // a device answered the live invitation and waits for the user
      expired,      // the invitation ran out
      unavailable,  // Bluetooth cannot be used; `text` says why
      code,         // the QR code of `text` is live for `remaining` seconds
      waiting,      // the user approved a device that has not finished yet
      added         // nothing is pending
    };
    Kind kind = Kind::added;
    std::optional<CompanionHost::Approval> approval;  // approval
    bool waitingForDevice = false;  // expired: it ran out after the user approved a device
    std::string text;               // unavailable: the reason; code: the invitation text
    std::int64_t remaining = 0;     // code: the seconds left, rounded up to a whole second

    friend bool operator==(const Phase&, const Phase&) = default;
  };

  // The texts of Bluetooth that cannot be used.
  static const QString kBluetoothOffText;
  static const QString kBluetoothUnauthorizedText;
  static const QString kBluetoothUnsupportedText;

  // Why Bluetooth cannot be used in `state`: off, not allowed, or none that can serve a device
  // (no Bluetooth service, no adapter for Bluetooth LE, or our objects not on the bus); absent
  // while it can be used or is not known yet. The devices page shows the same text.
  static std::optional<QString> bluetoothProblem(PeripheralManagerState state);

  // The derivation for the moment `at`; the first rule that applies wins: a pending approval
  // with an invitation (expired once the invitation is); an approved device with an invitation
  // (waiting, or expired with `waitingForDevice`); a Bluetooth problem; no invitation (added);
  // the code while time is left, else expired.
  static Phase phase(const std::optional<CompanionHost::Approval>& approval,
                     const std::optional<CompanionProtocol::Invitation>& invite,
                     const std::optional<Uuid>& approvedDevice, PeripheralManagerState bluetooth,
                     Date at);
  // The same over the host's properties.
  static Phase phase(const CompanionHost& host, Date at);

  // "Expires in m:ss".
  static QString countdownText(std::int64_t remaining);

  // The QR code of `text` as the view shows it: one module per pixel scaled without smoothing to
  // `side` pixels square, inside a white margin of `kQRMargin` on every edge. A null image when
  // the text cannot be encoded.
  static constexpr int kSheetQRSide = 208;
  static constexpr int kInlineQRSide = 168;
  static constexpr int kQRMargin = 10;
  static QImage qrImage(const std::string& text, int side);

  // The buttons of a phase: the phase button's title (empty for none), whether it is the default
  // action (Return) and whether the cancel control shows.
  struct Buttons {
    QString phaseButton;
    bool phaseButtonIsDefault = false;
    bool showsCancel = true;

    friend bool operator==(const Buttons&, const Buttons&) = default;
  };
  static Buttons buttons(Phase::Kind kind, Mode mode);

  // Sheet mode: `close` dismisses the sheet. Inline mode: `close` is the setup step's action.
  // `host`, `clock` and `scheduler` must outlive the view.
  CompanionPairingView(CompanionHost& host, Mode mode, std::function<void()> close,
                       const Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
  ~CompanionPairingView() override;

  Mode mode() const { return mode_; }
  // The phase drawn now.
  const Phase& shownPhase() const { return shown_; }
  // View state: the name the user confirms for the new device.
  const QString& deviceName() const { return deviceName_; }
  void setDeviceName(const QString& name);

  // "Confirm Device": approves the pending device under the trimmed name; nothing while it is
  // blank.
  void confirmDevice();
  // What the close controls do.
  void close();
  // The button Return runs in sheet mode, when one is shown and enabled; else null.
  GraphiteButton* defaultButton() const;
  // Whether the once-a-second redraw runs (only while the view is shown).
  bool isTicking() const { return ticker_.isRunning(); }

 signals:
  // The view was built anew for another phase; its size may have changed.
  void rebuilt();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void redraw();
  void rebuild();
  void addPhaseContent();
  // The QR code at `side` (left out when the text cannot be encoded) and its countdown.
  void addCode(QVBoxLayout& column, int side);
  void updateTicking();

  CompanionHost& host_;
  Mode mode_;
  std::function<void()> close_;
  const Clock& clock_;
  QVBoxLayout* layout_;
  Phase shown_;
  bool built_ = false;
  QString deviceName_;
  QLineEdit* nameField_ = nullptr;
  GraphiteButton* confirmButton_ = nullptr;
  GraphiteButton* defaultButton_ = nullptr;
  UsagePageIndicator* countdown_ = nullptr;
  PaletteLabel* errorLabel_ = nullptr;
  ScheduledRepeat ticker_;
  ObservationTracker tracker_;
};

// The "Add Device" dialog: the pairing view in sheet mode, 390 wide. Escape runs Cancel, Return
// the default button. Every close control rejects the dialog; the presenter cancels pairing on
// `finished`.
class CompanionPairingSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 390;

  CompanionPairingSheet(CompanionHost& host, const Clock& clock, Scheduler& scheduler,
                        QWidget* parent = nullptr);

  CompanionPairingView* view() const { return view_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CompanionPairingView* view_;
};

}  // namespace qm
