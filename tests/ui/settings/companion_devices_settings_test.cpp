// The devices section over a real companion host on the fakes: its rows, the sheets it opens and
// what they do at the host.

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "ui/companion/companion_device_row.h"
#include "ui/companion/companion_device_status.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/companion/companion_view_test.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/settings/app_rules_editor.h"
#include "ui/settings/companion_devices_settings.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using Status = CompanionHost::ConnectionStatus;
using test::kPhone;
using test::showOffscreen;
using test::showsText;

// Tests first prepare a host with startHost() or makeHost(), then build the section with show().
// The host reports its changes through the event loop, so tests that change it after show() run
// processEvents() before they read the rows again. Without that they would see the former state.
class CompanionDevicesSettingsTest : public test::CompanionViewTest {
 protected:
  void TearDown() override {
    menu.reset();  // a child of its row
    // The section was built on the host, the clock and the scheduler, so it has to go before the
    // base class tears those down.
    section.reset();
    CompanionViewTest::TearDown();
  }

  // Dereferences the host, so one must exist by now. The section is kept in the fixture and the
  // returned reference is valid until the next call or the teardown.
  CompanionDevicesSettings& show() {
    section = std::make_unique<CompanionDevicesSettings>(*host, clock(), scheduler);
    showOffscreen(*section, QSize(640, 400));
    return *section;
  }
  CompanionDeviceRow& onlyRow() {
    auto rows = section->rows();
    EXPECT_EQ(rows.size(), 1u);
    // A function that returns a reference cannot use ASSERT, which returns nothing. The throw ends
    // the test before front() is called on an empty list.
    if (rows.empty()) throw std::logic_error("no row");
    return *rows.front();
  }
  // The phone links and acknowledges: connected, and it can take a test.
  void linkPhone() { link(kPhone, CompanionProtocol::Status::allowed); }
  QList<QAction*> menuOf(CompanionDeviceRow& row) {
    // Replaces the menu of the call before, which deletes its actions. Don't use a list from an
    // earlier call after this one.
    menu.reset(row.makeContextMenu());
    return menu->actions();
  }

  std::unique_ptr<CompanionDevicesSettings> section;
  std::unique_ptr<QMenu> menu;
};

TEST_F(CompanionDevicesSettingsTest, WithoutDevicesNoDividerAndNoRows) {
  // No device is stored or linked, so the section has just its fixed parts: the control, the
  // explanation and the button for adding a device.
  host = makeHost();
  CompanionDevicesSettings& view = show();
  EXPECT_TRUE(view.rows().empty());
  EXPECT_FALSE(view.divider()->isVisibleTo(&view));
  EXPECT_TRUE(view.mobileBlockingControl()->isVisibleTo(&view));
  EXPECT_TRUE(showsText(view, QStringLiteral("Block selected apps on your iPhone and iPad while "
                                             "they’re connected to this computer.")));
  ASSERT_TRUE(view.addDeviceButton()->isVisibleTo(&view));
  EXPECT_TRUE(view.addDeviceButton()->isEnabled());
  EXPECT_EQ(view.addDeviceButton()->symbol(), "plus");
}

TEST_F(CompanionDevicesSettingsTest, BluetoothThatCannotBeUsedIsSaidUnderTheExplanation) {
  startHost();
  CompanionDevicesSettings& view = show();
  EXPECT_FALSE(view.bluetoothProblem()->isVisibleTo(&view));  // powered on
  for (PeripheralManagerState state :
       {PeripheralManagerState::unsupported, PeripheralManagerState::poweredOff,
        PeripheralManagerState::unauthorized}) {
    manager().reportState(state);
    // The state reaches the section through the event loop, so the label is read only after this.
    QCoreApplication::processEvents();
    const std::optional<QString> problem = CompanionPairingView::bluetoothProblem(state);
    // The expected words come from the pairing view, which ties both places to the same text for a
    // state. An empty result would make the comparison below dereference nothing.
    ASSERT_TRUE(problem);
    EXPECT_TRUE(view.bluetoothProblem()->isVisibleTo(&view));
    EXPECT_EQ(view.bluetoothProblem()->text(), *problem);
    EXPECT_TRUE(view.addDeviceButton()->isEnabled()) << "the pairing sheet says it too";
  }
  manager().reportState(PeripheralManagerState::poweredOn);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.bluetoothProblem()->isVisibleTo(&view));
}

