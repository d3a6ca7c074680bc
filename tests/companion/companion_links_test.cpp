// The companion host's dispatcher and links: pairing requests, hellos, acknowledgements,
// removals, "Show on Mac", link ends, and packets that must change nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/crypto.h"
#include "companion_host_fixture.h"
#include "platform/logging.h"

namespace qm {
namespace {

using namespace test;
using DeviceKind = CompanionProtocol::DeviceKind;
using Status = CompanionProtocol::Status;
using Connection = CompanionHost::ConnectionStatus;

// Neither this id nor kStranger is put in a registry here, so both count as devices the host has
// no pair for. They differ only in their first digit, which a comparison of the whole id has to
// notice.
const Uuid kNewcomer = Uuid::parse("2E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kStranger = Uuid::parse("3E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
// Matches the pairs built with 'r' in this file: a removed pair is given a different key from a
// live one, so a test can tell which of the two a packet was tagged with.
const std::string kRemovedKey(32, 'r');

// Log records while it lives.
class LogCapture {
 public:
  // The sink holds a pointer to this object, so a capture has to stay where it was built; a copy
  // or a move would leave the sink writing to the old address. Records logged before this point
  // are not seen, which is why tests create it after their setup.
  LogCapture() {
    setLogSink([this](const LogRecord& record) { records.push_back(record); });
  }
  // Installs an empty sink rather than the one that was there before. Two captures must therefore
  // not overlap: when the inner one ends, the outer one stops receiving records too.
  ~LogCapture() { setLogSink({}); }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const LogRecord& record : records) texts.push_back(record.message);
    return texts;
  }
  std::vector<LogRecord> records;
};

// Builds hosts in the few starting states the tests share and wraps the message building. The
// helpers go through the fixture's fake store, clock, scheduler and Bluetooth manager, so a host's
// answers can be read back per central and time moves only when a test moves it.
class CompanionLinksTest : public CompanionHostFixture {
 protected:
  // The phone paired (and the pad when asked), Bluetooth on and the service confirmed.
  std::unique_ptr<CompanionHost> pairedHost(bool withPad = false) {
    // Each pair gets its own key letter, 'p' for the phone and 'q' for the pad, so a packet tagged
    // for one of them does not pass for the other.
    Registry registry;
    registry.pairs[kPhone] = pairOf(kPhone, "Phone", DeviceKind::phone, 'p');
    if (withPad) registry.pairs[kPad] = pairOf(kPad, "Pad", DeviceKind::pad, 'q');
    return poweredHost(registry);
  }
  // The phone removed by the user; its removal not acknowledged yet.
  std::unique_ptr<CompanionHost> removedHost() {
    // Only `removed` is filled and `pairs` stays empty, so the phone has no row in devices() but
    // the host still has a key for talking to it.
    Registry registry;
    registry.removed[kPhone] = pairOf(kPhone, "Phone", DeviceKind::phone, 'r');
    return poweredHost(registry);
  }
  // `device` asks to pair over `central`, tagged with the live invitation's key for it.
  void requestPairing(CompanionHost& host, const Uuid& central, const Uuid& device,
                      const Uuid& session) {
    // Needs a live or expired invitation to be present, since it is dereferenced without a check:
    // call startPairing first. The key depends on the device as well as on the invitation's
    // secret.
    deliver(central, linkMessage(Kind::pair, device, session), host.invite()->pairKey(device));
  }
  // The link's counters for `device`.
  const CompanionHost::Connection& link(const CompanionHost& host, const Uuid& device = kPhone) {
    // Looks the link up with at(), so a device without a link makes the test fail with an
    // exception instead of comparing against an empty entry.
    return Peer::connections(host).at(device);
  }
  // The defaults describe the ordinary case, the phone answering on its first session. Passing
  // nullopt for the sequence or status leaves that member out of the message, which the refusal
  // tests rely on.
  Message ack(std::optional<std::int64_t> sequence, std::optional<Status> status = Status::allowed,
              const Uuid& device = kPhone, const Uuid& session = kSession) {
    Message message = linkMessage(Kind::ack, device, session, sequence);
    message.status = status;
    return message;
  }
  // The phone linked over central A, three messages sent and the first acknowledged.
  std::unique_ptr<CompanionHost> linkedHost() {
    // Counting it through: the hello sends message 1, the device acknowledges 1, and the two ticks
    // send messages 2 and 3. The link ends up with 3 sent and 1 acknowledged, the numbers the
    // sequence window tests are built on.
    auto host = pairedHost();
    hello(kCentralA, kPhone, kSession, kPhoneKey);
    deliver(kCentralA, ack(1), kPhoneKey);
    scheduler.advance(CompanionHost::kTickSeconds);
    scheduler.advance(CompanionHost::kTickSeconds);
    return host;
  }
  // Throws when the device has no row, so a missing row is reported as such. Tests fetch the row
  // again after a delivery that may change it instead of keeping an older reference.
  const CompanionHost::Device& row(const CompanionHost& host, const Uuid& id) {
    for (const CompanionHost::Device& device : host.devices()) {
      if (device.id == id) return device;
    }
    throw std::logic_error("no row for the device");
  }
  // Deadlines and response times in a device's row are on this continuous clock. Message and
  // invitation expiries use the clock's now() instead, so the two must not be compared with each
  // other.
  double now() { return clock().continuousSeconds(); }
};

// ---- Starting and withdrawing a pairing.

TEST_F(CompanionLinksTest, StartingAPairingShowsAFreshCodeAndWithdrawingItClearsTheFlow) {
  // Building a host with nothing stored makes no Bluetooth manager; the count of 0 here is what
  // gives the count of 1 after startPairing its meaning.
  auto host = makeHost();
  ASSERT_EQ(managers.made(), 0u);
  host->startPairing();
  ASSERT_TRUE(host->invite().has_value());
  EXPECT_EQ(host->invite()->mac, host->macID());
  EXPECT_EQ(host->invite()->expires, clock().now().addingSeconds(300));
  EXPECT_EQ(host->invite()->secret.size(), 32u);
  // The manager and the ticker start with the first pairing.
  EXPECT_EQ(managers.made(), 1u);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  powerOn();
  EXPECT_TRUE(manager().isAdvertising());

  requestPairing(*host, kCentralA, kNewcomer, kSession);
  ASSERT_TRUE(host->approval().has_value());
  // A copy, because the next startPairing replaces the host's invitation and the old secret is
  // needed for the comparison. Starting again also drops the request that was waiting for
  // approval.
  const CompanionProtocol::Invitation first = *host->invite();
  host->startPairing();
  EXPECT_EQ(host->approval(), std::nullopt);
  EXPECT_NE(host->invite()->secret, first.secret);

  // A service that fails to be added is what produces the pairing error. It is set up before the
  // cancellation, together with an approved device, so that the checks below show which parts of
  // the flow are cleared and which one is kept.
  manager().reportState(PeripheralManagerState::poweredOn);
  manager().reportServiceAdded(std::string("failed"));
  ASSERT_TRUE(host->pairingError().has_value());
  Peer::setApprovedDevice(*host, kNewcomer);
  host->cancelPairing();
  EXPECT_EQ(host->invite(), std::nullopt);
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
  EXPECT_EQ(host->approval(), std::nullopt);
  // The error stays for the view to show.
  EXPECT_TRUE(host->pairingError().has_value());
}

// ---- Pairing requests.

struct PairCase {
  const char* name;
  // Prepares the host and gives the key the request is tagged with.
  std::function<std::string(CompanionHost&, ManualScheduler&)> key;
};

// Each case prepares a key that is wrong in one way and sends the same request with it. A refused
// request must leave the state as it was and put no answer on the central for the device to read.
TEST_F(CompanionLinksTest, APairRequestCountsOnlyWithALiveInvitationAndItsKeyForTheDevice) {
  const std::vector<PairCase> cases = {
      {"no invitation", [](CompanionHost&, ManualScheduler&) { return std::string(32, 'i'); }},
      {"the invitation expired",
       [](CompanionHost& host, ManualScheduler& scheduler) {
         // The time moves by exactly the lifetime, so this is the first moment at which the code
         // no longer counts. The invitation is still there to derive the right key from, which
         // leaves the expiry as the only reason to refuse.
         host.startPairing();
         scheduler.clock().advance(CompanionProtocol::Invitation::kLifetimeSeconds);
         return host.invite()->pairKey(kNewcomer);
       }},
      {"another device's invitation key",
       [](CompanionHost& host, ManualScheduler&) {
         // The secret is the live one but the key was derived for another device, so a key handed
         // to one device cannot be used to pair a different one.
         host.startPairing();
         return host.invite()->pairKey(kStranger);
       }},
      {"an earlier invitation's key",
       [](CompanionHost& host, ManualScheduler&) {
         // The key is taken from the first invitation before the second startPairing replaces its
         // secret. The device and the time are right; only the secret behind the key is out of
         // date.
         host.startPairing();
         std::string key = host.invite()->pairKey(kNewcomer);
         host.startPairing();
         return key;
       }},
      {"a pair key",
       [](CompanionHost& host, ManualScheduler&) {
         host.startPairing();
         return kPhoneKey;
       }},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = pairedHost();
    // Runs before the snapshot, since most cases start a pairing here and that changes the
    // invitation. Taken the other way round, the comparison would fail on the setup and not on the
    // request.
    const std::string key = c.key(*host, scheduler);
    const Peer::State before = Peer::state(*host);
    deliver(kCentralA, linkMessage(Kind::pair, kNewcomer, kSession), key);
    EXPECT_EQ(Peer::state(*host), before);
    EXPECT_EQ(read(kCentralA).result, AttResult::attributeNotFound);
  }
}

TEST_F(CompanionLinksTest, AnAcceptedRequestWaitsForApprovalAndIsAnsweredWaitingApproval) {
  auto host = pairedHost();
  host->startPairing();
  // Live until the last microsecond before it expires.
  clock().advance(CompanionProtocol::Invitation::kLifetimeSeconds - 0.000001);
  // Taken one microsecond before the expiry. With the case above that refuses at exactly the
  // lifetime, this fixes the rule: a code counts while the time is before its expiry, and not at
  // it.
  const std::string key = host->invite()->pairKey(kNewcomer);
  Message pair = linkMessage(Kind::pair, kNewcomer, kSession);
  pair.name = "A phone with a rather long name";
  pair.deviceKind = DeviceKind::pad;
  pair.sequence = 7;  // ignored
  deliver(kCentralA, pair, key);

  // The name is cut to 24 characters, "A phone with a rather lo". The approval also remembers the
  // central and the session, which say where the request came from and which session it belongs
  // to.
  EXPECT_EQ(host->approval(), (CompanionHost::Approval{kNewcomer, "A phone with a rather lo",
                                                       DeviceKind::pad, kCentralA, kSession}));
  // The expected answer has no sequence, so the 7 in the request is not echoed. It is tagged with
  // the invitation's key because the device has no pair key yet.
  EXPECT_EQ(receive(kCentralA, key), linkMessage(Kind::waitingApproval, kNewcomer, kSession));
  EXPECT_EQ(notificationsTo(kCentralA), 1u);
  // Nothing is stored until the user approves.
  EXPECT_EQ(Peer::registry(*host).pairs.size(), 1u);
  // Counts the host's own writes; the pair that the fixture stored beforehand is not among them.
  EXPECT_EQ(secrets.writes(), 0u);
}

TEST_F(CompanionLinksTest, ARequestWithoutANameIsShownAsMobileDevice) {
  auto host = pairedHost();
  host->startPairing();
  // The message built here carries neither a name nor a kind. The name gets a fallback text for
  // the user to read, while the missing kind stays missing.
  requestPairing(*host, kCentralA, kNewcomer, kSession);
  ASSERT_TRUE(host->approval().has_value());
  EXPECT_EQ(host->approval()->name, "Mobile device");
  EXPECT_EQ(host->approval()->deviceKind, std::nullopt);
}

TEST_F(CompanionLinksTest, APendingRequestOrAnExistingPairTurnsOtherRequestsAway) {
  auto host = pairedHost();
  host->startPairing();
  requestPairing(*host, kCentralA, kNewcomer, kSession);
  ASSERT_TRUE(host->approval().has_value());
  // Taken with the first request already waiting, so a later request that replaced its central,
  // session or name would show up as a difference.
  const Peer::State pending = Peer::state(*host);

  // Another device, the same device again over another central, and an already paired device.
  requestPairing(*host, kCentralB, kStranger, kOtherSession);
  requestPairing(*host, kCentralB, kNewcomer, kOtherSession);
  EXPECT_EQ(Peer::state(*host), pending);
  EXPECT_EQ(read(kCentralB).result, AttResult::attributeNotFound);

  // Clears the pending approval so that the next refusal has another cause: the phone is already
  // in `pairs`. A paired device is turned away here even though its request carries the right
  // invitation key.
  host->startPairing();  // the request is forgotten
  ASSERT_EQ(host->approval(), std::nullopt);
  requestPairing(*host, kCentralB, kPhone, kOtherSession);
  EXPECT_EQ(host->approval(), std::nullopt);
  EXPECT_EQ(read(kCentralB).result, AttResult::attributeNotFound);
}

// `hostName` is what the computer reports and `sent` is what the device is told. A missing name
// and an empty one end differently: nullopt gives "Mac", while an empty string gives "Device".
// Long names are cut to 24 characters, as a device's name is.
struct PairedNameCase {
  const char* name;
  std::optional<std::string> hostName;
  std::string sent;
};

TEST_F(CompanionLinksTest, TheApprovedDeviceRepeatingItsRequestIsToldItIsPairedWhileTheCodeLives) {
  const std::vector<PairedNameCase> cases = {
      {"the computer's name", "Workstation", "Workstation"},
      {"no name", std::nullopt, "Mac"},
      {"a long name", "Build server in the third-floor lab", "Build server in the thir"},
      {"an empty name", "", "Device"},
  };
  for (const PairedNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    hostName = c.hostName;
    auto host = pairedHost();
    host->startPairing();
    // Together with the pair that pairedHost stored, this is the state after the user's approval.
    // The approved id is what sets this device apart from an already paired one, whose request
    // gets no answer.
    Peer::setApprovedDevice(*host, kPhone);
    // Derived once and kept, because the request is sent again after the code has expired and
    // should then differ from the answered ones in its time only.
    const std::string invitationKey = host->invite()->pairKey(kPhone);
    // A device that missed the answer sends the same request again and must get the same answer,
    // so the loop checks that answering once does not use up the approval.
    for (int repeat = 0; repeat < 2; ++repeat) {
      deliver(kCentralA, linkMessage(Kind::pair, kPhone, kSession), invitationKey);
      Message expected = linkMessage(Kind::paired, kPhone, kSession);
      expected.name = c.sent;
      // Tagged with the pair key.
      EXPECT_EQ(receive(kCentralA, kPhoneKey), expected);
    }
    EXPECT_EQ(notificationsTo(kCentralA), 2u);

    // While approved, nobody else is heard.
    requestPairing(*host, kCentralB, kNewcomer, kOtherSession);
    EXPECT_EQ(host->approval(), std::nullopt);
    EXPECT_EQ(notificationsTo(kCentralB), 0u);

    // Once the code expired, repeats go unanswered.
    clock().advance(CompanionProtocol::Invitation::kLifetimeSeconds);
    deliver(kCentralA, linkMessage(Kind::pair, kPhone, kSession), invitationKey);
    EXPECT_EQ(notificationsTo(kCentralA), 2u);
  }
}

TEST_F(CompanionLinksTest, TheApprovedDevicesHelloClosesThePairing) {
  auto host = pairedHost();
  host->startPairing();
  Peer::setApprovedDevice(*host, kPhone);
  // Tagged with the pair key, which proves that the device received its pairing. From then on the
  // code has no further use, so the invitation and the approved device are both cleared and the
  // link opens as for any paired device.
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  EXPECT_EQ(host->invite(), std::nullopt);
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
  EXPECT_TRUE(Peer::connections(*host).contains(kPhone));
  // Still advertising: a pair exists.
  EXPECT_TRUE(manager().isAdvertising());
}

// ---- Hellos.

TEST_F(CompanionLinksTest, AHelloOpensTheLinkAndItsFirstMessageCarriesSequenceOne) {
  auto host = pairedHost();
  // Read before the hello, since the deadline counts from the moment it arrives. The test does not
  // move the clock in between, so the deadline can be compared exactly.
  const double helloAt = now();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  // The last two numbers are the latest sequence sent and the latest acknowledged. Opening a link
  // sends the first policy message at once, so it starts at 1 and 0, not at 0 and 0.
  EXPECT_EQ(link(*host), (CompanionHost::Connection{kCentralA, kSession, 1, 0}));

  // The policy message carries a lifetime of 45 seconds from its sending. The sequence and expiry
  // are part of the comparison, so a change to either shows up here.
  Message expected = linkMessage(Kind::allow, kPhone, kSession, 1);
  expected.expires = clock().now().addingSeconds(45);
  EXPECT_EQ(receive(kCentralA, kPhoneKey), expected);

  const CompanionHost::Device& phone = row(*host, kPhone);
  EXPECT_TRUE(phone.linkOpen);
  // The device has 12 seconds to acknowledge. The deadline itself is already too late: the row
  // reads connecting before it and disconnected at exactly 12 seconds.
  EXPECT_EQ(phone.handshakeDeadline, helloAt + 12);
  EXPECT_EQ(phone.connectionStatus(now()), Connection::connecting);
  EXPECT_EQ(phone.connectionStatus(helloAt + 12), Connection::disconnected);
}

TEST_F(CompanionLinksTest, ANewHelloReplacesTheLinkAndTheOldOnesMessagesAreDropped) {
  auto host = pairedHost();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  deliver(kCentralA, ack(1), kPhoneKey);
  ASSERT_EQ(row(*host, kPhone).connectionStatus(now()), Connection::connected);
  scheduler.advance(CompanionHost::kTickSeconds);  // message 2 on the old link

  hello(kCentralB, kPhone, kOtherSession, kPhoneKey);
  // The counters start over with the new session instead of going on from 2, and the central and
  // session are replaced together.
  EXPECT_EQ(link(*host), (CompanionHost::Connection{kCentralB, kOtherSession, 1, 0}));
  EXPECT_EQ(receive(kCentralB, kPhoneKey)->sequence, 1);
  // Connected before the hello: no handshake wait.
  EXPECT_EQ(row(*host, kPhone).handshakeDeadline, std::nullopt);

  // Three acknowledgements of message 1 follow: old central with old session, old central with new
  // session, new central with old session. Each is correctly tagged, so the state stays the same
  // only if the central and the session must both match the link.
  const Peer::State before = Peer::state(*host);
  deliver(kCentralA, ack(1, Status::blocked, kPhone, kSession), kPhoneKey);
  deliver(kCentralA, ack(1, Status::blocked, kPhone, kOtherSession), kPhoneKey);
  deliver(kCentralB, ack(1, Status::blocked, kPhone, kSession), kPhoneKey);
  EXPECT_EQ(Peer::state(*host), before);
  // The same message with both halves right is accepted, which shows that the three before it were
  // dropped for their central or session and not for their sequence.
  deliver(kCentralB, ack(1, Status::blocked, kPhone, kOtherSession), kPhoneKey);
  EXPECT_EQ(row(*host, kPhone).status, Status::blocked);
  EXPECT_EQ(link(*host).acknowledged, 1);
}

TEST_F(CompanionLinksTest, AHelloOverACentralDropsThatCentralsOverviewTransfer) {
  auto host = pairedHost();
  // Transfers are put in directly for both centrals. They are kept per central, so a hello may
  // clear only its own entry; the other one shows that a device's hello does not disturb a
  // transfer elsewhere.
  Peer::overviewTransfers(*host)[kCentralA] = {kSession, kSession, "box", std::string("page")};
  Peer::overviewTransfers(*host)[kCentralB] = {kSession, kSession, "box", std::string("page")};
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  EXPECT_FALSE(Peer::overviewTransfers(*host).contains(kCentralA));
  EXPECT_TRUE(Peer::overviewTransfers(*host).contains(kCentralB));
}

// `storedAfter` is checked in the registry in memory and in the store, and `shown` in the device's
// row. They differ only when the save is refused: the row shows the kind just reported while the
// stored pair keeps the old one. `writes` counts attempts, so a refused save counts as 1.
struct DeviceKindCase {
  const char* name;
  std::optional<DeviceKind> stored;
  std::optional<DeviceKind> reported;
  bool saveWorks;
  std::optional<DeviceKind> storedAfter;
  std::optional<DeviceKind> shown;
  std::size_t writes;
};

TEST_F(CompanionLinksTest, TheDeviceKindIsSavedOnlyWhenItChangedAndTheSaveWorked) {
  const std::vector<DeviceKindCase> cases = {
      {"same kind", DeviceKind::phone, DeviceKind::phone, true, DeviceKind::phone,
       DeviceKind::phone, 0},
      {"none reported", DeviceKind::phone, std::nullopt, true, DeviceKind::phone, DeviceKind::phone,
       0},
      {"new kind", DeviceKind::phone, DeviceKind::pad, true, DeviceKind::pad, DeviceKind::pad, 1},
      {"first kind", std::nullopt, DeviceKind::pad, true, DeviceKind::pad, DeviceKind::pad, 1},
      {"save refused", DeviceKind::phone, DeviceKind::pad, false, DeviceKind::phone,
       DeviceKind::pad, 1},
  };
  for (const DeviceKindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case starts the write count at 0 and drops the kind that the previous
    // case saved.
    secrets = FakeSecretStore();
    storePairs({pairOf(kPhone, "Phone", c.stored, 'p')});
    // Set after the pair is stored and before the host exists, so a refusal hits the host's own
    // save and not the preparation.
    secrets.setRefusesWrites(!c.saveWorks);
    auto host = makeHost();
    powerOn();
    hello(kCentralA, kPhone, kSession, kPhoneKey, c.reported);
    EXPECT_EQ(secrets.writes(), c.writes);
    EXPECT_EQ(Peer::registry(*host).pairs.at(kPhone).deviceKind, c.storedAfter);
    // Reads the registry back from the store, because the copy in memory alone would not show
    // whether a change was really written, or kept in memory after a failed write.
    std::optional<Registry> saved = Registry::load(secrets, "host");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->pairs.at(kPhone).deviceKind, c.storedAfter);
    EXPECT_EQ(row(*host, kPhone).kind, c.shown);
    // The link opens whatever the save did.
    EXPECT_EQ(receive(kCentralA, kPhoneKey)->sequence, 1);
  }
}

