/*
 * Publishes a GATT service and an advertisement through BlueZ on the system bus and passes what
 * happens to them on as callbacks. Calls to BlueZ leave through callBluez and are answered
 * asynchronously; BlueZ's own calls come in through ExportedTree to handleCall. The object list
 * and its signals feed `objects_`, from which refreshState derives the adapter and the state to
 * report. Generation counters make replies to a replaced registration count for nothing. A read or
 * write stays pending until `respond` is called with its request.
 */
#include "companion/bluez_peripheral_manager.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <utility>

#include "platform/bundle_info.h"
#include "platform/logging.h"

namespace qm {

namespace {

const QString kBluez = QStringLiteral("org.bluez");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kGattManager = QStringLiteral("org.bluez.GattManager1");
const QString kAdvertisingManager = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString kGattService = QStringLiteral("org.bluez.GattService1");
const QString kGattCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kAdvertisement = QStringLiteral("org.bluez.LEAdvertisement1");

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

void registerTypes() {
  // The static runs the registration once per process. QtDBus needs both types registered before
  // it can pack or unpack them, so the constructor does this before any call.
  static const bool registered = [] {
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
    return true;
  }();
  (void)registered;
}

Logger& logger() {
  static Logger logger(BundleInfo::bundleIdentifier(), "Companion");
  return logger;
}

// Our objects live below a path made of the bundle identifier, one folder per manager, so that
// two managers on one connection never meet.
QString rootPath() {
  static std::atomic<int> counter{0};
  QString path;
  for (const QString& part :
       QString::fromStdString(BundleInfo::bundleIdentifier()).split('.', Qt::SkipEmptyParts)) {
    QString element;
    for (QChar c : part) {
      // A D-Bus path element allows only ASCII letters, digits and "_". For the identifier
      // "org.my-app" the second manager gets "/org/my_app/companion/manager2".
      element += (c.isLetterOrNumber() && c.unicode() < 128) || c == '_' ? c : QChar('_');
    }
    path += '/' + element;
  }
  return path + QStringLiteral("/companion/manager%1").arg(++counter);
}

QString uuidText(const Uuid& uuid) { return QString::fromStdString(uuid.lowerText()); }

// GATT's property bits as BlueZ names them, in the order of the bits.
QStringList flags(std::uint8_t properties) {
  // 0x12 gives "read" and "notify". Bits outside the table are left out without an error.
  static const std::pair<std::uint8_t, const char*> kFlags[] = {
      {0x01, "broadcast"}, {0x02, "read"},   {0x04, "write-without-response"},
      {0x08, "write"},     {0x10, "notify"}, {0x20, "indicate"}};
  QStringList result;
  for (const auto& [bit, name] : kFlags) {
    if ((properties & bit) != 0) result << QString::fromLatin1(name);
  }
  return result;
}

// A map in a message may arrive still packed as a QDBusArgument or already unpacked, so both forms
// are handled. A missing argument gives an empty map.
QVariantMap mapArgument(const QVariant& value) {
  if (value.userType() == qMetaTypeId<QDBusArgument>()) {
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  }
  return value.toMap();
}

// Errors that mean BlueZ is there but does not let us use it; they lead to the unauthorized state.
bool isRefusal(const QString& error) {
  return error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
         error == QLatin1String("org.bluez.Error.NotAuthorized");
}

// Errors that mean no bluetoothd is on the bus. This is an ordinary condition, so queryObjects
// does not log it.
bool isMissing(const QString& error) {
  return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

}  // namespace

// Every call to a path below the application's root reaches the manager.
class BluezPeripheralManager::ExportedTree final : public QDBusVirtualObject {
 public:
  explicit ExportedTree(BluezPeripheralManager& manager) : manager_(manager) {}
  QString introspect(const QString& path) const override { return manager_.introspect(path); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    // handleCall answers each message or keeps it for a later reply, and returns true so that
    // QtDBus does not send an error of its own.
    return manager_.handleCall(message);
  }

