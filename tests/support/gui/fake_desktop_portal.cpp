/*
 * Serves settings from a map over a real bus connection, so callers go through the same D-Bus path
 * as with a desktop's portal. `setValue` fills the map and may announce the change, and the two
 * read methods answer from it or reply with a D-Bus error.
 */
#include "support/gui/fake_desktop_portal.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>

#include <atomic>

namespace qm::test {

namespace {

// The pid separates processes and the counter separates calls: pid 42 gives p42_1, then p42_2. The
// leading letter is needed because a part of a bus name may not begin with a digit.
QString uniqueSuffix() {
  static std::atomic<int> counter{0};
  return QStringLiteral("p%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

}  // namespace

FakeDesktopPortal::FakeDesktopPortal(bool withReadOne)
    : withReadOne_(withReadOne),
      connectionName_(QStringLiteral("fake-portal-") + uniqueSuffix()),
      serviceName_(QStringLiteral("org.quillmere.test.Portal.") + uniqueSuffix()),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)) {
  // Without a bus `registered_` stays false, which `isRegistered` reports.
  if (!connection_.isConnected()) return;
  // The object comes first, so whoever sees the name can already call it. If that fails, the name
  // is not requested.
  registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllSignals) &&
                connection_.registerService(serviceName_);
}

FakeDesktopPortal::~FakeDesktopPortal() {
  connection_.unregisterService(serviceName_);
  connection_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(connectionName_);
}

void FakeDesktopPortal::setValue(const QString& settingNamespace, const QString& key,
                                 const QVariant& value, bool announce) {
  // Stored before the signal goes out, so a listener that reads back at once gets the new value.
  values_[{settingNamespace, key}] = value;
  if (announce) emit SettingChanged(settingNamespace, key, QDBusVariant(value));
}

QDBusVariant FakeDesktopPortal::ReadOne(const QString& settingNamespace, const QString& key) {
  if (!withReadOne_) {
    // Once an error reply is sent, Qt drops the returned value. This relies on the call having
    // come over the bus.
    sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
    return {};
  }
  auto it = values_.constFind({settingNamespace, key});
  if (it == values_.constEnd()) {
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return {};
  }
  return QDBusVariant(*it);
}

// Answers whatever `withReadOne_` says. A stored 1 arrives as a variant holding a variant holding
// 1, where `ReadOne` gives a single variant.
QDBusVariant FakeDesktopPortal::Read(const QString& settingNamespace, const QString& key) {
  auto it = values_.constFind({settingNamespace, key});
  if (it == values_.constEnd()) {
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return {};
  }
  // The first version wraps the value in a second variant.
  return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
}

}  // namespace qm::test
