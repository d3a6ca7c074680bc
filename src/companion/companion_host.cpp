/*
 * Keeps the paired devices and the host's settings, and starts the peripheral manager whose
 * callbacks bring phone requests back into the host. The constructor loads the identity, registry,
 * automatic setting and pause from storage. The registry holds the pairs, while `devices_` is the
 * observable list built from it, with live connection details added to its rows. Changes to the
 * pairs go through `changeRegistry`, which saves before memory changes; changes to a row go
 * through `updateDevice`. Setting changes are stored first and then sent out by the policy
 * broadcast, which the ticker also repeats.
 */
#include "companion/companion_host.h"

#include <algorithm>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/bundle_info.h"

namespace qm {

// The order of the checks decides the result: a fresh answer on an open link wins over both
// deadlines. Were the limits 10 and 5 seconds, an open link last heard from 12 seconds ago, with
// no deadline running, would be `connecting`, and at 15 seconds `disconnected`.
CompanionHost::ConnectionStatus CompanionHost::Device::connectionStatus(double now) const {
  if (linkOpen && lastResponse && now - *lastResponse < kResponseFreshSeconds) {
    return ConnectionStatus::connected;
  }
  // Tested before `linkOpen`, so a closed link still shows as reconnecting until its deadline
  // passes.
  if (reconnectDeadline && now < *reconnectDeadline) return ConnectionStatus::reconnecting;
  if (!linkOpen) return ConnectionStatus::disconnected;
  if (handshakeDeadline && now < *handshakeDeadline) return ConnectionStatus::connecting;
  if (!lastResponse) return ConnectionStatus::disconnected;
  return now - *lastResponse < kResponseFreshSeconds + kConnectingGraceSeconds
             ? ConnectionStatus::connecting
             : ConnectionStatus::disconnected;
}

// A device that has not yet reported a status cannot be tested either.
bool CompanionHost::Device::canTest() const {
  return status && *status != CompanionProtocol::Status::needsApps &&
         *status != CompanionProtocol::Status::accessRequired;
}

std::string CompanionHost::deviceBlockingKey(const Uuid& device) {
  return std::string(kDeviceBlockingKeyPrefix) + device.text();
}

// Rows come out in UUID order with only stored facts filled in; link, status and deadlines start
// at their defaults.
std::vector<CompanionHost::Device> CompanionHost::makeDevices(
    const std::map<Uuid, CompanionProtocol::Pair>& pairs, const UserDefaults& defaults) {
  std::vector<Device> devices;
  devices.reserve(pairs.size());
  for (const auto& [key, pair] : pairs) {
    Device device;
    device.id = pair.id;
    device.name = pair.name;
    device.kind = pair.deviceKind;
    // Any value that is not a Boolean counts as the default: taking part.
    device.isBlockingEnabled = defaults.boolValue(deviceBlockingKey(pair.id)).value_or(true);
    devices.push_back(std::move(device));
  }
  return devices;
}

CompanionHost::CompanionHost(UserDefaults& defaults, bool isSetupComplete, const Clock& clock,
                             Scheduler& scheduler, SecretStore& secrets,
                             PeripheralManagerFactory makeManager, HostNameLookup hostName)
    : defaults_(defaults),
      clock_(clock),
      scheduler_(scheduler),
      secrets_(secrets),
      makeManager_(std::move(makeManager)),
      hostName_(std::move(hostName)),
      logger_(BundleInfo::bundleIdentifier(), "Companion"),
      isSetupComplete_(isSetupComplete) {
  // This computer's identity: the stored one when it parses, else a new one; always written
  // back in upper case.
  std::optional<std::string> storedMacID = defaults_.stringValue(kMacIDKey);
  std::optional<Uuid> parsedMacID = storedMacID ? Uuid::parse(*storedMacID) : std::nullopt;
  macID_ = parsedMacID.value_or(Uuid::random());
  defaults_.set(kMacIDKey, macID_.text());

  if (std::optional<Registry> loaded = Registry::load(secrets_, kRegistryAccount)) {
    registry_ = std::move(*loaded);
  } else {
    // Makes `changeRegistry` read again before any save, so the empty registry in memory cannot
    // replace the stored pairs.
    registryUnread_ = true;
    logger_.error(
        "Paired devices could not be read from the keyring; they stay stored and nothing is "
        "saved over them until they can be read");
  }
  devices_.set(sortedDevices());

  // Set directly, since `setAutomatic` would write the value back and could broadcast in the
  // middle of construction.
  automatic_.set(defaults_.boolValue(kAutomaticKey).value_or(false));
  // A pause that has ended stays stored until the pause next changes.
  if (std::optional<Date> end = defaults_.dateValue(kPausedUntilKey); end && *end > clock_.now()) {
    blockingPause_.set(ActiveBlockingPause::until(*end));
  }

  if (!registry_.empty()) startManager();
}

CompanionHost::~CompanionHost() {
  // Timers hold the host only weakly: none may run once it is gone.
  if (ticker_) scheduler_.cancel(*ticker_);
  if (testTimer_) scheduler_.cancel(*testTimer_);
  if (testReconnectTimer_) scheduler_.cancel(*testReconnectTimer_);
}

std::vector<CompanionHost::Device> CompanionHost::sortedDevices() const {
  std::vector<Device> devices = makeDevices(registry_.pairs, defaults_);
  const LocalizedStandardComparison order;
  // A stable sort keeps devices with equal names in UUID order, so they do not swap places between
  // rebuilds.
  std::stable_sort(devices.begin(), devices.end(),
                   [&order](const Device& a, const Device& b) { return order(a.name, b.name); });
  return devices;
}

// The pointer leads into the list held by `devices_`; do not use it after `updateDevice` or
// another `devices_.set`.
const CompanionHost::Device* CompanionHost::findDevice(const Uuid& id) const {
  const std::vector<Device>& devices = devices_.get();
  auto row = std::find_if(devices.begin(), devices.end(),
                          [&id](const Device& device) { return device.id == id; });
  return row == devices.end() ? nullptr : &*row;
}

// Edits a copy and publishes it whole. The row keeps its position even if its name changes, and
// nothing is stored: callers persist the change themselves. An unknown id returns false without
// calling `change`.
bool CompanionHost::updateDevice(const Uuid& id, const std::function<void(Device&)>& change) {
  std::vector<Device> devices = devices_.get();
  auto row = std::find_if(devices.begin(), devices.end(),
                          [&id](const Device& device) { return device.id == id; });
  if (row == devices.end()) return false;
  change(*row);
  devices_.set(std::move(devices));
  return true;
}

void CompanionHost::setInvite(std::optional<CompanionProtocol::Invitation> invite) {
  if (!invite && !invite_.get()) return;
  // Edited in place, because wiping a copy would leave the held secret in memory.
  invite_.modify([&invite](std::optional<CompanionProtocol::Invitation>& held) {
    // Assignment would free the old secret's buffer as it is.
    if (held) wipeBytes(held->secret);
    held = std::move(invite);
  });
}

void CompanionHost::setAutomatic(bool automatic) {
  if (!automatic_.set(automatic)) return;
  defaults_.set(kAutomaticKey, automatic);
  if (isSetupComplete_.get()) broadcastPolicy();
}

void CompanionHost::setBlockingPause(std::optional<ActiveBlockingPause> pause) {
  if (!blockingPause_.set(pause)) return;
  // A pause until restart is never stored.
  if (pause && pause->endDate()) {
    defaults_.set(kPausedUntilKey, *pause->endDate());
  } else {
    // Also reached by a pause without an end: an older end date left here would be restored by the
    // constructor at the next launch.
    defaults_.remove(kPausedUntilKey);
  }
  broadcastPolicy();
}

// May be called repeatedly, as the manager and the ticker are each created only once. Without a
// factory only the ticker starts.
void CompanionHost::startManager() {
  if (!manager_ && makeManager_) {
    PeripheralManagerCallbacks callbacks;
    // The host owns the manager, which reports nothing once destroyed.
    callbacks.stateUpdated = [this](PeripheralManagerState state) { rebuildService(state); };
    callbacks.serviceAdded = [this](const std::optional<std::string>& error) {
      serviceAdded(error);
    };
    callbacks.readRequested = [this](const PeripheralReadRequest& request) {
      handleReadRequest(request);
    };
    callbacks.writesRequested = [this](const std::vector<PeripheralWriteRequest>& requests) {
      handleWriteRequests(requests);
    };
    // Whatever the characteristic: the central is gone for this service.
    callbacks.unsubscribed = [this](const Uuid& central, const Uuid&) {
      centralUnsubscribed(central);
    };
    callbacks.readyToUpdateSubscribers = [this] { flushWaiting(); };
    manager_ = makeManager_(std::move(callbacks));
  }
  if (!ticker_) {
    // Cancelled by the destructor, so a tick never finds the host gone.
    ticker_ = scheduler_.repeat(kTickSeconds, kTickSeconds, [this] { tick(); });
  }
}

void CompanionHost::tick() {
  const std::optional<ActiveBlockingPause>& pause = blockingPause_.get();
  // `pause` refers to the held value, which this call replaces, so it must not be read afterwards.
  if (pause && pause->isOver(clock_.now())) setBlockingPause(std::nullopt);
  broadcastPolicy();
}

// Applies `edit` to a copy and keeps it only once saved, so a failure leaves memory matching
// storage. The copy may come from a registry loaded just now, so `edit` has to look its device up
// again. True means saved, not that `edit` found anything.
bool CompanionHost::changeRegistry(const std::function<void(Registry&)>& edit) {
  if (registryUnread_) {
    std::optional<Registry> loaded = Registry::load(secrets_, kRegistryAccount);
    if (!loaded) return false;
    adoptLoadedRegistry(std::move(*loaded));
  }
  Registry changed = registry_;
  edit(changed);
  if (!changed.save(secrets_, kRegistryAccount)) return false;
  // Iterators into the former `registry_.pairs` must not be used after this.
  registry_ = std::move(changed);
  return true;
}

void CompanionHost::adoptLoadedRegistry(Registry registry) {
  registry_ = std::move(registry);
  registryUnread_ = false;
  logger_.notice("Paired devices read from the keyring");
  devices_.set(sortedDevices());
  // After a failed first read the constructor had an empty registry and started nothing, so the
  // start happens here.
  if (!registry_.empty()) startManager();
}

void CompanionHost::setShowOnMac(std::function<void()> handler) { showOnMac_ = std::move(handler); }

}  // namespace qm