TEST_F(CompanionDevicesSettingsTest, AConnectedDeviceShowsItsNameStateAndATestButton) {
  startHost();
  // Linked before the section is built, so the first drawing already has the connected state and
  // no events need to run.
  linkPhone();
  CompanionDevicesSettings& view = show();
  EXPECT_TRUE(view.divider()->isVisibleTo(&view));
  CompanionDeviceRow& row = onlyRow();
  EXPECT_EQ(row.status(), Status::connected);
  EXPECT_EQ(row.toggle()->symbol(), "iphone");
  EXPECT_TRUE(row.toggle()->isOn());
  EXPECT_TRUE(showsText(view, QStringLiteral("Phone")));
  EXPECT_TRUE(showsText(view, QStringLiteral("Connected")));
  EXPECT_FALSE(row.toggle()->status()->activityIndicator()->isVisibleTo(&view));
  EXPECT_FALSE(row.hint()->isVisibleTo(&view));
  EXPECT_TRUE(row.testButton()->isEnabled());
  EXPECT_EQ(row.removeButton()->toolTip(), "Remove Phone");
  EXPECT_EQ(row.removeButton()->accessibleName(), "Remove Phone");
  EXPECT_EQ(row.toggle()->toolTip(), "Include this device in automatic blocking");
}

TEST_F(CompanionDevicesSettingsTest, ADisconnectedDeviceShowsTheHintAndCannotBeTested) {
  startHost();
  CompanionDevicesSettings& view = show();
  CompanionDeviceRow& row = onlyRow();
  EXPECT_EQ(row.status(), Status::disconnected);
  EXPECT_TRUE(showsText(view, QStringLiteral("Disconnected")));
  EXPECT_EQ(row.toggle()->status()->label()->textLayout().symbol, "link.badge.plus");
  EXPECT_TRUE(row.hint()->isVisibleTo(&view));
  EXPECT_TRUE(showsText(view, QStringLiteral("Open Quillmere on this device. It can stay in the "
                                             "background. Leave it in the App Switcher.")));
  EXPECT_FALSE(row.testButton()->isEnabled());
  // Positions in the menu matter to several tests: 0 switches blocking, 1 renames and 2 starts a
  // test. A new entry before these would make them trigger the wrong action.
  const auto actions = menuOf(row);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[2]->text(), "Test Blocking");
  EXPECT_FALSE(actions[2]->isEnabled());
}

TEST_F(CompanionDevicesSettingsTest, AStateThatChangesOnlyWithTimeShowsWithinASecond) {
  startHost();
  linkPhone();
  CompanionDevicesSettings& view = show();
  CompanionDeviceRow& row = onlyRow();
  ASSERT_EQ(row.status(), Status::connected);
  // A copy to compare with later. As long as the host's devices equal it, a new status in the row
  // can only come from the passing of time.
  const auto devicesBefore = host->devices();
  // The advance below is the distance from now to half a second past the freshness limit. With a
  // last response at 100, a limit of 10 and the clock at 102, it would be 100 + 10 + 0.5 - 102 =
  // 8.5 seconds, ending at 110.5.
  const double lastResponse = *devicesBefore.front().lastResponse;

  // The phone stops answering; its last answer grows too old for "connected" …
  scheduler.advance(lastResponse + CompanionHost::Device::kResponseFreshSeconds + 0.5 -
                    clock().continuousSeconds());
  ASSERT_EQ(host->devices(), devicesBefore);  // nothing in the host changed
  // No processEvents() is needed here: the row's redraw runs from the scheduler while it advances.
  EXPECT_EQ(row.status(), Status::connecting);
  EXPECT_TRUE(showsText(view, QStringLiteral("Disconnected, connecting")));
  EXPECT_TRUE(row.toggle()->status()->activityIndicator()->isVisibleTo(&view));
  // Connecting still allows a test; the button goes off only with the next step.
  EXPECT_TRUE(row.testButton()->isEnabled());

  // … and then too old for "connecting".
  scheduler.advance(CompanionHost::Device::kConnectingGraceSeconds);
  // The clock already stood half a second past the freshness limit, so adding the whole grace
  // period leaves it half a second past the two together.
  ASSERT_EQ(host->devices(), devicesBefore);
  EXPECT_EQ(row.status(), Status::disconnected);
  // The host's record still says that a test is possible, as nothing in it changed. The button is
  // off all the same, because the row also goes by its status, which depends on the time.
  EXPECT_TRUE(host->devices().front().canTest());
  EXPECT_FALSE(row.testButton()->isEnabled());
  EXPECT_TRUE(row.hint()->isVisibleTo(&view));
}

