// The companion host wired to this computer's services: this computer's name from hostnamed or
// the kernel, and the application's factory over BlueZ (with the pair registry in memory; the
// Secret Service store has its own tests).

#include "companion/linux_companion_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <climits>
#include <memory>
#include <string>

#include "companion/bluetooth_standin.h"
#include "companion/computer_name.h"
#include "companion/glib_session_bus.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/child_process.h"
#include "support/fake_secret_store.h"
#include "support/private_bus.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

#ifndef QM_PYTHON3
#define QM_PYTHON3 "/usr/bin/python3"
#endif

namespace qm {
namespace {

std::string kernelHostName() {
  // Zeroed and one byte longer than the length given to gethostname, so the last byte stays zero
  // and the conversion to std::string ends even when the name fills all the rest.
  char buffer[HOST_NAME_MAX + 1] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

// Each test has its own bus, so the hostnamed of the computer running the tests cannot answer; a
// name comes from the mock or from the kernel.
class ComputerNameTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::privateBusUnavailable()) GTEST_SKIP() << *reason;
    bus = std::make_unique<test::PrivateBus>();
  }

  void TearDown() override {
    // The mock goes before the bus it is connected to. TearDown also runs after a skip in SetUp,
    // when both pointers are still null and reset does nothing.
    hostnamed.reset();
    bus.reset();
  }

  // python3-dbusmock serving org.freedesktop.hostname1 with `prettyName` as its PrettyHostname.
  void startHostnamed(const QString& prettyName) {
    QDBusConnection control = bus->connect("control");
    // env sets the address for the child alone, which puts the mock on the private bus and leaves
    // this process's environment as it was.
    hostnamed = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus->address().toStdString(), QM_PYTHON3,
        "-m", "dbusmock", "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
        "org.freedesktop.hostname1"});
    // The child starts in its own time, and AddProperty has no receiver until the service name is
    // registered.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
          return control.interface()
              ->isServiceRegistered(QStringLiteral("org.freedesktop.hostname1"))
              .value();
        },
        30))
        << "python3-dbusmock did not start";
    QDBusMessage add = QDBusMessage::createMethodCall(
        "org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Mock",
        "AddProperty");
    // QDBusVariant makes the value travel as a D-Bus variant; a bare QString would change the
    // call's signature.
    add << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname")
        << QVariant::fromValue(QDBusVariant(prettyName));
    ASSERT_EQ(control.call(add).type(), QDBusMessage::ReplyMessage);
  }

  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<test::ChildProcess> hostnamed;
};

TEST_F(ComputerNameTest, HostnamedsPrettyNameComesFirst) {
  startHostnamed(QStringLiteral("Ana’s laptop "));
  // The trailing space is kept: the pretty name is returned as it was set, not trimmed.
  EXPECT_EQ(computerName(bus->connect("client")), "Ana’s laptop ");
}

TEST_F(ComputerNameTest, WithoutAPrettyNameTheKernelsHostNameIsUsed) {
  // Two spaces count as no name, so a blank pretty name falls through to the kernel's.
  startHostnamed(QStringLiteral("  "));
  EXPECT_EQ(computerName(bus->connect("client")), kernelHostName());
}

TEST_F(ComputerNameTest, WithoutHostnamedTheKernelsHostNameIsUsed) {
  EXPECT_EQ(computerName(bus->connect("client")), kernelHostName());
  // No connection was ever made under this name, so the object is disconnected; the fallback has
  // to hold without any bus, too.
  EXPECT_EQ(computerName(QDBusConnection(QStringLiteral("not connected"))), kernelHostName());
}

// The application's host: BlueZ on the given system bus, the registry in the Secret Service of
// the session bus (here a private one without any, so the registry cannot be read).
class LinuxCompanionHostTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::bluetoothStandInUnavailable()) GTEST_SKIP() << *reason;
    systemBus = std::make_unique<test::PrivateBus>();
    sessionBus = std::make_unique<test::PrivateBus>();
    environment.emplace_back(
        std::make_unique<test::ScopedEnvironment>("HOME", home.path().string()));
    // Must be in place before openGlibSessionBus, because GLib reads the address when it connects
    // and then shares that one connection.
    environment.emplace_back(std::make_unique<test::ScopedEnvironment>(
        "DBUS_SESSION_BUS_ADDRESS", sessionBus->address().toStdString()));
    test::openGlibSessionBus();
  }

  void TearDown() override {
    host.reset();
    test::closeGlibSessionBus();
    standin.reset();
    sessionBus.reset();
    systemBus.reset();
    environment.clear();
  }

  test::TemporaryDirectory home;
  std::vector<std::unique_ptr<test::ScopedEnvironment>> environment;
  std::unique_ptr<test::PrivateBus> systemBus;
  std::unique_ptr<test::PrivateBus> sessionBus;
  std::unique_ptr<test::BluetoothStandIn> standin;
  InMemoryUserDefaults defaults;
  ManualScheduler scheduler;
  test::FakeSecretStore secrets;
  std::unique_ptr<CompanionHost> host;
};

TEST_F(LinuxCompanionHostTest, PairingPublishesAndAdvertisesThroughBluez) {
  standin = std::make_unique<test::BluetoothStandIn>(*systemBus, test::BluetoothStandIn::Options{});
  host = makeLinuxCompanionHost(defaults, false, scheduler, secrets, systemBus->connect("system"));
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->devices().empty());
  host->startPairing();
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return standin->control("Registration")["advertisement"].is_object(); }));
  EXPECT_EQ(host->bluetooth(), PeripheralManagerState::poweredOn);
  EXPECT_TRUE(standin->control("Registration")["application"].is_object());

  // Bluetooth off and on again: the service and the advertisement are registered anew.
  standin->control("SetPowered", {false});
  // Waiting here makes sure the host has seen the power go before it is restored below.
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return host->bluetooth() == PeripheralManagerState::poweredOff; }));
  EXPECT_TRUE(test::runEventLoopUntil(
      [&] { return standin->control("Registration")["advertisement"].is_null(); }));
  standin->control("SetPowered", {true});
  ASSERT_TRUE(test::runEventLoopUntil([&] {
    // Both conditions are read from one reply, so they describe the same moment. The count tells
    // the new registration from the old: startPairing led to the first, the return of power to the
    // second, hence 2.
    const Json registration = standin->control("Registration");
    return registration["registrations"] == 2 && registration["advertisement"].is_object();
  }));
  EXPECT_EQ(host->bluetooth(), PeripheralManagerState::poweredOn);
}

TEST_F(LinuxCompanionHostTest, WithoutBluezTheHostShowsBluetoothUnsupported) {
  host = makeLinuxCompanionHost(defaults, false, scheduler, secrets, systemBus->connect("system"));
  host->startPairing();
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return host->bluetooth() == PeripheralManagerState::unsupported; }));
}

}  // namespace
}  // namespace qm