 private:
  // The manager owns this object through `tree_`, so the reference does not outlive its target.
  BluezPeripheralManager& manager_;
};

BluezPeripheralManager::BluezPeripheralManager(PeripheralManagerCallbacks callbacks,
                                               QDBusConnection systemBus)
    : callbacks_(std::move(callbacks)), bus_(std::move(systemBus)) {
  registerTypes();
  applicationPath_ = rootPath();
  advertisementPath_ = applicationPath_ + QStringLiteral("/advertisement0");
  tree_ = std::make_unique<ExportedTree>(*this);
  exported_ = bus_.registerVirtualObject(applicationPath_, tree_.get(), QDBusConnection::SubPath);
  if (!exported_) logger().error("Bluetooth: cannot export the service objects on the system bus");
  // The signals are connected before the object list is asked for; the other way round, a change
  // between the two would be missed.
  bus_.connect(kBluez, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
               this, SLOT(interfacesAdded(QDBusMessage)));
  bus_.connect(kBluez, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"),
               this, SLOT(interfacesRemoved(QDBusMessage)));
  // The empty path matches every object, because each adapter and device sends this signal from
  // its own path.
  bus_.connect(kBluez, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
               SLOT(propertiesChanged(QDBusMessage)));
  auto* watcher = new QDBusServiceWatcher(kBluez, bus_, QDBusServiceWatcher::WatchForOwnerChange,
                                          this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
  if (!exported_) {
    // Nothing BlueZ says can change that, and on a bus that is not there at all no answer comes:
    // the state is known now, reported once the host holds its manager.
    QTimer::singleShot(0, this, [this] { refreshState(); });
    return;
  }
  // The first state report follows the answer.
  queryObjects();
}

BluezPeripheralManager::~BluezPeripheralManager() {
  // Calls the host has not answered yet get an error now, so that BlueZ does not wait for its
  // timeout.
  for (auto& [id, message] : pendingReads_) {
    bus_.send(message.createErrorReply(QString::fromLatin1(kFailedError), "Shutting down"));
  }
  for (auto& [id, message] : pendingWrites_) {
    bus_.send(message.createErrorReply(QString::fromLatin1(kFailedError), "Shutting down"));
  }
  // Runs while the objects are still exported. The calls are sent at once, and their watchers are
  // children of this object, so no reply handler runs after it is gone.
  dropRegistrations(access_ == Access::granted);
  bus_.disconnect(kBluez, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
                  this, SLOT(interfacesAdded(QDBusMessage)));
  bus_.disconnect(kBluez, QStringLiteral("/"), kObjectManager,
                  QStringLiteral("InterfacesRemoved"), this, SLOT(interfacesRemoved(QDBusMessage)));
  bus_.disconnect(kBluez, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QDBusMessage)));
  bus_.unregisterObject(applicationPath_, QDBusConnection::UnregisterTree);
}

// The returned function holds its own handle of the connection and can be called more than once;
// the counter in rootPath keeps the managers apart.
PeripheralManagerFactory BluezPeripheralManager::factory(QDBusConnection systemBus) {
  return [systemBus](PeripheralManagerCallbacks callbacks) -> std::unique_ptr<PeripheralManager> {
    return std::make_unique<BluezPeripheralManager>(std::move(callbacks), systemBus);
  };
}

// ---- Following BlueZ.

void BluezPeripheralManager::callBluez(const QString& path, const QString& interface,
                                       const QString& method, const QVariantList& arguments,
                                       std::function<void(const QDBusMessage&)> done) {
  QDBusMessage call = QDBusMessage::createMethodCall(kBluez, path, interface, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // `this` is both the watcher's parent and the context of the connection, so a reply after
  // destruction reaches nobody. Error replies are handed to `done` as well; it must look at the
  // message type. Without a `done` the reply is dropped.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [watcher, done = std::move(done)] {
            // Deleted later, because the watcher is the sender of the signal being handled.
            watcher->deleteLater();
            if (done) done(watcher->reply());
          });
}

void BluezPeripheralManager::queryObjects() {
  callBluez(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"), {},
            [this](const QDBusMessage& reply) {
              // Cleared before the reply is looked at, so a failed listing leaves no adapter to
              // choose.
              objects_.clear();
              if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                const QString error = reply.errorName();
                // A failure that is not a refusal counts as missing, which refreshState reports as
                // unsupported. Only the unexpected ones are logged.
                access_ = isRefusal(error) ? Access::denied : Access::missing;
                if (!isRefusal(error) && !isMissing(error)) {
                  logger().error("Bluetooth: BlueZ did not list its objects: " +
                                 error.toStdString());
                }
                refreshState();
                return;
              }
              access_ = Access::granted;
              // The sender of the reply is the unique bus name of the running bluetoothd.
              // fromBluez compares later calls with it.
              bluezOwner_ = reply.service();
              const auto objects =
                  qdbus_cast<ManagedObjects>(reply.arguments().first().value<QDBusArgument>());
              for (auto object = objects.begin(); object != objects.end(); ++object) {
                for (auto entry = object->begin(); entry != object->end(); ++entry) {
                  adoptProperties(object.key().path(), entry.key(), entry.value());
                }
              }
              // Called once after all objects are in, so that the host does not hear of states
              // that held only for half the list.
              refreshState();
            });
}

