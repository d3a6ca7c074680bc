/*
 * Shows the companion devices the host lists and passes the choices made here on to the host. The
 * host holds the state: `follow` reads it, redraws the rows and the Bluetooth message, and is run
 * again through `redraw_` when what it tracks changes. Rows act by device id, so a rename or
 * removal of a device that has left the list ends at the lookup. The pairing and test sheets each
 * stand for something running at the host, which is ended when the sheet finishes.
 */
#include "ui/settings/companion_devices_settings.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls/alert_width.h"
#include "ui/companion/companion_device_row.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette_label.h"

namespace qm {

QString CompanionDevicesSettings::removalMessage(const std::string& name) {
  return QStringLiteral("Disconnect ") + QString::fromStdString(name) +
         QStringLiteral(" from this computer?");
}

CompanionDevicesSettings::CompanionDevicesSettings(CompanionHost& host, const Clock& clock,
                                                   Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      host_(host),
      clock_(clock),
      scheduler_(scheduler),
      redraw_(this, [this] { follow(); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  mobileBlocking_ = new MobileBlockingControl(host_, clock_, scheduler_, this);
  column->addWidget(mobileBlocking_);
  explanation_ = wrappingLabel(qText(kExplanation), TextStyle::body, Palette::secondaryText);
  column->addWidget(explanation_);
  bluetoothProblem_ = wrappingLabel({}, TextStyle::callout, Palette::warning);
  column->addWidget(bluetoothProblem_);
  addDevice_ = new GraphiteButton(qText(kAddDeviceTitle), false, this);
  addDevice_->setSymbol(QStringLiteral("plus"));
  connect(addDevice_, &QAbstractButton::clicked, this, &CompanionDevicesSettings::addDevice);
  column->addWidget(addDevice_, 0, Qt::AlignLeft);

  divider_ = new GraphiteDivider(this);
  column->addWidget(divider_);
  list_ = new QWidget(this);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  column->addWidget(list_);
  column->addStretch(1);
  // Comes last, since it writes to the label, divider and list made above.
  follow();
}

CompanionDevicesSettings::~CompanionDevicesSettings() {
  // Sheets still open go away with the section and end what they started at the host.
  for (QDialog* sheet : {static_cast<QDialog*>(pairingSheet_.data()),
                         static_cast<QDialog*>(testSheet_.data())}) {
    // Rejecting emits finished, and the handlers given to `present` then cancel the pairing or end
    // the test. This has to happen in the destructor's body, while the members they use still
    // exist; sheets deleted later as mere children would end nothing at the host.
    if (sheet) sheet->reject();
  }
}

void CompanionDevicesSettings::addDevice() {
  // Asked of the host on every click, even with a sheet already up; that sheet is kept and no
  // second one opens.
  host_.startPairing();
  if (pairingSheet_) return;
  pairingSheet_ = new CompanionPairingSheet(host_, clock_, scheduler_, this);
  present(pairingSheet_, [this] {
    pairingSheet_ = nullptr;
    host_.cancelPairing();
  });
}

void CompanionDevicesSettings::testBlocking(const Uuid& device) {
  // The outcome is read back from `host_.test()`, so this call has to come before the check.
  host_.startTest(device);
  // A refused test opens no sheet.
  if (!host_.test() || testSheet_) return;
  testSheet_ = new CompanionTestSheet(host_, this);
  present(testSheet_, [this] {
    testSheet_ = nullptr;
    host_.endTest();
  });
}

void CompanionDevicesSettings::present(QDialog* sheet, std::function<void()> gone) {
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  // finished fires for accepting and rejecting alike, so `gone` is the one place for ending
  // things. The sheet deletes itself on closing, so the handlers also drop their pointer to it.
  connect(sheet, &QDialog::finished, this, std::move(gone));
  sheet->open();
}

void CompanionDevicesSettings::rename(const Uuid& device) {
  auto listed = listedDevice(device);
  if (!listed) return;
  // The old sheet must go before `renaming_` is set: it is still `renameSheet_`, so its finished
  // handler clears `renaming_`, and in the other order it would wipe the new device.
  if (renameSheet_) renameSheet_->reject();
  renaming_ = listed;
  const Uuid id = listed->id;
  auto* sheet = new RenameCompanionDeviceSheet(
      QString::fromStdString(listed->name),
      [this, id](const QString& name) { return host_.rename(id, name.toStdString()); }, this);
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (renameSheet_ == sheet) renaming_.reset();
  });
  renameSheet_ = sheet;
  sheet->open();
}

void CompanionDevicesSettings::confirmRemoval(const Uuid& device) {
  auto listed = listedDevice(device);
  if (!listed) return;
  if (QMessageBox* previous = alert_) {
    // Unlike the old rename sheet, the old alert is disowned before it closes, so its finished
    // handler matches nothing and leaves `removing_` alone.
    alert_ = nullptr;
    previous->close();
  }
  removing_ = listed;
  auto* alert = new QMessageBox(this);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::NoIcon);
  alert->setWindowTitle(qText(kRemovalTitle));
  alert->setText(qText(kRemovalTitle));
  alert->setInformativeText(removalMessage(listed->name));
  fitAlertToTitle(*alert);
  // The name is the device's own: never read as markup.
  if (auto* message = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    // Qt makes this label inside setInformativeText, so the lookup has to follow that call. Under
    // the default automatic format, a name containing bold tags would appear in bold and not
    // letter for letter.
    message->setTextFormat(Qt::PlainText);
  }
  QPushButton* cancel = alert->addButton(qText(kCancelTitle), QMessageBox::RejectRole);
  QPushButton* remove = alert->addButton(qText(kRemoveTitle), QMessageBox::DestructiveRole);
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  const Uuid id = listed->id;
  // Tied to this button's click and not to finished, which Cancel and Escape also cause.
  connect(remove, &QAbstractButton::clicked, this, [this, id] { host_.remove(id); });
  connect(alert, &QMessageBox::finished, this, [this, alert] {
    if (alert_ == alert) {
      alert_ = nullptr;
      removing_.reset();
    }
  });
  alert_ = alert;
  alert->open();
}

