#pragma once
// A stand-in for the desktop portal's Settings interface, registered on the session bus under a
// name of the test's own (so parallel test processes never meet) through a connection of its
// own, so the code under test talks to it over the bus as it would to the real portal. It
// answers ReadOne (or only the older Read, like a first-version portal) for the keys it holds and
// announces changes with SettingChanged.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

namespace qm::test {

class FakeDesktopPortal final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // `withReadOne` false leaves out the newer method.
  explicit FakeDesktopPortal(bool withReadOne = true);
  ~FakeDesktopPortal() override;

  // The bus name it owns; hand it to the code under test.
  const QString& serviceName() const { return serviceName_; }
  bool isRegistered() const { return registered_; }

  // Stores a value; with `announce` emits SettingChanged on the bus.
  void setValue(const QString& settingNamespace, const QString& key, const QVariant& value,
                bool announce = true);

 public slots:
  QDBusVariant ReadOne(const QString& settingNamespace, const QString& key);
  QDBusVariant Read(const QString& settingNamespace, const QString& key);

 signals:
  void SettingChanged(const QString& settingNamespace, const QString& key,
                      const QDBusVariant& value);

 private:
  bool withReadOne_;
  QString connectionName_;
  QString serviceName_;
  QDBusConnection connection_;
  bool registered_ = false;
  QMap<QPair<QString, QString>, QVariant> values_;
};

}  // namespace qm::test
