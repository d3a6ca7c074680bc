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
#define QM_DEBIAN_PYTHON3 "/usr/bin/python3"
#endif

namespace qm::test {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

std::optional<std::filesystem::path> busDaemon() {
  return firstExecutable({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
}

QString uniqueName(const QString& name) {
  static std::atomic<int> counter{0};
  return QStringLiteral("%1-%2-%3")
      .arg(name)
      .arg(QCoreApplication::applicationPid())
      .arg(++counter);
}

// A value of a logged call as a plain Qt value.
QVariant plain(const QVariant& value) {
  if (value.userType() == qMetaTypeId<QDBusVariant>()) {
    return plain(qvariant_cast<QDBusVariant>(value).variant());
  }
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
  const auto argument = qvariant_cast<QDBusArgument>(value);
  const QString signature = argument.currentSignature();
  if (signature == "as") return qdbus_cast<QStringList>(argument);
  if (signature.startsWith("a{s")) {
    QVariantMap map = qdbus_cast<QVariantMap>(argument);
    for (auto& member : map) member = plain(member);
    return map;
  }
  return value;
}

}  // namespace

std::optional<std::string> notificationBusUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (!busDaemon()) return "dbus-daemon is not installed (scripts/setup installs dbus)";
    qtApplication();
    if (QProcess::execute(QM_DEBIAN_PYTHON3, {"-c", "import dbusmock"}) != 0) {
      return "python3-dbusmock is not installed (scripts/setup installs it)";
    }
    return std::nullopt;
  }();
  return reason;
}

PrivateBus::PrivateBus(bool activatableNotifications) {
  qtApplication();
  const auto services = folder_ / "services";
  std::filesystem::create_directories(services);
  if (activatableNotifications) {
    std::ofstream(services / "org.freedesktop.Notifications.service")
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
  }
  std::ofstream(folder_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir="
      << folder_.path().string()
      << "</listen>\n"
         "  <servicedir>"
      << services.string()
      << "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";

  const auto addressFile = folder_ / "address";
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{busDaemon()->string(),
                               "--config-file=" + (folder_ / "bus.conf").string(), "--nofork",
                               "--print-address"},
      ChildProcess::Options{addressFile});
  std::string address;
  runEventLoopUntil([&] {
    auto text = readFileCapped(addressFile, 4096);
    if (!text || text.contents->find('\n') == std::string::npos) return false;
    address = text.contents->substr(0, text.contents->find('\n'));
    return true;
  });
  if (address.empty()) throw std::runtime_error("the private bus did not start");
  address_ = QString::fromStdString(address);
}

PrivateBus::~PrivateBus() {
  for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
}

QDBusConnection PrivateBus::connect(const QString& name) {
  const QString unique = uniqueName(name);
  connections_.push_back(unique);
  return QDBusConnection::connectToBus(address_, unique);
}

MockNotificationServer::MockNotificationServer(PrivateBus& bus,
                                               std::optional<std::string> capabilities)
    : control_(bus.connect("mock-control")) {
  std::vector<std::string> command = {
      "/usr/bin/env",       "DBUS_SESSION_BUS_ADDRESS=" + bus.address().toStdString(),
      QM_DEBIAN_PYTHON3,    "-m",
      "dbusmock",           "--template",
      "notification_daemon"};
  if (capabilities) {
    command.push_back("--parameters");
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
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return result;
  const auto list = qvariant_cast<QDBusArgument>(reply.arguments().first());
  list.beginArray();
  while (!list.atEnd()) {
    MockCall call;
    quint64 timestamp = 0;
    list.beginStructure();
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
  message << QString() << QStringLiteral("ActionInvoked") << QStringLiteral("us")
          << QVariantList{QVariant::fromValue(id), QVariant::fromValue(action)};
  control_.call(message);
}

}  // namespace qm::test