void BluezPeripheralManager::ownerChanged(const QString& owner) {
  // bluetoothd started or ended: whatever it knew of us is gone.
  endAllCentrals();
  // Must follow endAllCentrals, which looks up the notifying characteristic in `service_`; this
  // call resets it. BlueZ is not told, as the process that held the registrations has ended.
  dropRegistrations(false);
  objects_.clear();
  // From here until the next object list arrives, fromBluez turns down every call.
  bluezOwner_.clear();
  if (owner.isEmpty()) {
    access_ = Access::missing;
    refreshState();
    return;
  }
  queryObjects();
}

void BluezPeripheralManager::adoptProperties(const QString& path, const QString& interface,
                                             const QVariantMap& values) {
  // Creates the entry when the path is new and otherwise merges into it. A change signal carries
  // only what changed, so a property that is absent keeps its last value.
  RemoteObject& object = objects_[path];
  object.interfaces.insert(interface);
  if (interface == kAdapter && values.contains(QStringLiteral("Powered"))) {
    object.powered = values.value(QStringLiteral("Powered")).toBool();
  }
  if (interface == kDevice && values.contains(QStringLiteral("Connected"))) {
    object.connected = values.value(QStringLiteral("Connected")).toBool();
    // Has an effect only for a device that has read or written before, since only those have an
    // entry in `centrals_`.
    if (!object.connected) endCentral(path);
  }
}

void BluezPeripheralManager::interfacesAdded(const QDBusMessage& message) {
  // Signals before a successful listing are passed over: the list rebuilds `objects_` from nothing
  // when it arrives.
  if (message.arguments().size() < 2 || access_ != Access::granted) return;
  const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
  const auto interfaces =
      qdbus_cast<InterfaceProperties>(message.arguments().at(1).value<QDBusArgument>());
  for (auto entry = interfaces.begin(); entry != interfaces.end(); ++entry) {
    adoptProperties(path, entry.key(), entry.value());
  }
  refreshState();
}

void BluezPeripheralManager::interfacesRemoved(const QDBusMessage& message) {
  if (message.arguments().size() < 2 || access_ != Access::granted) return;
  const QString path = qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path();
  const QVariant& list = message.arguments().at(1);
  // Like a map, the list of names may come packed or unpacked.
  const QStringList removed = list.userType() == qMetaTypeId<QDBusArgument>()
                                  ? qdbus_cast<QStringList>(list.value<QDBusArgument>())
                                  : list.toStringList();
  auto object = objects_.find(path);
  if (object == objects_.end()) return;
  for (const QString& interface : removed) {
    object->second.interfaces.erase(interface);
    // A device can disappear without a "Connected" change; its removal ends the central too.
    if (interface == kDevice) endCentral(path);
  }
  // An object can lose one interface and keep others, so the entry goes only with the last of
  // them.
  if (object->second.interfaces.empty()) objects_.erase(object);
  refreshState();
}

void BluezPeripheralManager::propertiesChanged(const QDBusMessage& message) {
  if (message.arguments().size() < 2 || access_ != Access::granted) return;
  const QString interface = message.arguments().at(0).toString();
  if (interface != kAdapter && interface != kDevice) return;
  // A path not yet known is skipped, because adoptProperties would create an entry holding this
  // one interface.
  auto object = objects_.find(message.path());
  if (object == objects_.end()) return;
  adoptProperties(message.path(), interface, mapArgument(message.arguments().at(1)));
  refreshState();
}

QString BluezPeripheralManager::chooseAdapter() const {
  // The first adapter, by path, that can both serve GATT and advertise.
  for (const auto& [path, object] : objects_) {
    if (object.interfaces.count(kAdapter) != 0 && object.interfaces.count(kGattManager) != 0 &&
        object.interfaces.count(kAdvertisingManager) != 0) {
      // Power plays no part in the choice. If the first suitable adapter is off and a second one
      // is on, the first is still taken and refreshState reports poweredOff. An empty result means
      // no adapter fits.
      return path;
    }
  }
  return {};
}

