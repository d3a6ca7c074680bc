/*
 * Runs the dbusmock notification template as a child process on a private bus and talks to it over
 * a separate control connection. The constructor returns once the service name is registered, so a
 * test can use the server at once. Through the mock's own interface, the call log is fetched and
 * unpacked into plain Qt values, and clicks are emitted as signals.
 */
#include "notify/notification_bus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include "base/files.h"
#include "support/qt_application.h"

#ifndef QM_DEBIAN_PYTHON3
// A build may define another path; the same interpreter serves the import check and the server.
#define QM_DEBIAN_PYTHON3 "/usr/bin/python3"
#endif

namespace qm::test {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// A value of a logged call as a plain Qt value.
QVariant plain(const QVariant& value) {
  // Variants can be nested, so unwrapping repeats until a plain value or a raw D-Bus argument
  // remains.
  if (value.userType() == qMetaTypeId<QDBusVariant>()) {
    return plain(qvariant_cast<QDBusVariant>(value).variant());
  }
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
  const auto argument = qvariant_cast<QDBusArgument>(value);
  const QString signature = argument.currentSignature();
  if (signature == "as") return qdbus_cast<QStringList>(argument);
  if (signature.startsWith("a{s")) {
    QVariantMap map = qdbus_cast<QVariantMap>(argument);
    // Hint values may themselves still be wrapped, and a comparison with plain Qt values would
    // then fail.
    for (auto& member : map) member = plain(member);
    return map;
  }
  return value;
}

}  // namespace

std::optional<std::string> notificationBusUnavailable() {
  // Evaluated once per process, as the check starts a Python interpreter.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (auto reason = privateBusUnavailable()) return reason;
    qtApplication();
    if (QProcess::execute(QM_DEBIAN_PYTHON3, {"-c", "import dbusmock"}) != 0) {
      return "python3-dbusmock is not installed (scripts/setup installs it)";
    }
    return std::nullopt;
  }();
  return reason;
}

MockNotificationServer::MockNotificationServer(PrivateBus& bus,
                                               std::optional<std::string> capabilities)
    : control_(bus.connect("mock-control")) {
  // Setting the address through env affects the child alone and leaves the test process's
  // environment unchanged.
  std::vector<std::string> command = {
      "/usr/bin/env",       "DBUS_SESSION_BUS_ADDRESS=" + bus.address().toStdString(),
      QM_DEBIAN_PYTHON3,    "-m",
      "dbusmock",           "--template",
      "notification_daemon"};
  if (capabilities) {
    command.push_back("--parameters");
    // Builds JSON such as {"capabilities": "body actions"}. The text goes in as it stands, so it
    // must not contain quotes or backslashes.
    command.push_back("{\"capabilities\": \"" + *capabilities + "\"}");
  }
  process_ = std::make_unique<ChildProcess>(command);
  const bool up = runEventLoopUntil(
      [&] { return control_.interface()->isServiceRegistered(kService).value(); }, 30);
  if (!up) throw std::runtime_error("the mock notification server did not start");
}

MockNotificationServer::~MockNotificationServer() = default;

void MockNotificationServer::stop() { process_->kill(); }

std::vector<MockCall> MockNotificationServer::calls() {
  std::vector<MockCall> result;
  QDBusMessage reply =
      control_.call(QDBusMessage::createMethodCall(kService, kPath, kMockInterface, "GetCalls"));
  // A failed call gives an empty list, so an empty log can also mean that the server has stopped.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return result;
  const auto list = qvariant_cast<QDBusArgument>(reply.arguments().first());
  list.beginArray();
  while (!list.atEnd()) {
    MockCall call;
    quint64 timestamp = 0;
    list.beginStructure();
    // The timestamp is read just to move on to the method name. Elements must be taken in their
    // stored order.
    list >> timestamp >> call.method;
    list.beginArray();
    while (!list.atEnd()) {
      QDBusVariant argument;
      list >> argument;
      call.arguments.push_back(plain(argument.variant()));
    }
    list.endArray();
    list.endStructure();
    result.push_back(std::move(call));
  }
  list.endArray();
  return result;
}

std::vector<MockCall> MockNotificationServer::calls(const QString& method) {
  std::vector<MockCall> result;
  for (auto& call : calls()) {
    if (call.method == method) result.push_back(std::move(call));
  }
  return result;
}

void MockNotificationServer::emitActionInvoked(uint id, const QString& action) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(kService, kPath, kMockInterface, "EmitSignal");
  // The signature "us" announces an unsigned integer and a string, so the id must stay a uint
  // inside its variant.
  message << QString() << QStringLiteral("ActionInvoked") << QStringLiteral("us")
          << QVariantList{QVariant::fromValue(id), QVariant::fromValue(action)};
  control_.call(message);
}

}  // namespace qm::test