TEST_F(CompanionDevicesSettingsTest, BeforeSetupIsCompleteNoDeviceCanBeTested) {
  startHost({.setupComplete = false});
  linkPhone();
  CompanionDevicesSettings& view = show();
  EXPECT_EQ(onlyRow().status(), Status::connected);
  EXPECT_FALSE(onlyRow().testButton()->isEnabled());
  // Calls the section directly, past the disabled button, to show that the host itself starts no
  // test before setup is complete.
  view.testBlocking(kPhone);
  EXPECT_FALSE(view.isTesting());
  EXPECT_EQ(host->test(), std::nullopt);
}

TEST_F(CompanionDevicesSettingsTest, ADeviceThatNeedsAppsCannotBeTestedWhileConnected) {
  startHost();
  // The link alone makes the device count as connected. The status it reports decides whether it
  // can be tested, so the two are checked separately.
  link(kPhone, CompanionProtocol::Status::needsApps);
  CompanionDevicesSettings& view = show();
  EXPECT_EQ(onlyRow().status(), Status::connected);
  EXPECT_FALSE(onlyRow().testButton()->isEnabled());
  onlyRow().testButton()->click();
  EXPECT_FALSE(view.isTesting());
}

TEST_F(CompanionDevicesSettingsTest, AddDeviceOpensThePairingSheetAndClosingItCancelsPairing) {
  startHost();
  CompanionDevicesSettings& view = show();
  view.addDeviceButton()->click();
  ASSERT_TRUE(view.isPairing());
  // Opening the sheet is what starts pairing: the host has an invite for as long as the sheet is
  // open.
  EXPECT_TRUE(host->invite().has_value());
  CompanionPairingSheet* sheet = view.pairingSheet();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->isModal());

  // Closed by the user (Escape).
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(view.isPairing());
  EXPECT_EQ(host->invite(), std::nullopt);

  // Closed after a device was added, and while Bluetooth is off: pairing is cancelled all the
  // same.
  view.addDevice();
  ASSERT_TRUE(view.isPairing());
  // Puts the approved device straight into the host, without a real exchange with a phone. Closing
  // the sheet has to clear it along with the invite.
  test::Peer::setApprovedDevice(*host, kPhone);
  manager().reportState(PeripheralManagerState::poweredOff);
  // The sheet is fetched again, since the one from the first round was closed.
  view.pairingSheet()->reject();
  EXPECT_FALSE(view.isPairing());
  EXPECT_EQ(host->invite(), std::nullopt);
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
}

TEST_F(CompanionDevicesSettingsTest, TestBlockingOpensTheSheetOnlyWhenATestStarts) {
  startHost();
  CompanionDevicesSettings& view = show();
  // Disconnected: the host refuses, no sheet.
  view.testBlocking(kPhone);
  EXPECT_FALSE(view.isTesting());

  linkPhone();
  QCoreApplication::processEvents();  // the rows redraw after the host changed
  onlyRow().testButton()->click();
  ASSERT_TRUE(view.isTesting());
  ASSERT_TRUE(host->test().has_value());
  // The host's test names the device, so this also shows that the row passed on its own id.
  EXPECT_EQ(host->test()->device, kPhone);
  EXPECT_TRUE(view.testSheet()->isVisible());

  // Closing the sheet, however it happens, ends the test.
  view.testSheet()->reject();
  EXPECT_FALSE(view.isTesting());
  EXPECT_EQ(host->test(), std::nullopt);
}