void BluezPeripheralManager::refreshState() {
  // Until the first listing is answered nothing is known and nothing is reported. Without exported
  // objects the answer does not matter, so that case goes on.
  if (exported_ && access_ == Access::unknown) return;
  // Stays so when the objects are not exported, when BlueZ is missing, and when no adapter can
  // both serve and advertise.
  PeripheralManagerState next = PeripheralManagerState::unsupported;
  QString adapter;
  if (!exported_) {
    // BlueZ could never reach a service of ours: as good as no Bluetooth.
  } else if (access_ == Access::denied) {
    next = PeripheralManagerState::unauthorized;
  } else if (access_ == Access::granted) {
    adapter = chooseAdapter();
    if (!adapter.isEmpty()) {
      next = objects_.at(adapter).powered ? PeripheralManagerState::poweredOn
                                          : PeripheralManagerState::poweredOff;
    }
  }
  const bool adapterChanged = adapter != adapter_;
  if (next != PeripheralManagerState::poweredOn || adapterChanged) {
    // Runs while `adapter_` still names the old adapter, since the unregister calls go there.
    // BlueZ is told only if that adapter still exists.
    dropRegistrations(access_ == Access::granted && objects_.count(adapter_) != 0);
  }
  // Another adapter took over while powered on: the host must publish anew, so it hears of a
  // reset first.
  if (adapterChanged && reported_ && state_ == PeripheralManagerState::poweredOn &&
      next == PeripheralManagerState::poweredOn) {
    // Set before the callback, so that a host publishing from inside it reaches the new adapter.
    // If hci0 disappears while hci1 is on, the host hears resetting here and poweredOn below.
    adapter_ = adapter;
    state_ = PeripheralManagerState::resetting;
    if (callbacks_.stateUpdated) callbacks_.stateUpdated(state_);
  }
  adapter_ = adapter;
  // Repeated states are swallowed, except that the first one is reported whatever it is. After a
  // reset `state_` differs from `next`, so poweredOn gets through.
  if (reported_ && next == state_) return;
  reported_ = true;
  state_ = next;
  if (callbacks_.stateUpdated) callbacks_.stateUpdated(state_);
}

void BluezPeripheralManager::noteRefusal(const QString& error) {
  if (!isRefusal(error) || access_ == Access::denied) return;
  // One refused registration marks the whole manager as denied, and the signal handlers then
  // ignore BlueZ. Only a change of bluetoothd's bus owner, with the new listing it brings, can
  // lift this.
  access_ = Access::denied;
  refreshState();
}

void BluezPeripheralManager::dropRegistrations(bool tellBluez) {
  tellBluez = tellBluez && !adapter_.isEmpty();
  // Raising the counters cuts off replies still on their way: their handlers compare the captured
  // number and return.
  ++applicationGeneration_;
  ++advertisementGeneration_;
  if (tellBluez && applicationRegistered_) {
    callBluez(adapter_, kGattManager, QStringLiteral("UnregisterApplication"),
              {QVariant::fromValue(QDBusObjectPath(applicationPath_))}, nullptr);
  }
  if (tellBluez && advertisementRegistered_) {
    callBluez(adapter_, kAdvertisingManager, QStringLiteral("UnregisterAdvertisement"),
              {QVariant::fromValue(QDBusObjectPath(advertisementPath_))}, nullptr);
  }
  // The flags fall even when BlueZ is not told. The service is forgotten as well, so it has to be
  // added again once an adapter is powered on.
  applicationRegistered_ = false;
  advertisementRegistered_ = false;
  advertising_ = false;
  service_.reset();
}

void BluezPeripheralManager::endCentral(const QString& devicePath) {
  auto central = centrals_.find(devicePath);
  if (central == centrals_.end()) return;
  const Uuid uuid = central->second;
  // Erased before the callback, so a device that first disconnects and is then removed is reported
  // once. The id is copied beforehand because it lives in the erased entry.
  centrals_.erase(central);
  // The host is given the first characteristic that can notify, as BlueZ does not say which one a
  // central used. It keeps its default value when there is no service or no such characteristic.
  Uuid characteristic;
  if (service_) {
    for (const PeripheralCharacteristic& entry : service_->characteristics) {
      if ((entry.properties & PeripheralCharacteristic::kNotify) != 0) {
        characteristic = entry.uuid;
        break;
      }
    }
  }
  if (callbacks_.unsubscribed) callbacks_.unsubscribed(uuid, characteristic);
}

// Takes the first entry anew each round instead of iterating, since endCentral erases it and then
// calls the host.
void BluezPeripheralManager::endAllCentrals() {
  while (!centrals_.empty()) endCentral(centrals_.begin()->first);
}

// ---- Publishing.