TEST_F(CompanionLinksTest, TwoLinkedDevicesKeepTheirOwnCountersAndCentrals) {
  auto host = pairedHost(true);
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  // The tick comes between the two hellos, so the phone has been sent 2 messages and the pad 1.
  // With equal counters, a mix-up of the two links could go unnoticed.
  scheduler.advance(CompanionHost::kTickSeconds);
  hello(kCentralB, kPad, kOtherSession, kPadKey);
  EXPECT_EQ(link(*host, kPhone), (CompanionHost::Connection{kCentralA, kSession, 2, 0}));
  EXPECT_EQ(link(*host, kPad), (CompanionHost::Connection{kCentralB, kOtherSession, 1, 0}));

  // The pad's acknowledgement over the phone's central is dropped, valid tag and all.
  const Peer::State before = Peer::state(*host);
  // The key, session and sequence are the pad's own; only the central belongs to the other device.
  // A valid tag alone is therefore not enough to be heard.
  deliver(kCentralA, ack(1, Status::allowed, kPad, kOtherSession), kPadKey);
  EXPECT_EQ(Peer::state(*host), before);
  deliver(kCentralB, ack(1, Status::allowed, kPad, kOtherSession), kPadKey);
  EXPECT_EQ(row(*host, kPad).status, Status::allowed);
  EXPECT_EQ(row(*host, kPhone).status, std::nullopt);
}

