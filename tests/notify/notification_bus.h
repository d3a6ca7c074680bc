#pragma once
// A private session bus for one test, and python3-dbusmock's notification server on it, so the
// desktop notification center speaks real D-Bus to a real server without meeting another test's
// server (every test starts its own bus daemon). Nothing on the bus is activatable unless the
// test asks for an activatable notification service.

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temporary_directory.h"

namespace qm::test {

// Why the notification bus tests cannot run here, or absent when they can.
std::optional<std::string> notificationBusUnavailable();

class PrivateBus {
 public:
  // With `activatableNotifications` the bus lists org.freedesktop.Notifications as activatable
  // (its program only fails to start). Throws std::runtime_error when the bus does not start.
  explicit PrivateBus(bool activatableNotifications = false);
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

// One method call the server received.
struct MockCall {
  QString method;
  QVariantList arguments;  // strings, integers, string lists and maps as Qt values
};

class MockNotificationServer {
 public:
  // `capabilities`: what GetCapabilities answers, blank-separated; the template's own list
  // (with "body-markup") when absent. Returns once the server owns its name; throws
  // std::runtime_error when it does not come up.
  explicit MockNotificationServer(PrivateBus& bus,
                                  std::optional<std::string> capabilities = std::nullopt);
  ~MockNotificationServer();

  std::vector<MockCall> calls();
  std::vector<MockCall> calls(const QString& method);
  // The server announces that the user invoked `action` on notification `id`.
  void emitActionInvoked(uint id, const QString& action);
  // Ends the server process.
  void stop();

 private:
  QDBusConnection control_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace qm::test