void BluezPeripheralManager::removeAllServices() {
  if (applicationRegistered_ && !adapter_.isEmpty()) {
    callBluez(adapter_, kGattManager, QStringLiteral("UnregisterApplication"),
              {QVariant::fromValue(QDBusObjectPath(applicationPath_))}, nullptr);
  }
  applicationRegistered_ = false;
  // A registration reply still under way now belongs to an old generation and no longer reaches
  // serviceAdded. The advertisement is left as it is.
  ++applicationGeneration_;
  service_.reset();
}

void BluezPeripheralManager::addService(const PeripheralService& service) {
  // Only one service is held at a time. The old application is unregistered first because the new
  // one uses the same path.
  removeAllServices();
  // Stored before the registration is sent: BlueZ asks for our objects while it registers them,
  // and handleCall lists them from `service_`.
  service_ = service;
  if (adapter_.isEmpty()) {
    // Posted instead of called directly, so that the host hears of the failure after addService
    // has returned, as with a real reply. The generation check drops it if the service was
    // replaced or removed meanwhile.
    QTimer::singleShot(0, this, [this, generation = applicationGeneration_] {
      if (generation != applicationGeneration_) return;
      if (callbacks_.serviceAdded) callbacks_.serviceAdded("No Bluetooth adapter");
    });
    return;
  }
  // Set when the call is sent, not when it succeeds, so that a removal before the reply still
  // sends the unregister call.
  applicationRegistered_ = true;
  callBluez(adapter_, kGattManager, QStringLiteral("RegisterApplication"),
            {QVariant::fromValue(QDBusObjectPath(applicationPath_)), QVariantMap()},
            [this, generation = applicationGeneration_](const QDBusMessage& reply) {
              if (generation != applicationGeneration_) return;
              if (reply.type() == QDBusMessage::ReplyMessage) {
                if (callbacks_.serviceAdded) callbacks_.serviceAdded(std::nullopt);
                return;
              }
              applicationRegistered_ = false;
              const std::string error =
                  (reply.errorName() + ": " + reply.errorMessage()).toStdString();
              logger().error("Bluetooth: the service was not registered: " + error);
              // The host first learns that its service failed; noteRefusal may then change the
              // state and report unauthorized.
              if (callbacks_.serviceAdded) callbacks_.serviceAdded(error);
              noteRefusal(reply.errorName());
            });
}

void BluezPeripheralManager::startAdvertising(const std::vector<Uuid>& serviceUUIDs) {
  // The advertisement has one fixed path, so an earlier registration is taken back before the new
  // list is sent.
  if (advertisementRegistered_ && !adapter_.isEmpty()) {
    callBluez(adapter_, kAdvertisingManager, QStringLiteral("UnregisterAdvertisement"),
              {QVariant::fromValue(QDBusObjectPath(advertisementPath_))}, nullptr);
  }
  ++advertisementGeneration_;
  advertised_ = serviceUUIDs;
  // Must be set before the call: interfacesOf shows the advertisement only while this is true, and
  // BlueZ reads its properties during registration.
  advertising_ = true;
  advertisementRegistered_ = !adapter_.isEmpty();
  // Without an adapter nothing is sent. When one appears, refreshState drops this request, so it
  // has to be made again.
  if (adapter_.isEmpty()) return;
  callBluez(adapter_, kAdvertisingManager, QStringLiteral("RegisterAdvertisement"),
            {QVariant::fromValue(QDBusObjectPath(advertisementPath_)), QVariantMap()},
            [this, generation = advertisementGeneration_](const QDBusMessage& reply) {
              if (generation != advertisementGeneration_) return;
              // Success needs no further step, as the flags were set in advance. A failure takes
              // them back and is logged; there is no callback for it.
              if (reply.type() == QDBusMessage::ReplyMessage) return;
              advertisementRegistered_ = false;
              advertising_ = false;
              logger().error("Bluetooth: the advertisement was not registered: " +
                             (reply.errorName() + ": " + reply.errorMessage()).toStdString());
              noteRefusal(reply.errorName());
            });
}

void BluezPeripheralManager::stopAdvertising() {
  if (advertisementRegistered_ && !adapter_.isEmpty()) {
    callBluez(adapter_, kAdvertisingManager, QStringLiteral("UnregisterAdvertisement"),
              {QVariant::fromValue(QDBusObjectPath(advertisementPath_))}, nullptr);
  }
  // Keeps the failure of an earlier start from being handled after the stop.
  ++advertisementGeneration_;
  advertisementRegistered_ = false;
  advertising_ = false;
}