// ---- Sequence windows.

struct WindowCase {
  // Shown by the trace when a case fails.
  const char* name;
  Kind kind;
  std::optional<std::int64_t> sequence;
  std::optional<Status> status;
  bool accepted;
  Uuid central = kCentralA;  // the link's
  Uuid session = kSession;   // the link's nonce
};

// The link has sent 3 messages and the device acknowledged 1.
TEST_F(CompanionLinksTest, APairedDevicesAcknowledgementsAndRemovalsNeedAFreshSequence) {
  const std::vector<WindowCase> cases = {
      {"ack of the acknowledged one", Kind::ack, 1, Status::allowed, false},
      {"ack of one not yet acknowledged", Kind::ack, 2, Status::allowed, true},
      {"ack of the latest", Kind::ack, 3, Status::blocked, true},
      {"ack of one never sent", Kind::ack, 4, Status::allowed, false},
      {"ack far ahead", Kind::ack, INT64_MAX, Status::allowed, false},
      {"ack without a sequence", Kind::ack, std::nullopt, Status::allowed, false},
      {"ack of 0", Kind::ack, 0, Status::allowed, false},
      {"ack below 0", Kind::ack, INT64_MIN, Status::allowed, false},
      {"ack without a status", Kind::ack, 2, std::nullopt, false},
      {"remove with the acknowledged one", Kind::remove, 1, std::nullopt, false},
      {"remove with one not yet acknowledged", Kind::remove, 2, std::nullopt, true},
      {"remove with the next one", Kind::remove, 4, std::nullopt, true},
      {"remove beyond the next one", Kind::remove, 5, std::nullopt, false},
      {"remove without a sequence", Kind::remove, std::nullopt, std::nullopt, false},
      {"a kind only this computer sends", Kind::allow, 2, Status::allowed, false},
      {"another kind only devices are sent", Kind::paired, 2, Status::allowed, false},
      {"ack over another central", Kind::ack, 2, Status::allowed, false, kCentralB},
      {"ack with another nonce", Kind::ack, 2, Status::allowed, false, kCentralA, kOtherSession},
      {"remove over another central", Kind::remove, 2, std::nullopt, false, kCentralB},
      {"remove with another nonce", Kind::remove, 2, std::nullopt, false, kCentralA, kOtherSession},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted removal empties the registry, so the next case starts from a new store and a
    // newly linked host.
    secrets = FakeSecretStore();
    auto host = linkedHost();
    // Checks the starting numbers that the table depends on. If the helper or the broadcasts
    // change, the test stops here instead of reporting misleading results for the cases.
    ASSERT_EQ(link(*host), (CompanionHost::Connection{kCentralA, kSession, 3, 1}));
    const Peer::State before = Peer::state(*host);
    Message message = linkMessage(c.kind, kPhone, c.session, c.sequence);
    message.status = c.status;
    deliver(c.central, message, kPhoneKey);
    // A refused message must leave no trace at all: comparing the whole state also covers the
    // acknowledged number, which would otherwise block the proper message that follows.
    if (!c.accepted) {
      EXPECT_EQ(Peer::state(*host), before);
    } else if (c.kind == Kind::ack) {
      // The number jumps to the one named, so acknowledging 3 straight after 1 also settles 2; the
      // device need not answer every message.
      EXPECT_EQ(link(*host).acknowledged, *c.sequence);
      EXPECT_EQ(row(*host, kPhone).status, c.status);
    } else {
      EXPECT_FALSE(Peer::registry(*host).pairs.contains(kPhone));
    }
  }
}