TEST_F(CompanionDevicesSettingsTest, TheCheckboxAndTheMenuSwitchTheDeviceAtTheHost) {
  startHost();
  CompanionDevicesSettings& view = show();
  onlyRow().toggle()->click();
  // The host and the stored setting change at once with the click. The row's own toggle is read
  // only after the events have run.
  EXPECT_FALSE(host->devices().front().isBlockingEnabled);
  EXPECT_EQ(defaults.boolValue(CompanionHost::deviceBlockingKey(kPhone)), false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(onlyRow().toggle()->isOn());

  // The menu is made after the row was redrawn, so its first title already fits the disabled
  // device.
  auto actions = menuOf(onlyRow());
  ASSERT_EQ(actions[0]->text(), "Enable Blocking");
  actions[0]->trigger();
  EXPECT_TRUE(host->devices().front().isBlockingEnabled);
  QCoreApplication::processEvents();
  EXPECT_EQ(menuOf(onlyRow())[0]->text(), "Disable Blocking");
  (void)view;
}

TEST_F(CompanionDevicesSettingsTest, RenameFailureStaysUntilTheSheetCloses) {
  startHost();
  CompanionDevicesSettings& view = show();
  menuOf(onlyRow())[1]->trigger();  // "Rename…"
  RenameCompanionDeviceSheet* sheet = view.renameSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(view.renaming().has_value());
  EXPECT_EQ(sheet->name(), "Phone");
  // focusWidget() gives the child that would have the focus in its window, so this works even if
  // the offscreen window is not active.
  EXPECT_EQ(sheet->focusWidget(), sheet->nameField());  // typing goes straight into the name

  // The keyring refuses the write.
  secrets.setRefusesWrites(true);
  sheet->nameField()->setText(QStringLiteral("  Work Phone "));
  sheet->renameButton()->click();
  EXPECT_TRUE(sheet->saveFailed());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(showsText(*sheet, QStringLiteral("Could not save the device name. Try again.")));
  EXPECT_EQ(sheet->failureLabel()->color(), Palette::warning);
  EXPECT_EQ(sheet->name(), "  Work Phone ");  // the entered text is kept
  // Editing the text does not take the message away. It stays until the sheet closes, here after a
  // save that works.
  sheet->nameField()->setText(QStringLiteral("Work Phone"));
  EXPECT_TRUE(sheet->failureLabel()->isVisible());

  // Saved: passed as typed, trimmed by the host; the sheet closes.
  secrets.setRefusesWrites(false);
  // The blanks are put back on purpose: the host's name has none, although the field passes them
  // on.
  sheet->nameField()->setText(QStringLiteral("  Work Phone "));
  // Return has to do the same as the rename button. The sheet closes on success, so the pointer is
  // not used after this.
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  EXPECT_EQ(host->devices().front().name, "Work Phone");
  EXPECT_FALSE(view.renaming().has_value());
  QCoreApplication::processEvents();
  EXPECT_TRUE(showsText(view, QStringLiteral("Work Phone")));
  // Read after the events have run, when the closed sheet is no longer held by the section.
  EXPECT_EQ(view.renameSheet(), nullptr);
}

TEST_F(CompanionDevicesSettingsTest, ANameOfBlanksKeepsRenameDisabled) {
  startHost();
  CompanionDevicesSettings& view = show();
  view.rename(kPhone);
  RenameCompanionDeviceSheet* sheet = view.renameSheet();
  ASSERT_NE(sheet, nullptr);
  // Spaces around a tab: not empty as a string, but with nothing left once it is trimmed.
  sheet->nameField()->setText(QStringLiteral(" \t "));
  EXPECT_FALSE(sheet->renameButton()->isEnabled());
  // Return does not go through the button, so a disabled button alone would not prove that the
  // name is refused. The sheet must stay open, and without a failure message, since no save was
  // tried.
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(sheet->saveFailed());
  sheet->cancelButton()->click();
  EXPECT_FALSE(view.renaming().has_value());
  EXPECT_EQ(host->devices().front().name, "Phone");
}

TEST_F(CompanionDevicesSettingsTest, RemoveAsksFirstAndOnlyRemoveCallsTheHost) {
  startHost();
  CompanionDevicesSettings& view = show();
  onlyRow().removeButton()->click();
  QMessageBox* alert = view.removalAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Remove Device?");
  EXPECT_EQ(alert->informativeText(), "Disconnect Phone from this computer?");
  ASSERT_TRUE(view.removing().has_value());
  // Cancelling must clear the pending device and leave the host's list as it was.
  test::alertButton(*alert, QStringLiteral("Cancel"))->click();
  EXPECT_FALSE(view.removing().has_value());
  EXPECT_EQ(host->devices().size(), 1u);

  // By the row's accessibility action this time.
  onlyRow().toggle()->accessibilityAction(QStringLiteral("Remove Device"));
  // The alert is fetched again for the second request; the pointer from the cancelled one must not
  // be used any more.
  alert = view.removalAlert();
  ASSERT_NE(alert, nullptr);
  QAbstractButton* remove = test::alertButton(*alert, QStringLiteral("Remove"));
  EXPECT_EQ(alert->buttonRole(remove), QMessageBox::DestructiveRole);
  remove->click();
  EXPECT_TRUE(host->devices().empty());
  // An empty list is not enough: the registry must also have been told to remove this very phone.
  EXPECT_TRUE(test::Peer::registry(*host).removed.contains(kPhone));
  EXPECT_FALSE(view.removing().has_value());
  // The host's list is empty at once, but the row and the divider go only when the section handles
  // the change.
  QCoreApplication::processEvents();
  EXPECT_TRUE(view.rows().empty());
  EXPECT_FALSE(view.divider()->isVisibleTo(&view));
}

TEST_F(CompanionDevicesSettingsTest, DeviceNamesAreShownAsPlainText) {
  // The pair is stored before the host is made, so the host starts out with this name. Qt labels
  // guess the format by default and would show the tags as bold text, which is why the plain
  // format is checked.
  storePairs({test::pairOf(kPhone, "<b>Ann</b>", std::nullopt, 'p')});
  host = makeHost();
  CompanionDevicesSettings& view = show();
  EXPECT_EQ(onlyRow().toggle()->symbol(), "ipad.landscape.and.iphone");
  EXPECT_EQ(onlyRow().toggle()->nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(onlyRow().removeButton()->toolTip(), "Remove <b>Ann</b>");
  onlyRow().toggle()->accessibilityAction(QStringLiteral("Rename Device"));
  ASSERT_NE(view.renameSheet(), nullptr);
  EXPECT_EQ(view.renameSheet()->name(), "<b>Ann</b>");
  // Closes the rename sheet before the removal is asked for, so the two are not open together.
  view.renameSheet()->reject();
  view.confirmRemoval(kPhone);
  // QMessageBox has no public access to this label, so it is found by the object name that Qt
  // gives it. If Qt changed that name, the assertion below would fail and not the format check.
  auto* message = view.removalAlert()->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  EXPECT_EQ(message->text(), "Disconnect <b>Ann</b> from this computer?");
}

TEST_F(CompanionDevicesSettingsTest, RowsRedrawEverySecondOnlyWhileShown) {
  startHost();
  CompanionDevicesSettings& view = show();
  EXPECT_TRUE(onlyRow().isTicking());
  view.hide();
  EXPECT_FALSE(onlyRow().isTicking());
  // This is the widget's own show(), not the fixture's, so the same section and its row come back
  // and the ticking has to start again by itself.
  view.show();
  EXPECT_TRUE(onlyRow().isTicking());
}

}  // namespace
}  // namespace qm