bool BluezPeripheralManager::notify(const Uuid& characteristic, const Uuid&, std::uint8_t value) {
  // The result is true in every case, so a caller is not asked to wait and send again.
  if (!service_) return true;
  for (std::size_t index = 0; index < service_->characteristics.size(); ++index) {
    if (service_->characteristics[index].uuid == characteristic) {
      // Kept per characteristic, the newest value winning: 5 and then 6 in the same turn of the
      // event loop sends only 6.
      pendingNotifications_[index] = value;
    }
  }
  // One signal reaches every subscriber: the sends of one turn share it.
  if (!notificationFlushPosted_ && !pendingNotifications_.empty()) {
    notificationFlushPosted_ = true;
    QTimer::singleShot(0, this, [this] { flushNotifications(); });
  }
  return true;
}

void BluezPeripheralManager::flushNotifications() {
  // Lowered before anything is sent, so that a later notify posts a flush of its own.
  notificationFlushPosted_ = false;
  std::map<std::size_t, std::uint8_t> pending;
  pending.swap(pendingNotifications_);
  // The service may have been dropped since the flush was posted; its values are then discarded.
  if (!service_) return;
  for (const auto& [index, value] : pending) {
    // The service may also have been replaced by one with fewer characteristics, which would put
    // the stored index out of range.
    if (index >= service_->characteristics.size()) continue;
    QDBusMessage signal = QDBusMessage::createSignal(characteristicPath(index), kProperties,
                                                     QStringLiteral("PropertiesChanged"));
    // BlueZ sends a notification to the subscribers when "Value" changes. It expects a byte array,
    // even for one byte.
    QVariantMap changed{
        {QStringLiteral("Value"), QByteArray(1, static_cast<char>(value))}};
    // The empty list stands for the invalidated properties; the signal's signature requires it.
    signal << kGattCharacteristic << changed << QStringList();
    bus_.send(signal);
  }
}

namespace {

// Translates a result into a D-Bus error name. `refusal` is what "attribute not found" becomes, so
// that a read and a write each get their own refusal. A value outside the listed cases gives the
// general failure.
QString errorFor(AttResult result, const char* refusal) {
  switch (result) {
    case AttResult::success: return {};
    case AttResult::attributeNotFound: return QString::fromLatin1(refusal);
    case AttResult::invalidAttributeValueLength:
      return QString::fromLatin1(BluezPeripheralManager::kRefusedWriteError);
  }
  return QString::fromLatin1(BluezPeripheralManager::kFailedError);
}

}  // namespace

void BluezPeripheralManager::respond(const PeripheralReadRequest& request, AttResult result,
                                     const std::string& value) {
  auto pending = pendingReads_.find(request.id);
  // An id that is unknown or already answered is ignored. As the entry is erased before sending, a
  // call gets no second reply.
  if (pending == pendingReads_.end()) return;
  QDBusMessage message = std::move(pending->second);
  pendingReads_.erase(pending);
  if (result == AttResult::success) {
    // Built with an explicit length, so that zero bytes inside the value are kept.
    bus_.send(message.createReply(
        QVariant(QByteArray(value.data(), static_cast<qsizetype>(value.size())))));
    return;
  }
  bus_.send(message.createErrorReply(errorFor(result, kRefusedReadError),
                                     QStringLiteral("ATT error %1").arg(int(result))));
}

void BluezPeripheralManager::respond(const PeripheralWriteRequest& request, AttResult result) {
  auto pending = pendingWrites_.find(request.id);
  if (pending == pendingWrites_.end()) return;
  QDBusMessage message = std::move(pending->second);
  pendingWrites_.erase(pending);
  if (result == AttResult::success) {
    bus_.send(message.createReply());
    return;
  }
  // The error text carries the numeric result, while the error name is what BlueZ acts on.
  bus_.send(message.createErrorReply(errorFor(result, kRefusedWriteError),
                                     QStringLiteral("ATT error %1").arg(int(result))));
}

// ---- Our objects.

QString BluezPeripheralManager::servicePath() const {
  return applicationPath_ + QStringLiteral("/service0");
}

QString BluezPeripheralManager::characteristicPath(std::size_t index) const {
  // The index in the path is the position in the service's list, so index 1 gives
  // ".../service0/char1".
  return servicePath() + QStringLiteral("/char%1").arg(index);
}

std::optional<std::size_t> BluezPeripheralManager::characteristicIndex(const QString& path) const {
  if (!service_) return std::nullopt;
  for (std::size_t index = 0; index < service_->characteristics.size(); ++index) {
    // Compares whole paths instead of reading the number, so forms such as "char01" do not match.
    if (characteristicPath(index) == path) return index;
  }
  return std::nullopt;
}