TEST_F(CompanionLinksTest, AnAcceptedAcknowledgementRecordsTheStatusAndClearsTheWaits) {
  auto host = pairedHost();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  ASSERT_TRUE(row(*host, kPhone).handshakeDeadline.has_value());
  // Three seconds is inside the 12-second handshake wait, so the deadline is still set when the
  // acknowledgement arrives and clearing it is the acknowledgement's doing.
  clock().advance(3);
  deliver(kCentralA, ack(1, Status::needsApps), kPhoneKey);
  const CompanionHost::Device& phone = row(*host, kPhone);
  EXPECT_EQ(phone.status, Status::needsApps);
  EXPECT_EQ(phone.lastResponse, now());
  EXPECT_EQ(phone.handshakeDeadline, std::nullopt);
  EXPECT_EQ(phone.reconnectDeadline, std::nullopt);
  EXPECT_EQ(phone.connectionStatus(now()), Connection::connected);
  // Connected is not sufficient for the blocking test: a device that reports needsApps cannot be
  // tested.
  EXPECT_FALSE(phone.canTest());
  // The same acknowledgement again is dropped.
  clock().advance(1);
  // Sequence 1 is no longer above the acknowledged number, so the whole message is dropped, and
  // with it the newer status. A replayed packet cannot change what the row shows.
  deliver(kCentralA, ack(1, Status::ready), kPhoneKey);
  EXPECT_EQ(row(*host, kPhone).status, Status::needsApps);
}

