#pragma once
// python3-dbusmock's notification server on a private session bus (support/private_bus.h), so
// the desktop notification center speaks real D-Bus to a real server without meeting another
// test's server.

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_bus.h"

namespace qm::test {

// Why the notification bus tests cannot run here, or absent when they can.
std::optional<std::string> notificationBusUnavailable();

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