// The one description of our objects: the property calls, the object list and the introspection
// all draw on it, so they agree. A path with nothing to show gives an empty map, and so does the
// application root.
std::map<QString, QVariantMap> BluezPeripheralManager::interfacesOf(const QString& path) const {
  std::map<QString, QVariantMap> result;
  if (path == advertisementPath_ && advertising_) {
    QStringList uuids;
    for (const Uuid& uuid : advertised_) uuids << uuidText(uuid);
    // Exactly the service list: no name, no other data.
    result[kAdvertisement] = {{QStringLiteral("Type"), QStringLiteral("peripheral")},
                              {QStringLiteral("ServiceUUIDs"), uuids}};
  }
  // The advertisement does not depend on a service, so it is added before this return.
  if (!service_) return result;
  if (path == servicePath()) {
    result[kGattService] = {{QStringLiteral("UUID"), uuidText(service_->uuid)},
                            {QStringLiteral("Primary"), service_->primary}};
  } else if (std::optional<std::size_t> index = characteristicIndex(path)) {
    const PeripheralCharacteristic& characteristic = service_->characteristics[*index];
    result[kGattCharacteristic] = {
        {QStringLiteral("UUID"), uuidText(characteristic.uuid)},
        {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(servicePath()))},
        {QStringLiteral("Flags"), flags(characteristic.properties)}};
  }
  return result;
}

QVariantMap BluezPeripheralManager::properties(const QString& path,
                                               const QString& interface) const {
  const auto interfaces = interfacesOf(path);
  auto found = interfaces.find(interface);
  return found == interfaces.end() ? QVariantMap() : found->second;
}

QString BluezPeripheralManager::introspect(const QString& path) const {
  QString xml;
  // The root's object manager is not part of interfacesOf and is therefore written out here.
  if (path == applicationPath_) {
    xml += QStringLiteral(
        "<interface name=\"org.freedesktop.DBus.ObjectManager\">"
        "<method name=\"GetManagedObjects\"><arg type=\"a{oa{sa{sv}}}\" direction=\"out\"/>"
        "</method></interface>");
  }
  for (const auto& [interface, values] : interfacesOf(path)) {
    xml += QStringLiteral("<interface name=\"%1\">").arg(interface);
    if (interface == kGattCharacteristic) {
      xml += QStringLiteral(
          "<method name=\"ReadValue\"><arg type=\"a{sv}\" direction=\"in\"/>"
          "<arg type=\"ay\" direction=\"out\"/></method>"
          "<method name=\"WriteValue\"><arg type=\"ay\" direction=\"in\"/>"
          "<arg type=\"a{sv}\" direction=\"in\"/></method>"
          "<method name=\"StartNotify\"/><method name=\"StopNotify\"/>");
    }
    if (interface == kAdvertisement) xml += QStringLiteral("<method name=\"Release\"/>");
    xml += QStringLiteral("</interface>");
  }
  return xml;
}

bool BluezPeripheralManager::fromBluez(const QDBusMessage& message) const {
  // The bus itself fills in the sender's unique name. The first test matters while no bluetoothd
  // is known: no call passes then.
  return !bluezOwner_.isEmpty() && message.service() == bluezOwner_;
}