TEST_F(CompanionLinksTest, ADeviceRemovingItselfIsForgottenAtOnce) {
  // A setting stored for this device, so that the check below can show that forgetting the device
  // removes its setting as well as its pair.
  defaults.set(CompanionHost::deviceBlockingKey(kPhone), false);
  auto host = linkedHost();
  // Sequence 4 is one more than the 3 messages sent, the highest number a removal may carry.
  deliver(kCentralA, linkMessage(Kind::remove, kPhone, kSession, 4), kPhoneKey);
  EXPECT_TRUE(Peer::registry(*host).pairs.empty());
  // The device asked for this itself, so it is not kept in `removed` to be told about it later,
  // unlike a device that the user removes.
  EXPECT_TRUE(Peer::registry(*host).removed.empty());
  EXPECT_EQ(Registry::load(secrets, "host"), Registry{});
  EXPECT_TRUE(host->devices().empty());
  EXPECT_EQ(defaults.value(CompanionHost::deviceBlockingKey(kPhone)), std::nullopt);
  EXPECT_TRUE(Peer::connections(*host).empty());
  EXPECT_FALSE(Peer::packets(*host).contains(kCentralA));
  // Nothing is left to advertise for; no answer is sent.
  EXPECT_FALSE(manager().isAdvertising());
  // These are the three policy messages from the setup: one for the hello and one for each tick.
  EXPECT_EQ(notificationsTo(kCentralA), 3u);
}

TEST_F(CompanionLinksTest, ARemovalThatCannotBeSavedChangesNothingAndMayBeRepeated) {
  auto host = linkedHost();
  secrets.setRefusesWrites(true);
  // The comparison includes the link's counters. They stay at 3 sent and 1 acknowledged when the
  // save fails, so the same removal with sequence 2 is still inside the window and works on the
  // second attempt.
  const Peer::State before = Peer::state(*host);
  deliver(kCentralA, linkMessage(Kind::remove, kPhone, kSession, 2), kPhoneKey);
  EXPECT_EQ(Peer::state(*host), before);
  EXPECT_TRUE(manager().isAdvertising());
  secrets.setRefusesWrites(false);
  deliver(kCentralA, linkMessage(Kind::remove, kPhone, kSession, 2), kPhoneKey);
  EXPECT_TRUE(host->devices().empty());
}

// ---- Removed devices.

TEST_F(CompanionLinksTest, ARemovedDeviceIsToldOfItsRemovalUntilItAcknowledges) {
  auto host = removedHost();
  EXPECT_TRUE(host->devices().empty());
  hello(kCentralA, kPhone, kSession, kRemovedKey);
  // A removal is sent but not counted: the link stays at 0 sent, and the message has the fixed
  // number 1. A paired device's link would read 1 here.
  EXPECT_EQ(link(*host), (CompanionHost::Connection{kCentralA, kSession, 0, 0}));
  Message expected = linkMessage(Kind::remove, kPhone, kSession, 1);
  expected.expires = clock().now().addingSeconds(45);
  EXPECT_EQ(receive(kCentralA, kRemovedKey), expected);

  // Every broadcast repeats it with the same number.
  scheduler.advance(CompanionHost::kTickSeconds);
  // Only the expiry moves on with the clock; sequence, session and key stay the same, so a late
  // acknowledgement of an earlier copy still counts.
  expected.expires = clock().now().addingSeconds(45);
  EXPECT_EQ(receive(kCentralA, kRemovedKey), expected);
  EXPECT_EQ(notificationsTo(kCentralA), 2u);

  // Only an acknowledgement of exactly that number counts.
  const Peer::State before = Peer::state(*host);
  deliver(kCentralA, ack(2), kRemovedKey);
  deliver(kCentralA, ack(0), kRemovedKey);
  deliver(kCentralA, ack(std::nullopt), kRemovedKey);
  deliver(kCentralA, linkMessage(Kind::remove, kPhone, kSession, 1), kRemovedKey);
  // An overview request with its offset and both ids filled in: a removed device gets no content,
  // whatever it asks for.
  Message overview = linkMessage(Kind::overview, kPhone, kSession);
  overview.overviewOffset = 0;
  overview.overviewRequestID = kOtherSession;
  overview.overviewRevision = kOtherSession;
  deliver(kCentralA, overview, kRemovedKey);
  deliver(kCentralA, ack(1, Status::allowed, kPhone, kOtherSession), kRemovedKey);
  EXPECT_EQ(Peer::state(*host), before);

  // Its status does not matter.
  ASSERT_TRUE(manager().isAdvertising());
  // Sent without a status, which would get a paired device's acknowledgement refused. A removal
  // only needs to know that the message arrived.
  deliver(kCentralA, ack(1, std::nullopt), kRemovedKey);
  EXPECT_EQ(Peer::registry(*host), Registry{});
  EXPECT_EQ(Registry::load(secrets, "host"), Registry{});
  EXPECT_TRUE(Peer::connections(*host).empty());
  // With neither a pair nor a removal left to deliver, the host stops advertising. The check
  // before the acknowledgement shows that the pending removal alone kept it going.
  EXPECT_FALSE(manager().isAdvertising());
}

