#pragma once
// The devices section of the Settings window: the mobile blocking switch, a short explanation,
// "Add Device", and one row per paired device. "Add Device" opens the pairing sheet, a row's
// "Test Blocking" the blocking test sheet, "Rename…" the rename sheet and the remove button a
// confirmation. Every change goes through an operation of the companion host and every value is
// read from it; the section keeps only which sheet or alert is open. Closing the pairing sheet
// always cancels pairing, and closing the test sheet always ends the test. Main thread only.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_host.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/controls/view_building.h"

class QVBoxLayout;

namespace qm {

class CompanionDeviceRow;
class GraphiteButton;
class GraphiteDivider;
class MobileBlockingControl;
class PaletteLabel;
class RenameCompanionDeviceSheet;

class CompanionDevicesSettings : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr std::string_view kExplanation =
      "Block selected apps on your iPhone and iPad while they’re connected to this computer.";
  static constexpr std::string_view kAddDeviceTitle = "Add Device";
  static constexpr std::string_view kRemovalTitle = "Remove Device?";
  static constexpr std::string_view kCancelTitle = "Cancel";
  static constexpr std::string_view kRemoveTitle = "Remove";

  // "Disconnect <name> from this computer?", the name as plain text.
  static QString removalMessage(const std::string& name);

  // Follows `host`; `host`, `clock` and `scheduler` must outlive the section.
  CompanionDevicesSettings(CompanionHost& host, const Clock& clock, Scheduler& scheduler,
                           QWidget* parent = nullptr);
  ~CompanionDevicesSettings() override;

  // ---- The section's actions.
  // "Add Device": starts pairing and opens the pairing sheet.
  void addDevice();
  // Starts a test of `device`; the test sheet opens only when the host now runs a test.
  void testBlocking(const Uuid& device);
  // Opens the rename sheet for the listed device.
  void rename(const Uuid& device);
  // Asks whether to remove the listed device; "Remove" removes it at the host.
  void confirmRemoval(const Uuid& device);

  // ---- View state.
  bool isPairing() const { return pairingSheet_ != nullptr; }
  bool isTesting() const { return testSheet_ != nullptr; }
  const std::optional<CompanionHost::Device>& removing() const { return removing_; }
  const std::optional<CompanionHost::Device>& renaming() const { return renaming_; }

  MobileBlockingControl* mobileBlockingControl() const { return mobileBlocking_; }
  PaletteLabel* explanation() const { return explanation_; }
  // Why Bluetooth cannot be used, as the pairing view says it; hidden while it can be or while
  // it is not known yet.
  PaletteLabel* bluetoothProblem() const { return bluetoothProblem_; }
  GraphiteButton* addDeviceButton() const { return addDevice_; }
  GraphiteDivider* divider() const { return divider_; }
  // The rows in the order shown.
  std::vector<CompanionDeviceRow*> rows() const;
  // The open sheets and alert; null while closed.
  CompanionPairingSheet* pairingSheet() const { return pairingSheet_; }
  CompanionTestSheet* testSheet() const { return testSheet_; }
  RenameCompanionDeviceSheet* renameSheet() const { return renameSheet_; }
  QMessageBox* removalAlert() const { return alert_; }

 private:
  void follow();
  // Brings the rows in line with the host's devices.
  void refreshRows();
  std::optional<CompanionHost::Device> listedDevice(const Uuid& device) const;
  // Shows `sheet` window-modal; when it goes away, however that happens, `gone` runs.
  void present(QDialog* sheet, std::function<void()> gone);

  CompanionHost& host_;
  const Clock& clock_;
  Scheduler& scheduler_;
  MobileBlockingControl* mobileBlocking_;
  PaletteLabel* explanation_;
  PaletteLabel* bluetoothProblem_;
  GraphiteButton* addDevice_;
  GraphiteDivider* divider_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  std::map<Uuid, CompanionDeviceRow*> rows_;
  std::optional<CompanionHost::Device> removing_;
  std::optional<CompanionHost::Device> renaming_;
  QPointer<CompanionPairingSheet> pairingSheet_;
  QPointer<CompanionTestSheet> testSheet_;
  QPointer<RenameCompanionDeviceSheet> renameSheet_;
  QPointer<QMessageBox> alert_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
};

}  // namespace qm