bool BluezPeripheralManager::handleCall(const QDBusMessage& message) {
  const QString path = message.path();
  const QString interface = message.interface();
  const QString member = message.member();
  // Comes before any dispatch, so that other programs on the system bus can neither list our
  // objects nor cause a callback.
  if (!fromBluez(message)) {
    bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                       QStringLiteral("Only bluetoothd may call here")));
    return true;
  }
  if (interface == kObjectManager && member == QLatin1String("GetManagedObjects") &&
      path == applicationPath_) {
    // Stays empty without a service. The advertisement is not listed, as BlueZ is given its path
    // directly in RegisterAdvertisement.
    ManagedObjects objects;
    if (service_) {
      objects.insert(QDBusObjectPath(servicePath()),
                     InterfaceProperties{{kGattService, properties(servicePath(), kGattService)}});
      for (std::size_t index = 0; index < service_->characteristics.size(); ++index) {
        objects.insert(QDBusObjectPath(characteristicPath(index)),
                       InterfaceProperties{{kGattCharacteristic,
                                            properties(characteristicPath(index),
                                                       kGattCharacteristic)}});
      }
    }
    bus_.send(message.createReply(QVariant::fromValue(objects)));
    return true;
  }
  if (interface == kProperties) {
    const QVariantList arguments = message.arguments();
    // A missing argument gives an empty name, which matches no interface and ends in the error
    // below.
    const QString target = arguments.value(0).toString();
    const auto interfaces = interfacesOf(path);
    auto found = interfaces.find(target);
    if (found == interfaces.end()) {
      bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                         QStringLiteral("No such interface")));
      return true;
    }
    if (member == QLatin1String("GetAll")) {
      bus_.send(message.createReply(QVariant::fromValue(found->second)));
    } else if (member == QLatin1String("Get") &&
               found->second.contains(arguments.value(1).toString())) {
      // "Get" must return a variant, hence the extra wrapping; "GetAll" returns the map as it is.
      // "Set" falls through to the error.
      bus_.send(message.createReply(
          QVariant::fromValue(QDBusVariant(found->second.value(arguments.value(1).toString())))));
    } else {
      bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                         QStringLiteral("No such property, or read-only")));
    }
    return true;
  }
  if (interface == kAdvertisement && member == QLatin1String("Release") &&
      path == advertisementPath_) {
    // BlueZ stopped advertising it.
    ++advertisementGeneration_;
    // With the flag down, a later stop or restart does not unregister what BlueZ has already let
    // go.
    advertisementRegistered_ = false;
    advertising_ = false;
    bus_.send(message.createReply());
    return true;
  }
  if (interface == kGattCharacteristic) {
    // A path that is not one of the current characteristics falls through to the unknown method
    // error at the end.
    if (std::optional<std::size_t> index = characteristicIndex(path)) {
      if (member == QLatin1String("ReadValue")) {
        handleRead(message, *index);
        return true;
      }
      if (member == QLatin1String("WriteValue")) {
        handleWrite(message, *index);
        return true;
      }
      if (member == QLatin1String("StartNotify") || member == QLatin1String("StopNotify")) {
        // Counted over all subscribers by BlueZ: nothing to learn about one central.
        bus_.send(message.createReply());
        return true;
      }
    }
  }
  bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                     QStringLiteral("No such method here")));
  return true;
}

// Gives each device a random id at its first read or write, so the host does not see the BlueZ
// path. The id lasts until endCentral; a device that disconnects and returns gets a new one.
std::optional<Uuid> BluezPeripheralManager::centralFor(const QVariantMap& options) {
  const QString device =
      qvariant_cast<QDBusObjectPath>(options.value(QStringLiteral("device"))).path();
  // A missing or wrongly typed option gives an empty path, which counts as no device.
  if (device.isEmpty() || device == QLatin1String("/")) return std::nullopt;
  auto found = centrals_.find(device);
  if (found != centrals_.end()) return found->second;
  return centrals_.emplace(device, Uuid::random()).first->second;
}

void BluezPeripheralManager::handleRead(const QDBusMessage& message, std::size_t index) {
  const QVariantMap options = mapArgument(message.arguments().value(0));
  std::optional<Uuid> central = centralFor(options);
  // A read that names no device cannot be told from another central's.
  if (!central || !callbacks_.readRequested) {
    bus_.send(message.createErrorReply(QString::fromLatin1(kRefusedReadError),
                                       QStringLiteral("No device")));
    return;
  }
  // A missing "offset" reads as 0.
  PeripheralReadRequest request{nextRequest_++, *central, service_->characteristics[index].uuid,
                                options.value(QStringLiteral("offset")).toUInt()};
  // Stored before the callback, so that the host can call `respond` from inside it. The message is
  // kept because the reply is built from it.
  pendingReads_.emplace(request.id, message);
  callbacks_.readRequested(request);
}

void BluezPeripheralManager::handleWrite(const QDBusMessage& message, std::size_t index) {
  const QVariantList arguments = message.arguments();
  const QVariantMap options = mapArgument(arguments.value(1));
  std::optional<Uuid> central = centralFor(options);
  if (!central || !callbacks_.writesRequested) {
    bus_.send(message.createErrorReply(QString::fromLatin1(kRefusedWriteError),
                                       QStringLiteral("No device")));
    return;
  }
  // The value stays absent when the first argument is not a byte array. The request still reaches
  // the host, which has to answer it.
  PeripheralWriteRequest request{nextRequest_++, *central, service_->characteristics[index].uuid,
                                 options.value(QStringLiteral("offset")).toUInt(), std::nullopt};
  if (arguments.size() >= 1 && arguments.at(0).canConvert<QByteArray>()) {
    const QByteArray bytes = arguments.at(0).toByteArray();
    // Copied with its length, so that zero bytes do not cut the value short.
    request.value = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  pendingWrites_.emplace(request.id, message);
  // Each WriteValue call becomes a list of one request and is answered by its own id.
  callbacks_.writesRequested({request});
}

}  // namespace qm