TEST_F(CompanionLinksTest, AnAcknowledgedRemovalThatCannotBeSavedKeepsTheRemovedPair) {
  auto host = removedHost();
  hello(kCentralA, kPhone, kSession, kRemovedKey);
  secrets.setRefusesWrites(true);
  const Peer::State before = Peer::state(*host);
  // The failed save must keep the removed pair and its link. If they were dropped from memory
  // only, the removal could not be acknowledged again and would come back from the store later.
  deliver(kCentralA, ack(1), kRemovedKey);
  EXPECT_EQ(Peer::state(*host), before);
  secrets.setRefusesWrites(false);
  deliver(kCentralA, ack(1), kRemovedKey);
  EXPECT_EQ(Peer::registry(*host), Registry{});
}

TEST_F(CompanionLinksTest, ADeviceBothPairedAndRemovedUsesThePairKeyAndIsHandledAsRemoved) {
  Registry registry;
  registry.pairs[kPhone] = pairOf(kPhone, "Phone", std::nullopt, 'p');
  registry.removed[kPhone] = pairOf(kPhone, "Phone", std::nullopt, 'r');
  auto host = poweredHost(registry);

  // When the device is in both lists, incoming packets are checked against the pair key only, so a
  // hello with the removed pair's key opens no link.
  hello(kCentralA, kPhone, kSession, kRemovedKey);
  EXPECT_TRUE(Peer::connections(*host).empty());
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  // The removal, signed as every removal is, with the removed pair's key.
  std::optional<Message> sent = receive(kCentralA, kRemovedKey);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->kind, Kind::remove);
  EXPECT_EQ(sent->sequence, 1);
  // The link exists but serves the removal, so the device's row does not show it as open.
  EXPECT_FALSE(row(*host, kPhone).linkOpen);
  // Note the two directions: the removal goes out under the removed pair's key, while its
  // acknowledgement comes in under the pair key. It settles only the removal, and the live pair
  // stays.
  deliver(kCentralA, ack(1), kPhoneKey);
  EXPECT_FALSE(Peer::registry(*host).removed.contains(kPhone));
  EXPECT_TRUE(Peer::registry(*host).pairs.contains(kPhone));
}

// ---- "Show on Mac".

struct ShowCase {
  const char* name;
  double expiresIn;  // seconds from now
  bool accepted;
};

TEST_F(CompanionLinksTest, ShowOnMacCountsOnlyInsideItsWindowAndOncePerRequest) {
  auto host = pairedHost();
  int shown = 0;
  host->setShowOnMac([&] { ++shown; });
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  // Starts after the hello, so the records counted at the end come from the show requests alone.
  LogCapture log;
  const std::vector<ShowCase> cases = {
      {"1 s in the past", -1, false}, {"a microsecond in the past", -0.000001, false},
      {"expiring now", 0, true},      {"10 s ahead", 10, true},
      {"22 s ahead", 22, true},       {"just over 22 s ahead", 22.000001, false},
      {"23 s ahead", 23, false},
  };
  std::int64_t sequence = 1;
  int expectedShown = 0;
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case, since an id that was already handled would be ignored whatever its
    // expiry and would hide the result of the window check.
    const Uuid request = Uuid::random();
    Message message = ack(sequence, Status::blocked);
    message.showRequestID = request;
    message.expires = clock().now().addingSeconds(c.expiresIn);
    deliver(kCentralA, message, kPhoneKey);
    if (c.accepted) ++expectedShown;
    EXPECT_EQ(shown, expectedShown);
    // The acknowledgement counts either way.
    EXPECT_EQ(link(*host).acknowledged, sequence);
    if (c.accepted) {
      EXPECT_EQ(Peer::handledShowRequests(*host).at(kPhone), request);
    }
    // Sends the next policy message, so that the following case has a new number to acknowledge.
    // Case n acknowledges message n.
    scheduler.advance(CompanionHost::kTickSeconds);
    ++sequence;
  }
  // Three of the seven cases are accepted, those at 0, 10 and 22 seconds, and only these leave a
  // record.
  ASSERT_EQ(log.records.size(), 3u);
  for (const LogRecord& record : log.records) {
    EXPECT_EQ(record.message, "Show on Mac requested by a paired device");
    EXPECT_EQ(record.level, LogLevel::notice);
    EXPECT_EQ(record.category, "Companion");
  }
}

TEST_F(CompanionLinksTest, AHandledShowRequestIsIgnoredWhenRepeatedAndAnnouncedInPolicyMessages) {
  auto host = pairedHost();
  int shown = 0;
  host->setShowOnMac([&] { ++shown; });
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  const Uuid first = Uuid::random();
  // Sends a show request inside its time window, so the sequence, the id and the status are what
  // decides the outcome in the calls below.
  auto request = [&](std::int64_t sequence, const Uuid& id,
                     std::optional<Status> status = Status::blocked) {
    Message message = ack(sequence, status);
    message.showRequestID = id;
    message.expires = clock().now().addingSeconds(5);
    deliver(kCentralA, message, kPhoneKey);
  };
  request(1, first);
  EXPECT_EQ(shown, 1);
  scheduler.advance(CompanionHost::kTickSeconds);
  std::optional<Message> policy = receive(kCentralA, kPhoneKey);
  ASSERT_TRUE(policy.has_value());
  // The next policy message carries the id of the handled request, which tells the device that it
  // got through and need not be repeated.
  EXPECT_EQ(policy->showRequestID, first);

  // Sequence 2 is new, so the acknowledgement counts, but the id is the one already handled and
  // the handler does not run again.
  request(2, first);  // the same request again
  EXPECT_EQ(shown, 1);
  scheduler.advance(CompanionHost::kTickSeconds);
  const Uuid second = Uuid::random();
  // By now 3 messages are sent and 2 acknowledged. Sequence 2 is used up, so the message is
  // dropped before its new id is looked at.
  request(2, second);                // fails the sequence rule
  // Sequence 3 would fit, but without a status the message is refused as a whole. The number is
  // not used up, which is why the next message can still acknowledge 3.
  request(3, second, std::nullopt);  // lacks a status
  Message noExpiry = ack(3);
  noExpiry.showRequestID = second;
  deliver(kCentralA, noExpiry, kPhoneKey);  // no expiry: acknowledged, not shown
  EXPECT_EQ(shown, 1);
  scheduler.advance(CompanionHost::kTickSeconds);
  // The id `second` has been sent three times without effect and must still work. Only a request
  // that was carried out is remembered, and it takes the place of the earlier one for this device.
  request(4, second);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(Peer::handledShowRequests(*host).at(kPhone), second);
}

