#pragma once
// The companion host: this computer as the Bluetooth LE peripheral of the paired phones and
// tablets, and everything it knows about them: the pair registry in the secret store, the
// per-device settings in the user defaults, the device list the views show, and the mobile
// blocking switch and pause.
//
// One host lives for the whole process, made by the application model. Main thread only; no
// locks. Its observed properties are `Observable` values that notify only when a value changes.
// The peripheral manager and the 10 s ticker start together, at construction when the registry
// holds a pair or a removed pair, else when pairing first starts; they are never stopped while
// the host lives, and destroying the host cancels the ticker.
//
// The registry holds the only copy of each device's pair key. Every change goes to a copy that
// is saved first and adopted only when the save succeeded. A registry that could not be read is
// never written over: saving waits until a fresh read succeeds.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "companion/companion_pairing.h"
#include "companion/companion_protocol.h"
#include "platform/logging.h"
#include "platform/observable.h"
#include "platform/peripheral_manager.h"
#include "platform/scheduler.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"
#include "policy/app_model_services.h"
#include "policy/blocking_pause.h"

namespace qm {

class CompanionHost final : public CompanionDevices {
 public:
  // User-default keys.
  static constexpr std::string_view kMacIDKey = "companion.macID";
  static constexpr std::string_view kAutomaticKey = "companion.automatic";
  static constexpr std::string_view kPausedUntilKey = "companion.pausedUntil";
  // Followed by the device's UUID in upper case.
  static constexpr std::string_view kDeviceBlockingKeyPrefix = "companion.deviceBlocking.";
  // The secret-store account of the registry item.
  static constexpr std::string_view kRegistryAccount = "host";
  static constexpr double kTickSeconds = 10;

  // A device's link state as the views show it; computed, never stored.
  enum class ConnectionStatus { connected, reconnecting, disconnected, connecting };

  // One paired device, one per pair of the registry. The per-link fields start empty at every
  // launch. Instants are continuous-clock seconds (`Clock::continuousSeconds`), which keep
  // counting while the computer sleeps; they are never stored.
  struct Device {
    // How long an acknowledgement keeps an open link connected.
    static constexpr double kResponseFreshSeconds = 30;
    // After that, how long a link still counts as connecting.
    static constexpr double kConnectingGraceSeconds = 12;

    Uuid id;
    std::string name;
    std::optional<CompanionProtocol::DeviceKind> kind;
    bool isBlockingEnabled = true;
    // The device's state in its last accepted acknowledgement on the current link.
    std::optional<CompanionProtocol::Status> status;
    std::optional<double> lastResponse;       // when that acknowledgement arrived
    bool linkOpen = false;                    // it said hello on a link that has not ended
    std::optional<double> reconnectDeadline;  // a connected link ended: the end + 8 s
    std::optional<double> handshakeDeadline;  // hello while not connected: the hello + 12 s

    ConnectionStatus connectionStatus(double now) const;
    // The device has acknowledged on this link and can take part in a blocking test.
    bool canTest() const;

    friend bool operator==(const Device&, const Device&) = default;
  };

  // A pairing request waiting for the user's confirmation.
  struct Approval {
    Uuid device;
    std::string name;  // its display name
    std::optional<CompanionProtocol::DeviceKind> deviceKind;
    Uuid central;  // the Bluetooth central the request came from
    Uuid nonce;    // the `session` of its pair message

    friend bool operator==(const Approval&, const Approval&) = default;
  };

  // The paired devices and the removed ones whose acknowledgement of the removal has not come;
  // the keys of the latter still sign the removal and check the answers.
  struct Registry {
    std::map<Uuid, CompanionProtocol::Pair> pairs;
    std::map<Uuid, CompanionProtocol::Pair> removed;

    bool empty() const { return pairs.empty() && removed.empty(); }

    // {"pairs": [...], "removed": [...]}; each map an array alternating the device's UUID text
    // and its pair.
    Json toJson() const;
    // Both keys are required; a key that is no UUID, an odd count or a bad pair rejects the
    // whole registry. A UUID repeated in one map keeps its last pair.
    static std::optional<Registry> fromJson(const Json& json);

    // The registry in the item of `account`: empty when there is no such item; absent when the
    // store fails (unreachable, locked) or the bytes do not decode.
    static std::optional<Registry> load(SecretStore& store, std::string_view account);
    // Replaces the item's bytes, adding the item when there is none. The item is never deleted.
    bool save(SecretStore& store, std::string_view account) const;

    friend bool operator==(const Registry&, const Registry&) = default;
  };

