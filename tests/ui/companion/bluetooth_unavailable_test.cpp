// A computer without a reachable bluetoothd: the real companion host over the real BlueZ
// peripheral manager, on a private system bus where nothing owns org.bluez. Pairing then says
// that Bluetooth is not available, with no code to scan, and so does the devices page.

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

#include "companion/bluez_peripheral_manager.h"
#include "companion_view_test.h"
#include "support/private_bus.h"
#include "support/qt_application.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/controls/palette_label.h"
#include "ui/settings/companion_devices_settings.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using Kind = CompanionPairingView::Phase::Kind;

class BluetoothUnavailableTest : public test::CompanionViewTest {
 protected:
  void SetUp() override {
    CompanionViewTest::SetUp();
    if (auto reason = test::privateBusUnavailable()) GTEST_SKIP() << *reason;
    bus = std::make_unique<test::PrivateBus>();
    host = std::make_unique<CompanionHost>(
        defaults, true, scheduler.clock(), scheduler, secrets,
        BluezPeripheralManager::factory(bus->connect("quillmere")),
        [] { return std::optional<std::string>("Workstation"); });
  }
  void TearDown() override {
    sheet.reset();
    devices.reset();
    host.reset();
    bus.reset();
    CompanionViewTest::TearDown();
  }

  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<CompanionPairingSheet> sheet;
  std::unique_ptr<CompanionDevicesSettings> devices;
};

TEST_F(BluetoothUnavailableTest, PairingShowsTheBluetoothTextAndNoCode) {
  // What "Add Device" does: pairing starts, then the sheet shows.
  host->startPairing();
  ASSERT_TRUE(host->invite().has_value());
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return host->bluetooth() == PeripheralManagerState::unsupported; }));
  sheet = std::make_unique<CompanionPairingSheet>(*host, scheduler.clock(), scheduler);
  sheet->setAttribute(Qt::WA_DontShowOnScreen);
  sheet->open();
  QCoreApplication::processEvents();

  CompanionPairingView& view = *sheet->view();
  EXPECT_EQ(view.shownPhase().kind, Kind::unavailable);
  EXPECT_TRUE(test::showsText(view, CompanionPairingView::kBluetoothUnsupportedText));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("pairingQRCode")), nullptr);
  EXPECT_FALSE(test::showsText(view, QStringLiteral("Expires in 5:00")));

  // The devices page says the same.
  devices = std::make_unique<CompanionDevicesSettings>(*host, scheduler.clock(), scheduler);
  test::showOffscreen(*devices, QSize(640, 400));
  EXPECT_TRUE(devices->bluetoothProblem()->isVisibleTo(devices.get()));
  EXPECT_EQ(devices->bluetoothProblem()->text(),
            CompanionPairingView::kBluetoothUnsupportedText);
}

}  // namespace
}  // namespace qm