TEST_F(CompanionLinksTest, TheHandlerRunsAfterTheWriteWasAnsweredAndNothingItThrowsEscapes) {
  auto host = pairedHost();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  std::size_t answered = 0;
  // Records how many writes were answered at the moment the handler runs. If this equals the final
  // number, no answer was still outstanding, so a slow or failing handler cannot hold up the
  // device's write.
  host->setShowOnMac([&] {
    answered = manager().writeResponses.size();
    // Thrown on purpose: an exception from the handler has to stop inside the host and not reach
    // the Bluetooth callback that delivered the packet.
    throw std::runtime_error("the handler failed");
  });
  Message message = ack(1, Status::blocked);
  message.showRequestID = Uuid::random();
  message.expires = clock().now().addingSeconds(5);
  const std::size_t before = manager().writeResponses.size();
  EXPECT_NO_THROW(deliver(kCentralA, message, kPhoneKey));
  // Every chunk, the last included, was answered before the handler ran.
  EXPECT_GT(answered, before);
  EXPECT_EQ(answered, manager().writeResponses.size());
  EXPECT_EQ(manager().writeResponses.back().result, AttResult::success);
}

// ---- Link ends.

TEST_F(CompanionLinksTest, ALinkEndKeepsTheInboundBufferAndDropsWhatTheCentralWasSent) {
  auto host = pairedHost();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  // The steps up to the partial write put something in each buffer: reading fills `reads`, the
  // refused notification leaves the central in `waiting`, and the transfer is put in directly.
  // Without them the checks for empty would prove nothing.
  ASSERT_EQ(read(kCentralA).result, AttResult::success);
  manager().refuseNotifications(1);
  scheduler.advance(CompanionHost::kTickSeconds);
  ASSERT_EQ(Peer::waiting(*host), std::vector<Uuid>{kCentralA});
  Peer::overviewTransfers(*host)[kCentralA] = {kSession, kSession, "box", std::string("page")};
  // A first chunk with no end, so it stays in the inbound buffer. It is kept because it belongs to
  // what the central is writing and not to the link that ended.
  ASSERT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk, "partial"), AttResult::success);

  LogCapture log;
  Peer::linkEnded(*host, kPhone);
  EXPECT_TRUE(Peer::connections(*host).empty());
  EXPECT_TRUE(Peer::packets(*host).empty());
  EXPECT_TRUE(Peer::reads(*host).empty());
  EXPECT_TRUE(Peer::waiting(*host).empty());
  EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
  EXPECT_EQ(Peer::writes(*host).at(kCentralA), "partial");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Bluetooth subscription ended"});
  EXPECT_EQ(log.records[0].level, LogLevel::notice);

  // A second end finds no link: nothing happens, nothing is logged.
  const Peer::State before = Peer::state(*host);
  Peer::linkEnded(*host, kPhone);
  EXPECT_EQ(Peer::state(*host), before);
  EXPECT_EQ(log.records.size(), 1u);
}

TEST_F(CompanionLinksTest, AConnectedLinkThatEndsWaitsToReconnectForEightSeconds) {
  auto host = pairedHost(true);
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  deliver(kCentralA, ack(1, Status::allowed), kPhoneKey);
  // The pad gives the contrast: its link ends in the same way, but it was still connecting and so
  // has nothing to reconnect to.
  hello(kCentralB, kPad, kOtherSession, kPadKey);  // linked, never acknowledged
  clock().advance(5);
  const double endedAt = now();
  // Ends both links as Bluetooth does, when a central unsubscribes from the outbound
  // characteristic, instead of calling the host's own step as the test above does.
  manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
  manager().deliverUnsubscribe(kCentralB, CompanionProtocol::outboundCharacteristicUUID());

  const CompanionHost::Device& phone = row(*host, kPhone);
  // Eight seconds from the end of the link, with the deadline itself already too late: 7.999
  // seconds reads reconnecting and 8 reads disconnected. The old status and response time are
  // cleared, so the row cannot pass for connected.
  EXPECT_EQ(phone.reconnectDeadline, endedAt + 8);
  EXPECT_FALSE(phone.linkOpen);
  EXPECT_EQ(phone.status, std::nullopt);
  EXPECT_EQ(phone.lastResponse, std::nullopt);
  EXPECT_EQ(phone.connectionStatus(endedAt + 7.999), Connection::reconnecting);
  EXPECT_EQ(phone.connectionStatus(endedAt + 8), Connection::disconnected);

  const CompanionHost::Device& pad = row(*host, kPad);
  EXPECT_EQ(pad.reconnectDeadline, std::nullopt);
  // The handshake wait is cleared along with the link. Left in place, the pad would go on showing
  // as connecting with no link open.
  EXPECT_EQ(pad.handshakeDeadline, std::nullopt);
  EXPECT_EQ(pad.connectionStatus(endedAt), Connection::disconnected);

  // A new hello leaves the row reconnecting until the device acknowledges.
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  EXPECT_EQ(row(*host, kPhone).connectionStatus(now()), Connection::reconnecting);
  deliver(kCentralA, ack(1), kPhoneKey);
  EXPECT_EQ(row(*host, kPhone).reconnectDeadline, std::nullopt);
  EXPECT_EQ(row(*host, kPhone).connectionStatus(now()), Connection::connected);
}

// ---- Packets that must change nothing.

