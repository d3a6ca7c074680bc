#pragma once
// A private D-Bus bus daemon for one test, so that real D-Bus clients and stand-in services meet
// without meeting another test's (every test starts its own daemon). It plays whichever bus the
// code under test expects: tests hand its connections to code that takes a `QDBusConnection`,
// or point DBUS_SESSION_BUS_ADDRESS / DBUS_SYSTEM_BUS_ADDRESS at `address()` for a child process.
// Nothing on it is activatable except the names a test lists, whose program only fails to start.

#include <QDBusConnection>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temporary_directory.h"

namespace qm::test {

// Why a private bus cannot be started here, or absent when it can.
std::optional<std::string> privateBusUnavailable();

class PrivateBus {
 public:
  // Throws std::runtime_error when the bus does not start.
  explicit PrivateBus(const std::vector<std::string>& failingActivatableNames = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& address() const { return address_; }
  // A new connection of its own to this bus; closed with the bus.
  QDBusConnection connect(const QString& name);

 private:
  TemporaryDirectory folder_;
  std::unique_ptr<ChildProcess> daemon_;
  QString address_;
  std::vector<QString> connections_;
};

}  // namespace qm::test