std::vector<CompanionDeviceRow*> CompanionDevicesSettings::rows() const {
  std::vector<CompanionDeviceRow*> shown;
  for (int i = 0; i < listLayout_->count(); ++i) {
    if (auto* row = qobject_cast<CompanionDeviceRow*>(listLayout_->itemAt(i)->widget())) {
      shown.push_back(row);
    }
  }
  return shown;
}

// Returns a copy, so the caller's device stays as it was while the host's list changes under an
// open sheet or alert.
std::optional<CompanionHost::Device> CompanionDevicesSettings::listedDevice(
    const Uuid& device) const {
  for (const auto& listed : host_.devices()) {
    if (listed.id == device) return listed;
  }
  return std::nullopt;
}

void CompanionDevicesSettings::follow() {
  // The first function drops what it reads: the reads themselves tell the tracker what to watch.
  // Host state newly shown by this section belongs here too, or a change in it may bring no
  // redraw.
  tracker_.track(
      [this] {
        host_.devices();
        host_.isSetupComplete();
        host_.bluetooth();
        return 0;
      },
      [this] { redraw_.request(); });
  refreshRows();
  const std::optional<QString> problem = CompanionPairingView::bluetoothProblem(host_.bluetooth());
  bluetoothProblem_->setText(problem.value_or(QString()));
  bluetoothProblem_->setVisible(problem.has_value());
}

void CompanionDevicesSettings::refreshRows() {
  const std::vector<CompanionHost::Device>& devices = host_.devices();
  const bool isSetupComplete = host_.isSetupComplete();
  reconcileRows(
      *listLayout_, rows_, devices, [](const CompanionHost::Device& device) { return device.id; },
      [this, isSetupComplete](const CompanionHost::Device& device) {
        const Uuid id = device.id;
        CompanionDeviceRow::Binding binding{
            [this, id] {
              auto listed = listedDevice(id);
              // A device that is no longer listed reads as switched off.
              return listed && listed->isBlockingEnabled;
            },
            [this, id](bool enabled) { host_.setBlockingEnabled(enabled, id); }};
        CompanionDeviceRow::Actions actions{[this, id] { testBlocking(id); },
                                            [this, id] { rename(id); },
                                            [this, id] { confirmRemoval(id); }};
        return new CompanionDeviceRow(device, isSetupComplete, std::move(binding),
                                      std::move(actions), clock_, scheduler_, list_);
      },
      [isSetupComplete](CompanionDeviceRow& row, const CompanionHost::Device& device) {
        // The setup flag comes from the host and not from the device, so existing rows are given
        // it again on each pass; otherwise they would keep the value they were made with.
        row.setDevice(device, isSetupComplete);
      });
  divider_->setVisible(!devices.empty());
  list_->setVisible(!devices.empty());
}

}  // namespace qm