TEST_F(CompanionLinksTest, MalformedTruncatedAndRandomPacketsChangeNothing) {
  // Sets up the different kinds of sender at once: a paired phone with a link, a removed pad with
  // a link, and a live invitation for a newcomer. The packets can then reach the handling of each
  // of them.
  Registry registry;
  registry.pairs[kPhone] = pairOf(kPhone, "Phone", DeviceKind::phone, 'p');
  registry.removed[kPad] = pairOf(kPad, "Pad", DeviceKind::pad, 'q');
  auto host = poweredHost(registry);
  int shown = 0;
  host->setShowOnMac([&] { ++shown; });
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  hello(kCentralB, kPad, kSession, kPadKey);
  deliver(kCentralA, ack(1), kPhoneKey);
  host->startPairing();
  const std::string invitationKey = host->invite()->pairKey(kNewcomer);

  std::vector<std::string> packets;
  // Random bytes of every length from 0 to 600.
  std::mt19937 random(41);
  std::uniform_int_distribution<int> byte(0, 255);
  // Packet number i is i bytes long for the first 601 packets, so a failing index up to 600 in the
  // trace also gives the length.
  for (std::size_t length = 0; length <= 600; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(byte(random));
    packets.push_back(bytes);
  }
  // Every message kind, each with a valid tag under the wrong key, and every truncation of it.
  const std::vector<std::string> keys = {kPhoneKey, kPadKey, invitationKey};
  for (Kind kind : {Kind::pair, Kind::hello, Kind::ack, Kind::remove, Kind::overview}) {
    // Filled in once and reused with different kinds and devices, so some packets carry members
    // that their kind has no use for.
    Message message = ack(2, Status::blocked);
    message.kind = kind;
    message.showRequestID = Uuid::random();
    message.expires = clock().now();
    message.deviceKind = DeviceKind::pad;
    for (const Uuid& device : {kPhone, kPad, kNewcomer}) {
      message.device = device;
      std::string right = device == kPhone ? kPhoneKey : device == kPad ? kPadKey : invitationKey;
      // A pairing request is tagged with the invitation's key for the device it names, even when
      // that device already has a pair key.
      if (kind == Kind::pair) right = host->invite()->pairKey(device);
      const std::string valid = CompanionProtocol::seal(message, right).value();
      // Stops one byte short of the full length. The complete packet is left out because it is
      // correctly tagged and might rightly change something.
      for (std::size_t length = 0; length < valid.size(); ++length) {
        packets.push_back(valid.substr(0, length));
      }
      for (const std::string& key : keys) {
        // The key that is right for this message is skipped. A pairing request naming the phone or
        // the pad has its own invitation key, which is not in the list, so all three keys are
        // wrong for it.
        if (key != right) packets.push_back(CompanionProtocol::seal(message, key).value());
      }
      std::string flipped = valid;
      // A single changed bit in the content must be enough to make the tag wrong; the second copy
      // changes the tag and leaves the content alone.
      flipped[40] = static_cast<char>(flipped[40] ^ 0x01);  // a byte of the JSON
      packets.push_back(flipped);
      flipped = valid;
      flipped[0] = static_cast<char>(flipped[0] ^ 0x80);  // a byte of the tag
      packets.push_back(flipped);
    }
  }
  // Correctly tagged JSON that is no acceptable message.
  const std::string device = "\"device\":\"" + kPhone.text() + "\"";
  const std::string session = "\"session\":\"" + kSession.text() + "\"";
  // An acknowledgement of the phone on its link, with `rest` after the members that identify it.
  auto ackWith = [&](const std::string& rest) {
    return "{\"version\":1,\"kind\":\"ack\"," + device + "," + session + rest + "}";
  };
  const std::string allowed = ",\"status\":\"allowed\"";
  // These cover input that is not JSON or not an object, missing members, members of the wrong
  // type, and unknown versions and kinds. The numbers include a fraction, a string, 1e300 and
  // 18446744073709551615, which is too large for a signed 64-bit integer. The last ones add a name
  // that is not valid UTF-8 and 200 nested arrays.
  const std::vector<std::string> bodies = {
      "",
      "{",
      "null",
      "[]",
      "\"ack\"",
      "{}",
      "{\"version\":1,\"kind\":\"ack\"," + session + ",\"sequence\":2" + allowed + "}",
      "{\"version\":2,\"kind\":\"ack\"," + device + "," + session + ",\"sequence\":2" + allowed +
          "}",
      "{\"version\":\"1\",\"kind\":\"ack\"," + device + "," + session + "}",
      "{\"version\":1,\"kind\":\"acknowledge\"," + device + "," + session + "}",
      "{\"version\":1,\"kind\":\"ack\",\"device\":\"" + kPhone.lowerText() + "x\"," + session +
          ",\"sequence\":2" + allowed + "}",
      "{\"version\":1,\"kind\":\"ack\",\"device\":null," + session + "}",
      ackWith(",\"sequence\":2,\"status\":\"sleeping\""),
      ackWith(",\"sequence\":2.5" + allowed),
      ackWith(",\"sequence\":\"2\"" + allowed),
      ackWith(",\"sequence\":1e300" + allowed),
      ackWith(",\"sequence\":18446744073709551615" + allowed),
      ackWith(",\"sequence\":-9223372036854775808" + allowed),
      ackWith(",\"sequence\":2" + allowed + ",\"expires\":\"soon\""),
      ackWith(",\"sequence\":2" + allowed + ",\"showRequestID\":42"),
      ackWith(",\"sequence\":2" + allowed + ",\"name\":\"\xff\xfe\""),
      ackWith(",\"sequence\":2" + allowed + ",\"x\":" + std::string(200, '[') +
              std::string(200, ']')),
      "{\"version\":1,\"kind\":\"hello\"," + device + "," + session + ",\"deviceKind\":\"watch\"}",
  };
  // Tagged with the phone's own key, so the tag is correct and the refusal has to come from
  // reading the message.
  for (const std::string& body : bodies) packets.push_back(rawPacket(body, kPhoneKey));

  // Adds to the state what a packet could cause outside it: a write to the store, a notification,
  // a run of the show handler, or a change in advertising.
  auto snapshot = [&] {
    return std::make_tuple(Peer::state(*host), secrets.writes(), manager().notifications.size(),
                           shown, manager().isAdvertising());
  };
  const auto before = snapshot();
  LogCapture log;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    // Goes past the chunk handling straight to the dispatcher, over the phone's central, the pad's
    // and the phone's again, so a packet that only has an effect when repeated would be noticed
    // too.
    for (const Uuid& central : {kCentralA, kCentralB, kCentralA}) {
      Peer::handlePacket(*host, packets[i], central);
    }
    // Stops at the first packet that changes something, since later comparisons with the same
    // snapshot would fail as well and hide which one was the cause.
    ASSERT_EQ(snapshot(), before);
    if (packets[i].empty()) continue;
    // The same bytes written in chunks: answered, then dropped alike.
    writePacket(kCentralA, packets[i]);
    // The state includes the inbound buffers, so this also shows that a dropped packet leaves no
    // bytes behind to be joined to the next one.
    ASSERT_EQ(snapshot(), before);
  }
  // Dropped packets leave no log record either, so a device sending rubbish cannot fill the log.
  EXPECT_TRUE(log.records.empty());
}

}  // namespace
}  // namespace qm
