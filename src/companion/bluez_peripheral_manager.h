#pragma once
// The peripheral manager over BlueZ, spoken to directly on the system bus (org.bluez). Qt
// Bluetooth's peripheral role answers reads from a stored value, which cannot serve each phone
// its own snapshot or the overview pages, so the GATT application and the advertisement are our
// own exported D-Bus objects and every read and write reaches the host.
//
// State: no org.bluez, no adapter that offers GattManager1 and LEAdvertisingManager1, or our
// objects not exported on the bus (BlueZ could not reach them), is `unsupported`; the chosen adapter's Powered gives `poweredOff` / `poweredOn`; a refusal with
// AccessDenied or NotAuthorized is `unauthorized`. Adapters and devices are followed through
// InterfacesAdded / InterfacesRemoved and PropertiesChanged, and bluetoothd restarting through
// its name's owner.
//
// Centrals: BlueZ names a central by its Device1 object path. Each path gets a random UUID on its
// first request and keeps it while the device stays connected; when Connected turns false or the
// object goes, the central ends (`unsubscribed`). BlueZ aggregates StartNotify / StopNotify over
// all subscribers, so they say nothing about one central.
//
// Notifications: BlueZ cannot notify one central. `notify` sets the characteristic's Value by a
// PropertiesChanged signal, which BlueZ sends to every subscriber; each then reads its own
// snapshot. It is never refused.
//
// Only bluetoothd (the owner of org.bluez) may call the exported objects; other callers are
// refused.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/peripheral_manager.h"

namespace qm {

class BluezPeripheralManager final : public QObject, public PeripheralManager {
  Q_OBJECT

 public:
  // D-Bus error names that answer refused requests. A refused write is 0x0D on the air. No BlueZ
  // error gives 0x0A (Attribute Not Found): a read with nothing to serve is answered
  // NotPermitted, which BlueZ sends as 0x02 (Read Not Permitted) in every version.
  static constexpr const char* kRefusedWriteError = "org.bluez.Error.InvalidValueLength";
  static constexpr const char* kRefusedReadError = "org.bluez.Error.NotPermitted";
  static constexpr const char* kFailedError = "org.bluez.Error.Failed";

  BluezPeripheralManager(PeripheralManagerCallbacks callbacks, QDBusConnection systemBus);
  ~BluezPeripheralManager() override;
  BluezPeripheralManager(const BluezPeripheralManager&) = delete;
  BluezPeripheralManager& operator=(const BluezPeripheralManager&) = delete;

  // Managers that speak to BlueZ on `systemBus`.
  static PeripheralManagerFactory factory(QDBusConnection systemBus);

  PeripheralManagerState state() const override { return state_; }
  void removeAllServices() override;
  void addService(const PeripheralService& service) override;
  void startAdvertising(const std::vector<Uuid>& serviceUUIDs) override;
  void stopAdvertising() override;
  bool isAdvertising() const override { return advertising_; }
  bool notify(const Uuid& characteristic, const Uuid& central, std::uint8_t value) override;
  void respond(const PeripheralReadRequest& request, AttResult result,
               const std::string& value) override;
  void respond(const PeripheralWriteRequest& request, AttResult result) override;

  // The GATT application's root (its ObjectManager) and the advertisement's object.
  const QString& applicationPath() const { return applicationPath_; }
  const QString& advertisementPath() const { return advertisementPath_; }
  // The adapter in use; empty when there is none.
  const QString& adapterPath() const { return adapter_; }

  // A call of bluetoothd on one of our objects; false when the path is not ours.
  bool handleCall(const QDBusMessage& message);
  // The introspection data of one of our paths.
  QString introspect(const QString& path) const;

 private slots:
  void interfacesAdded(const QDBusMessage& message);
  void interfacesRemoved(const QDBusMessage& message);
  void propertiesChanged(const QDBusMessage& message);

 private:
  enum class Access { unknown, granted, denied, missing };
  struct RemoteObject {
    std::set<QString> interfaces;
    bool powered = false;    // Adapter1
    bool connected = false;  // Device1
  };
  class ExportedTree;

  void queryObjects();
  void ownerChanged(const QString& owner);
  void adoptProperties(const QString& path, const QString& interface, const QVariantMap& values);
  // Recomputes the state from what is known and reports a change.
  void refreshState();
  QString chooseAdapter() const;
  // Forgets the registrations at BlueZ, telling it where it still listens.
  void dropRegistrations(bool tellBluez);
  void endCentral(const QString& devicePath);
  void endAllCentrals();
  // A refusal of `error` means the user may not use Bluetooth.
  void noteRefusal(const QString& error);
  void callBluez(const QString& path, const QString& interface, const QString& method,
                 const QVariantList& arguments, std::function<void(const QDBusMessage&)> done);
  void flushNotifications();

  bool fromBluez(const QDBusMessage& message) const;
  QVariantMap properties(const QString& path, const QString& interface) const;
  std::map<QString, QVariantMap> interfacesOf(const QString& path) const;
  QString characteristicPath(std::size_t index) const;
  QString servicePath() const;
  std::optional<std::size_t> characteristicIndex(const QString& path) const;
  void handleRead(const QDBusMessage& message, std::size_t index);
  void handleWrite(const QDBusMessage& message, std::size_t index);
  // The central of a request's "device" option.
  std::optional<Uuid> centralFor(const QVariantMap& options);

  PeripheralManagerCallbacks callbacks_;
  QDBusConnection bus_;
  std::unique_ptr<ExportedTree> tree_;
  QString applicationPath_;
  QString advertisementPath_;

  bool exported_ = false;  // our objects are on the bus; without them nothing can be served
  Access access_ = Access::unknown;
  QString bluezOwner_;  // the unique name of bluetoothd while it runs
  std::map<QString, RemoteObject> objects_;
  QString adapter_;
  PeripheralManagerState state_ = PeripheralManagerState::unknown;
  bool reported_ = false;

  std::optional<PeripheralService> service_;
  bool applicationRegistered_ = false;  // asked for, and not refused so far
  std::uint64_t applicationGeneration_ = 0;
  bool advertising_ = false;
  std::vector<Uuid> advertised_;
  bool advertisementRegistered_ = false;  // asked for, and not refused so far
  std::uint64_t advertisementGeneration_ = 0;

  std::map<QString, Uuid> centrals_;  // by device path
  PeripheralRequestID nextRequest_ = 1;
  std::map<PeripheralRequestID, QDBusMessage> pendingReads_;
  std::map<PeripheralRequestID, QDBusMessage> pendingWrites_;
  std::map<std::size_t, std::uint8_t> pendingNotifications_;  // by characteristic index
  bool notificationFlushPosted_ = false;
};

}  // namespace qm