  // `defaults`, `clock`, `scheduler` and `secrets` must outlive the host; the manager is made by
  // `makeManager` when it first starts. Restores the settings and the registry; writes only this
  // computer's identity back.
  CompanionHost(UserDefaults& defaults, bool isSetupComplete, const Clock& clock,
                Scheduler& scheduler, SecretStore& secrets, PeripheralManagerFactory makeManager);
  ~CompanionHost() override;
  CompanionHost(const CompanionHost&) = delete;
  CompanionHost& operator=(const CompanionHost&) = delete;

  // The devices of `pairs`, unsorted; their blocking switches from `defaults` (true unless a
  // Boolean says otherwise).
  static std::vector<Device> makeDevices(const std::map<Uuid, CompanionProtocol::Pair>& pairs,
                                         const UserDefaults& defaults);
  // The user-default key of one device's blocking switch.
  static std::string deviceBlockingKey(const Uuid& device);

  // ---- Observed properties.
  const std::vector<Device>& devices() const { return devices_.get(); }
  bool isSetupComplete() const { return isSetupComplete_.get(); }
  // The pairing invitation shown as a QR code.
  const std::optional<CompanionProtocol::Invitation>& invite() const { return invite_.get(); }
  const std::optional<Approval>& approval() const { return approval_.get(); }
  // The device the user has just approved in the open pairing flow.
  const std::optional<Uuid>& approvedDevice() const { return approvedDevice_.get(); }
  // The last state the peripheral manager reported.
  PeripheralManagerState bluetooth() const { return bluetooth_.get(); }
  const std::optional<std::string>& pairingError() const { return pairingError_.get(); }
  // Mobile blocking is switched on.
  bool automatic() const { return automatic_.get(); }
  const std::optional<ActiveBlockingPause>& blockingPause() const { return blockingPause_.get(); }

  // A change writes "companion.automatic" and, once setup is complete, broadcasts the policy.
  void setAutomatic(bool automatic);
  // A change writes the end of a timed pause under "companion.pausedUntil", or removes the key
  // (no pause, or one until restart), and broadcasts the policy.
  void setBlockingPause(std::optional<ActiveBlockingPause> pause);

  // This computer's identity, written into invitations.
  const Uuid& macID() const { return macID_; }

  // Creates the peripheral manager and starts the ticker; does nothing once started.
  void startManager();

  // ---- CompanionDevices.
  void setShowOnMac(std::function<void()> handler) override;
  bool hasDevices() const override { return !devices_.get().empty(); }
  void completeSetup() override;
  void updatePolicy(std::optional<CompanionBlockingReason> reason) override;
  void updateOverview(const CompanionOverview& overview) override;

 private:
  friend class CompanionHostTestPeer;

  // Edits a copy of the registry with `edit`, saves it and only then adopts it. After a failed
  // read the item is read again first: while that fails nothing is saved; once it succeeds, the
  // registry read replaces the one in memory (and the device list), and `edit` applies to it.
  bool changeRegistry(const std::function<void(Registry&)>& edit);
  // Takes a registry read from the store, after construction: rebuilds the device list and
  // starts the manager when the registry holds anything.
  void adoptLoadedRegistry(Registry registry);
  std::vector<Device> sortedDevices() const;
  void tick();
  // Tells every linked device the current policy.
  void broadcastPolicy();

  UserDefaults& defaults_;
  const Clock& clock_;
  Scheduler& scheduler_;
  SecretStore& secrets_;
  PeripheralManagerFactory makeManager_;
  Logger logger_;

  Observable<std::vector<Device>> devices_;
  Observable<bool> isSetupComplete_;
  Observable<std::optional<CompanionProtocol::Invitation>> invite_;
  Observable<std::optional<Approval>> approval_;
  Observable<std::optional<Uuid>> approvedDevice_;
  Observable<PeripheralManagerState> bluetooth_{PeripheralManagerState::unknown};
  Observable<std::optional<std::string>> pairingError_;
  Observable<bool> automatic_{false};
  Observable<std::optional<ActiveBlockingPause>> blockingPause_;

  Uuid macID_;
  Registry registry_;
  // The last read of the registry failed; saving reads it again first.
  bool registryUnread_ = false;
  std::unique_ptr<PeripheralManager> manager_;
  std::optional<TimerId> ticker_;
  std::function<void()> showOnMac_;
  // Broadcasts so far; nothing else shows one while no device can be linked.
  std::uint64_t policyBroadcasts_ = 0;
};

}  // namespace qm
