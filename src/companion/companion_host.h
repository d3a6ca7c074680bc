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
//
// Transport: one GATT service with an inbound (write), an outbound (read and notify) and an
// overview (read) characteristic, rebuilt at every power-on. Devices write packets in chunks; the
// host answers each write before the assembled packet reaches the dispatcher. The host's packets
// are announced by a one-byte notification and then read, always the latest one per central.
//
// Every inbound packet is untrusted until its tag is checked: the dispatcher decodes it, picks
// the key from the device and the kind (the live invitation's key for "pair", the pair key or the
// removed pair's key for the rest), verifies, and only then checks the link (same central, same
// nonce) and the sequence window. Anything that fails is dropped without answer or log.
//
// Mobile blocking fails open: a device is told to block only while setup is complete, the switch
// is on, no pause holds, the device takes part and the model's last policy pass is under 12 s
// old. The decision is re-sent every 10 s and on every change. A guided blocking test steers its
// device only through the kind of those same messages.

#include <cstddef>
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
#include "policy/companion_overview.h"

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
  // A hello leaves the device connecting this long until it acknowledges.
  static constexpr double kHandshakeSeconds = 12;
  // A connected link that ends shows as reconnecting this long.
  static constexpr double kReconnectSeconds = 8;
  // A "Show on Mac" request counts only when it expires at most this far ahead.
  static constexpr double kShowOnMacWindowSeconds = 22;
  // Every allow, block and remove message expires this long after it was sent.
  static constexpr double kMessageLifetimeSeconds = 45;
  // Devices block only while the model's last policy pass lies less than this from now, either
  // way on the wall clock: a model that stopped calling must not leave them blocked.
  static constexpr double kPolicyFreshSeconds = 12;
  // The blocking test's limits: the device acting on a command, the user answering (also the
  // commanded block window), and a lost link during the commanded block.
  static constexpr double kTestCommandSeconds = 15;
  static constexpr double kTestUserSeconds = 60;
  static constexpr double kTestReconnectSeconds = 8;
  // Chunks are a flag byte and 1 … 180 payload bytes; a packet is at most 512 bytes.
  static constexpr std::size_t kMaxChunkSize = 181;
  static constexpr std::size_t kMaxInboundPacketSize = 512;
  // Flag bits of a chunk.
  static constexpr std::uint8_t kFirstChunk = 0x01;
  static constexpr std::uint8_t kLastChunk = 0x02;
  // The one byte that tells a central a packet waits to be read.
  static constexpr std::uint8_t kPacketNotification = 0x01;
  // The name this computer gives itself in "paired" when it has none; sent to the device as is.
  static constexpr std::string_view kFallbackComputerName = "Mac";
  // The name of a pairing request that carries none.
  static constexpr std::string_view kDefaultDeviceName = "Mobile device";
  static constexpr std::string_view kServiceFailedText =
      "This computer could not start the Bluetooth service.";
  static constexpr std::string_view kPairingNotSavedText =
      "The pairing could not be saved in the keyring.";

  // The blocking test's failure texts, shown in its sheet. They speak of the phone as the device
  // does; the one about Start Blocking names the iPhone for every kind of device.
  static constexpr std::string_view kTestNotReadyText =
      "The device didn’t confirm that it’s ready. Open Quillmere on the device, then try again.";
  static constexpr std::string_view kTestNoStartText =
      "The iPhone did not respond to Start Blocking. Open Quillmere on the device, then try "
      "again.";
  static constexpr std::string_view kTestNoEndText =
      "The device did not confirm that blocking ended.";
  static constexpr std::string_view kTestNotSavedText = "The device did not save the result.";
  static constexpr std::string_view kTestExpiredText = "The blocking test expired.";
  static constexpr std::string_view kTestConnectionEndedText =
      "The Bluetooth connection ended during the test.";
  static constexpr std::string_view kTestBlockingEndedText = "Blocking ended on the device.";
  static constexpr std::string_view kTestAccessText =
      "Allow Screen Time access on the device before testing.";
  static constexpr std::string_view kTestUnsafeText =
      "The device could not schedule automatic removal. Blocking was cleared.";
  static constexpr std::string_view kTestNeedsAppsText =
      "Finish choosing apps on the device before testing.";
  static constexpr std::string_view kTestPausedText = "Blocking is paused on the device.";
  static constexpr std::string_view kTestNotAutomaticText =
      "The device didn’t confirm automatic blocking. Check the selected apps and try again.";
  // The sheet's two negative answers.
  static constexpr std::string_view kTestNoShieldText = "The block screen didn’t appear.";
  static constexpr std::string_view kTestStillBlockedText =
      "The app was still blocked after the test ended.";

  // This computer's name as the system gives it, absent when it gives none.
  using HostNameLookup = std::function<std::optional<std::string>()>;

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

  // The open link of one device: the central it runs over, the nonce of the hello that opened it,
  // the number of the last message sent on it and the highest the device acknowledged.
  struct Connection {
    Uuid central;
    Uuid nonce;
    std::int64_t sequence = 0;
    std::int64_t acknowledged = 0;

    friend bool operator==(const Connection&, const Connection&) = default;
  };

  // Where a blocking test stands. Automatic route: the device is blocked by the policy already and
  // the user confirms the block screen. Commanded route: the device is allowed, then blocked for
  // at most a minute on the user's word, then released. Every phase before `passed` is
  // unfinished; the order matters.
  enum class TestPhase {
    checkingAutomatic,          // waits for the device to confirm it blocks
    confirmingAutomaticShield,  // waits for the user: is the block screen there?
    preparing,                  // waits for the device to confirm it allows
    instructions,               // waits for the user to open an app and press Start Blocking
    starting,                   // waits for the device to confirm the commanded block
    blocking,                   // waits for the user to see the block screen and end blocking
    ending,                     // waits for the device to confirm the block is off
    verifying,                  // waits for the user: does the app open again?
    finishing,                  // waits for the device to store the result
    passed,
    failed
  };

  // The running blocking test of one device; in memory only.
  struct Test {
    Uuid device;
    TestPhase phase = TestPhase::preparing;
    // Why the device is blocked on the automatic route; picks the sheet's explanation.
    std::optional<CompanionBlockingReason> automaticReason;
    // End of the commanded block window, on the wall clock.
    std::optional<Date> expires;
    bool sawShield = false;  // the user saw the block screen during the commanded block
    std::optional<std::string> error;
    bool connectionInterrupted = false;  // the failure came from the link ending

    bool isUnfinished() const { return phase < TestPhase::passed; }

    friend bool operator==(const Test&, const Test&) = default;
  };

  // The sealed overview one central is fetching, and the page prepared for its next read.
  struct OverviewTransfer {
    Uuid request;
    Uuid revision;
    std::string sealed;
    std::optional<std::string> page;  // in wire form

    friend bool operator==(const OverviewTransfer&, const OverviewTransfer&) = default;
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
  // `makeManager` when it first starts; `hostName` names this computer to newly paired devices.
  // Restores the settings and the registry; writes only this computer's identity back.
  CompanionHost(UserDefaults& defaults, bool isSetupComplete, const Clock& clock,
                Scheduler& scheduler, SecretStore& secrets, PeripheralManagerFactory makeManager,
                HostNameLookup hostName);
  ~CompanionHost() override;
  CompanionHost(const CompanionHost&) = delete;
  CompanionHost& operator=(const CompanionHost&) = delete;

  // The devices of `pairs`, unsorted; their blocking switches from `defaults` (true unless a
  // Boolean says otherwise).
  static std::vector<Device> makeDevices(const std::map<Uuid, CompanionProtocol::Pair>& pairs,
                                         const UserDefaults& defaults);
  // The user-default key of one device's blocking switch.
  static std::string deviceBlockingKey(const Uuid& device);
  // The GATT service published at every power-on: inbound (write), outbound (read and notify)
  // and overview (read), in this order.
  static PeripheralService gattService();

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
  // The running blocking test, at most one.
  const std::optional<Test>& test() const { return test_.get(); }

  // Setup is complete, mobile blocking is on, a device is paired and no pause is in force.
  bool isMobileBlockingActive() const;
  // Finishing setup would switch mobile blocking on: the user never chose (nothing of any type
  // is stored under "companion.automatic") and some device takes part in blocking.
  bool shouldEnableAutomaticOnSetup() const;

  // A change writes "companion.automatic" and, once setup is complete, broadcasts the policy.
  void setAutomatic(bool automatic);
  // A change writes the end of a timed pause under "companion.pausedUntil", or removes the key
  // (no pause, or one until restart), and broadcasts the policy.
  void setBlockingPause(std::optional<ActiveBlockingPause> pause);

  // This computer's identity, written into invitations.
  const Uuid& macID() const { return macID_; }

  // Creates the peripheral manager and starts the ticker; does nothing once started.
  void startManager();

  // ---- The blocking test. Each operation does nothing when its condition does not hold.
  // Ends any running test and begins one for `device`: only once setup is complete, for a
  // listed device that can be tested.
  void startTest(const Uuid& device);
  // Begins a failed test again, for its device while that is listed and can be tested.
  void retryTest();
  // In `instructions`, while the device has a link: the commanded block for a minute, or a new
  // test on the automatic route when the policy now blocks the device.
  void startBlocking();
  // The user sees the block screen.
  void confirmShield();
  // In `blocking` after the block screen was seen: releases the device.
  void endBlocking();
  // In `verifying`: the app opened again; the device stores the result.
  void confirmReopened();
  // Fails a running test with `error` and sends the device its normal decision.
  void failTest(std::string_view error, bool connectionInterrupted);
  // Forgets the running test and sends its device its normal decision.
  void endTest();

  // Shows a fresh invitation (any earlier one can no longer be answered), forgetting a pending
  // request and an approved device, and advertises.
  void startPairing();
  // Withdraws the invitation, the pending request and the approved device.
  void cancelPairing();
  // Stores the pending request's device under `name` (the display-name rule applies), lists it
  // and tells it that it is paired. Needs a pending request and a live invitation; a failed save
  // shows `pairingError` and keeps the request for another try.
  void approve(std::string_view name);

  // ---- Device management.
  // Names a paired device `name`, trimmed and otherwise as given; false when the trimmed name is
  // empty, the device is unknown or the save failed. Nothing is sent to the device.
  bool rename(const Uuid& device, std::string_view name);
  // Includes a listed device in mobile blocking or leaves it out; a linked device hears the new
  // decision at once.
  void setBlockingEnabled(bool enabled, const Uuid& device);
  // Moves a paired device to the removed pairs until it acknowledges; a linked device is told at
  // once. A failed save changes nothing and shows nothing.
  void remove(const Uuid& device);

  // ---- CompanionDevices.
  void setShowOnMac(std::function<void()> handler) override;
  bool hasDevices() const override { return !devices_.get().empty(); }
  void completeSetup() override;
  void updatePolicy(std::optional<CompanionBlockingReason> reason) override;
  void updateOverview(const CompanionOverview& overview) override;

 private:
  friend class CompanionHostTestPeer;

  // Drops the pairing request waiting for the user's confirmation.
  void clearApproval();
  // Edits a copy of the registry with `edit`, saves it and only then adopts it. After a failed
  // read the item is read again first: while that fails nothing is saved; once it succeeds, the
  // registry read replaces the one in memory (and the device list), and `edit` applies to it.
  bool changeRegistry(const std::function<void(Registry&)>& edit);
  // Takes a registry read from the store, after construction: rebuilds the device list and
  // starts the manager when the registry holds anything.
  void adoptLoadedRegistry(Registry registry);
  std::vector<Device> sortedDevices() const;
  // The row of `id`, null when there is none; valid until the rows next change.
  const Device* findDevice(const Uuid& id) const;
  // Changes the row of `id` with `change`; false when there is none.
  bool updateDevice(const Uuid& id, const std::function<void(Device&)>& change);
  // Replaces the invitation, wiping the secret of the one it replaces.
  void setInvite(std::optional<CompanionProtocol::Invitation> invite);
  void tick();

  // ---- Transport (companion_transport.cpp).
  // A state report: rebuilds the service at power-on; otherwise ends every link.
  void rebuildService(PeripheralManagerState state);
  void serviceAdded(const std::optional<std::string>& error);
  // Advertises while an invitation, a pair or a removed pair exists, once the service is up.
  void updateAdvertising();
  void handleWriteRequests(const std::vector<PeripheralWriteRequest>& requests);
  void handleReadRequest(const PeripheralReadRequest& request);
  void centralUnsubscribed(const Uuid& central);
  // Notifies again the centrals whose notification was refused, until one is refused again.
  void flushWaiting();
  // Seals `message`, keeps the packet as the one `central` reads next, and notifies it.
  void send(const CompanionProtocol::Message& message, std::string_view key, const Uuid& central);

  // ---- Messages and links (companion_links.cpp).
  // Never throws: a packet that cannot be handled is dropped.
  void handlePacket(std::string_view packet, const Uuid& central);
  void dispatch(std::string_view packet, const Uuid& central);
  void handlePairRequest(const CompanionProtocol::Message& message, std::string_view packet,
                         const Uuid& central);
  // Opens the link of a paired device and sends it the policy.
  void handleHello(const CompanionProtocol::Message& message, const Uuid& central);
  void handleAcknowledgement(const CompanionProtocol::Message& message);
  void handleRemovalByDevice(const CompanionProtocol::Message& message);
  void handleRemovedDevice(const CompanionProtocol::Message& message);
  // Ends the link of `device`, dropping what its central was sent; its inbound buffer stays.
  void linkEnded(const Uuid& device);
  // An accepted acknowledgement's effect on the device's row.
  void recordResponse(const Uuid& device, CompanionProtocol::Status status);
  void handleShowOnMac(const CompanionProtocol::Message& message);

  // ---- Pairing (companion_pairing_flow.cpp).
  // Tells the device on `central` that it is paired, under its new pair key.
  void sendPaired(const CompanionProtocol::Pair& pair, const Uuid& central, const Uuid& session);

  // ---- Policy messages (companion_policy.cpp).
  // Tells every linked device the current policy, and every linked removed device its removal.
  void broadcastPolicy();
  // The next allow or block message on the device's link; nothing without a link and a pair.
  void sendPolicy(const Uuid& device);
  // The removal to a linked removed device, always with the link's sequence + 1.
  void sendRemove(const Uuid& device);

  // The device's decision: a reason to block, absent to allow. Fails open: allows unless mobile
  // blocking is in force, the last policy pass is fresh and the device takes part.
  std::optional<CompanionBlockingReason> policyDecision(const Uuid& device) const;
  // A running test of `device` may replace the kind and the expiry of its policy message.
  void applyTestPhase(const Uuid& device, CompanionProtocol::Kind& kind, Date& expires) const;

  // ---- The blocking test (companion_test_flow.cpp).
  // Replaces the test with a new one for `device`, on the route the device's decision picks.
  void beginTest(const Uuid& device);
  // An accepted acknowledgement of the newest message sent to `device`.
  void advanceTest(const Uuid& device, CompanionProtocol::Status status);
  // The same, in the two phases of the automatic route.
  void advanceAutomaticTest(const Uuid& device, CompanionProtocol::Status status);
  // The failure text an acknowledged status means in a phase of the commanded route, if any.
  static std::optional<std::string_view> commandedFailure(TestPhase phase,
                                                          CompanionProtocol::Status status);
  // The failure text of any status but `blocked` on the automatic route.
  static std::string_view automaticFailure(CompanionProtocol::Status status);
  // Fails the test with `error` after `seconds`, replacing the pending timeout.
  void scheduleTestTimeout(std::string_view error, double seconds);
  void cancelTestTimeout();
  void cancelTestReconnectTimer();
  // An accepted acknowledgement from `device` ends the test's wait for it to reconnect.
  void cancelTestReconnectWait(const Uuid& device);
  // The link of `device` ended.
  void testLinkEnded(const Uuid& device);

  // ---- The overview transfer (companion_overview_transfer.cpp).
  // An "overview" message of a linked paired device: seals the overview at offset 0 and
  // prepares the page the central reads next.
  void handleOverviewRequest(const CompanionProtocol::Message& message, std::string_view pairKey,
                             const Uuid& central);

  UserDefaults& defaults_;
  const Clock& clock_;
  Scheduler& scheduler_;
  SecretStore& secrets_;
  PeripheralManagerFactory makeManager_;
  HostNameLookup hostName_;
  Logger logger_;

  Observable<std::vector<Device>> devices_;
  Observable<bool> isSetupComplete_;
  // Told of every assignment, so that a replaced invitation's secret can be wiped in place.
  Observable<std::optional<CompanionProtocol::Invitation>,
             ObservableNotification::onEveryAssignment>
      invite_;
  Observable<std::optional<Approval>> approval_;
  Observable<std::optional<Uuid>> approvedDevice_;
  Observable<PeripheralManagerState> bluetooth_{PeripheralManagerState::unknown};
  Observable<std::optional<std::string>> pairingError_;
  Observable<bool> automatic_{false};
  Observable<std::optional<ActiveBlockingPause>> blockingPause_;
  Observable<std::optional<Test>> test_;

  Uuid macID_;
  Registry registry_;
  // The last read of the registry failed; saving reads it again first.
  bool registryUnread_ = false;
  std::unique_ptr<PeripheralManager> manager_;
  std::optional<TimerId> ticker_;
  std::function<void()> showOnMac_;
  // Broadcasts so far.
  std::uint64_t policyBroadcasts_ = 0;

  // The model's last policy pass: its reason (absent: allow) and when it came.
  std::optional<CompanionBlockingReason> policyReason_;
  Date policyTimestamp_ = Date::distantPast();
  // The latest overview the model handed over; `overviewRevision_` changes with it.
  std::optional<CompanionOverview> overview_;

  // The blocking test's pending timeout and its reconnect wait during the commanded block.
  std::optional<TimerId> testTimer_;
  std::optional<TimerId> testReconnectTimer_;

  // Transport, per central (a central is known by its UUID).
  std::optional<Uuid> output_;           // the outbound characteristic while a service is published
  bool serviceReady_ = false;            // the platform confirmed the service
  std::map<Uuid, std::string> packets_;  // the last packet sent
  std::map<Uuid, std::string> writes_;   // the chunks' payloads so far
  std::map<Uuid, std::string> reads_;    // the packet that reads at later offsets are served from
  std::vector<Uuid> waiting_;            // refused notifications, in the order refused
  std::map<Uuid, OverviewTransfer> overviewTransfers_;

  // Links, per device.
  std::map<Uuid, Connection> connections_;
  std::map<Uuid, Uuid> handledShowRequests_;  // the last "Show on Mac" request acted upon
  std::optional<Uuid> overviewRevision_;      // the revision policy messages announce
};

std::string_view toString(CompanionHost::TestPhase phase);

}  // namespace qm
