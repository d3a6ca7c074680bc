#include "companion/bluetooth_standin.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QProcess>
#include <stdexcept>

#include "support/qt_application.h"

#ifndef QM_PYTHON3
#define QM_PYTHON3 "/usr/bin/python3"
#endif

namespace qm::test {

std::optional<std::string> bluetoothStandInUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (auto missing = privateBusUnavailable()) return missing;
    qtApplication();
    if (QProcess::execute(QM_PYTHON3, {"-c", "import dbus, dbus.mainloop.glib, gi"}) != 0) {
      return "python3-dbus or python3-gi is not installed (scripts/setup installs them)";
    }
    return std::nullopt;
  }();
  return reason;
}

BluetoothStandIn::BluetoothStandIn(PrivateBus& bus, Options options)
    : control_(bus.connect("standin-control")) {
  std::vector<std::string> command = {QM_PYTHON3, QM_BLUETOOTHD_STANDIN, "--address",
                                      bus.address().toStdString(), "--adapter", options.adapter};
  if (options.powered) command.push_back("--powered");
  if (options.denied) command.push_back("--denied");
  process_ = std::make_unique<ChildProcess>(command);
  const bool up = runEventLoopUntil(
      [&] {
        return control_.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value();
      },
      30);
  if (!up) throw std::runtime_error("the bluetoothd stand-in did not start");
}

BluetoothStandIn::~BluetoothStandIn() = default;

Json BluetoothStandIn::control(const QString& method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.bluez"), QStringLiteral("/org/quillmere/standin"),
      QStringLiteral("org.quillmere.BluetoothStandIn"), method);
  call.setArguments(arguments);
  QDBusPendingCall pending = control_.asyncCall(call);
  runEventLoopUntil([&] { return pending.isFinished(); }, 30);
  const QDBusMessage reply = pending.reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    throw std::runtime_error("stand-in " + method.toStdString() + ": " +
                             reply.errorName().toStdString());
  }
  std::optional<Json> answer = parseJsonValue(reply.arguments().first().toString().toStdString());
  if (!answer) throw std::runtime_error("stand-in " + method.toStdString() + ": not JSON");
  return *answer;
}

Json BluetoothStandIn::read(const std::string& device, const std::string& characteristic,
                            int offset) {
  return control(QStringLiteral("Read"),
                 {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(device))),
                  QString::fromStdString(characteristic),
                  QVariant::fromValue(static_cast<ushort>(offset))});
}

Json BluetoothStandIn::write(const std::string& device, const std::string& characteristic,
                             int offset, const std::string& value) {
  return control(QStringLiteral("Write"),
                 {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(device))),
                  QString::fromStdString(characteristic),
                  QVariant::fromValue(static_cast<ushort>(offset)),
                  QByteArray(value.data(), static_cast<qsizetype>(value.size()))});
}

std::string BluetoothStandIn::connectDevice() {
  return control(QStringLiteral("ConnectDevice")).get<std::string>();
}

}  // namespace qm::test
