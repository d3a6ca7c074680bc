// The overview transfer: a linked device fetches the sealed overview page by page from the
// overview characteristic.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/crypto.h"
#include "companion/companion_overview_payload.h"
#include "companion_policy_fixture.h"

namespace qm {
namespace {

using namespace test;
using Payload = CompanionOverviewPayload;

// The two ids differ only in their last digit, so a match on a leading part would confuse them.
const Uuid kRequest = Uuid::parse("C0000000-0000-4000-8000-000000000001").value();
const Uuid kOtherRequest = Uuid::parse("C0000000-0000-4000-8000-000000000002").value();

// An overview whose sealed box spans several pages.
CompanionOverview largeOverview(std::int64_t working = 3) {
  CompanionOverview overview;
  for (int i = 0; i < 12; ++i) {
    overview.sessions.push_back({CompanionOverview::hashedIdentifier("claude:" + std::to_string(i)),
                                 "Session " + std::to_string(i) + " — " + std::string(40, 'x'),
                                 "Claude", SessionGroup::working,
                                 CompanionOverview::Status::working,
                                 Date::fromSecondsSinceReferenceDate(800000000 + i)});
  }
  // Set from the argument, not counted from the twelve sessions. Passing another number is the
  // tests' cheap way to get an overview with a new revision.
  overview.working = working;
  return overview;
}

// The 16 raw bytes of a UUID, as a page's header carries them.
std::string raw(const Uuid& uuid) { return std::string(uuid.bytes().begin(), uuid.bytes().end()); }

struct Header {
  std::string request;  // raw
  std::uint32_t offset = 0;
  std::uint32_t total = 0;
  std::string bytes;

  friend bool operator==(const Header&, const Header&) = default;
};

std::uint32_t bigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  // The cast to unsigned char prevents sign extension where char is signed. 448 arrives as 00 00
  // 01 c0: the last step is 0x100 | 0xc0 = 0x1c0, while a negative char would OR in 0xffffffc0 and
  // wipe out the higher bytes.
  for (char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
  return value;
}

class CompanionOverviewTransferTest : public CompanionPolicyFixture {
 protected:
  // The phone linked and the overview handed over; the revision as the phone learns it.
  Uuid linkedWithOverview(const CompanionOverview& overview = largeOverview()) {
    start();
    // The overview is set before linking, so the phone's latest message already names its
    // revision. A later update needs a policy broadcast before latest() shows the new one.
    host->updateOverview(overview);
    link(kPhone);
    return latest(kPhone)->overviewRevision.value();
  }
  // Sends an overview request from the phone through kCentralA. The three fields are optional so
  // that a test can leave one out, and the session can be swapped while the key stays right. The
  // answer is not returned here; readPage collects it.
  void fetch(std::optional<Uuid> revision, std::optional<Uuid> request,
             std::optional<std::int64_t> offset, const Uuid& session = kSession) {
    Message message = linkMessage(Kind::overview, kPhone, session);
    message.overviewRevision = revision;
    message.overviewRequestID = request;
    message.overviewOffset = offset;
    deliver(kCentralA, message, kPhoneKey);
  }
  // A read of the overview characteristic by the phone; absent when it is refused with 0x0A.
  std::optional<Header> readPage() {
    // The new variable hides the method of the same name even in its own initializer, so the call
    // needs this->.
    ReadResult read =
        this->read(kCentralA, 0, CompanionProtocol::overviewCharacteristicUUID());
    if (read.result != AttResult::success) {
      EXPECT_EQ(read.result, AttResult::attributeNotFound);
      return std::nullopt;
    }
    EXPECT_GE(read.value.size(), 25u);
    // The check above only records a failure and goes on; without this return, substr(24) would
    // throw on a shorter value.
    if (read.value.size() < 24) return std::nullopt;
    return Header{read.value.substr(0, 16),
                  bigEndian(read.value.substr(16, 4)), bigEndian(read.value.substr(20, 4)),
                  read.value.substr(24)};
  }
};

TEST_F(CompanionOverviewTransferTest, PagesAreServedInOrderAndOpenWithTheOverviewKey) {
  const CompanionOverview overview = largeOverview();
  const Uuid revision = linkedWithOverview(overview);
  std::string box;
  std::uint32_t total = 0;
  std::uint32_t offset = 0;
  do {
    fetch(revision, kRequest, offset);
    std::optional<Header> page = readPage();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->request, raw(kRequest));
    EXPECT_EQ(page->offset, offset);
    // The first page fixes the total, and later pages must repeat it. The total also sets the
    // expected length of the last page: a box of 1000 bytes would come as 448, 448 and 104.
    if (offset == 0) total = page->total;
    EXPECT_EQ(page->total, total);
    EXPECT_EQ(page->bytes.size(), std::min<std::size_t>(448, total - offset));
    box += page->bytes;
    offset += 448;
  } while (offset < total);
  ASSERT_GT(total, 448u * 2);
  EXPECT_EQ(box.size(), total);

  const std::string additionalData =
      Payload::authenticatedData(kPhone, kSession, revision, kRequest);
  EXPECT_EQ(aes256GcmOpen(Payload::overviewKey(kPhoneKey), box, additionalData),
            dumpJson(overview.toJson().value()));
  // Bound to its fetch: another request id does not open it.
  EXPECT_EQ(aes256GcmOpen(Payload::overviewKey(kPhoneKey), box,
                          Payload::authenticatedData(kPhone, kSession, revision, kOtherRequest)),
            std::nullopt);
}

TEST_F(CompanionOverviewTransferTest, AFetchStartsOnlyAtOffsetZeroWithTheCurrentRevision) {
  // No overview at all.
  start();
  link(kPhone);
  fetch(Uuid::random(), kRequest, 0);
  EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
  EXPECT_EQ(readPage(), std::nullopt);
  // linkedWithOverview calls start() again, so the first host is taken down here in the middle of
  // the test.
  TearDown();

  const Uuid old = linkedWithOverview();
  host->updateOverview(largeOverview(4));
  Peer::broadcastPolicy(*host);
  const Uuid current = latest(kPhone)->overviewRevision.value();
  // With equal revisions the fetch below would be valid, and its refusal would prove nothing.
  ASSERT_NE(current, old);
  fetch(old, kRequest, 0);
  EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
  // A later offset cannot start one either.
  fetch(current, kRequest, 448);
  EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
  EXPECT_EQ(readPage(), std::nullopt);
  // The same revision and request now succeed, so the refusal just before was due to the offset
  // alone.
  fetch(current, kRequest, 0);
  EXPECT_EQ(readPage()->offset, 0u);
}

TEST_F(CompanionOverviewTransferTest, ARequestThatCannotBeServedLeavesThePreviousPage) {
  const Uuid revision = linkedWithOverview();
  fetch(revision, kRequest, 0);
  fetch(revision, kRequest, 448);
  const std::optional<Header> second = readPage();
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->offset, 448u);
  // Plain auto makes a copy, so the comparisons below are with the state before the cases, not
  // with the live map.
  const auto transfers = Peer::overviewTransfers(*host);

  struct Case {
    const char* name;
    std::optional<Uuid> revision;
    std::optional<Uuid> request;
    std::optional<std::int64_t> offset;
  };
  // 896 is the next page in order, so the cases that use it can fail only through the field they
  // change or omit. The bad offsets keep the right ids instead: 300 is no multiple of 448, -448 is
  // one but negative, 448000 exceeds even the largest box, and at the int64 maximum adding a page
  // length would overflow.
  const Case cases[] = {
      {"another request", revision, kOtherRequest, 896},
      {"another revision", Uuid::random(), kRequest, 896},
      {"an offset inside a page", revision, kRequest, 300},
      {"a negative offset", revision, kRequest, -448},
      {"an offset at the end", revision, kRequest, second->total},
      {"an offset past the end", revision, kRequest, std::int64_t{448} * 1000},
      {"the largest offset", revision, kRequest, std::numeric_limits<std::int64_t>::max()},
      {"no offset", revision, kRequest, std::nullopt},
      {"no request", revision, std::nullopt, 896},
      {"no revision", std::nullopt, kRequest, 896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetch(c.revision, c.request, c.offset);
    EXPECT_EQ(Peer::overviewTransfers(*host), transfers);
    std::optional<Header> page = readPage();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->offset, 448u);
    EXPECT_EQ(page->bytes, second->bytes);
  }
  // Nothing was sent back for any of them.
  EXPECT_EQ(latest(kPhone)->sequence, 1);
}

TEST_F(CompanionOverviewTransferTest, ANewOverviewLeavesARunningFetchOnItsOwnBox) {
  const Uuid revision = linkedWithOverview();
  fetch(revision, kRequest, 0);
  const std::string sealed = Peer::overviewTransfers(*host).at(kCentralA).sealed;
  host->updateOverview(largeOverview(9));
  // The old revision is still accepted because it belongs to the running transfer, which keeps its
  // sealed box. Pages from two sealings would join into a box that fails its tag check.
  fetch(revision, kRequest, 448);
  EXPECT_EQ(Peer::overviewTransfers(*host).at(kCentralA).sealed, sealed);
  EXPECT_EQ(readPage()->bytes, sealed.substr(448, 448));
  // A new fetch must name the new revision.
  fetch(revision, kOtherRequest, 0);
  EXPECT_EQ(Peer::overviewTransfers(*host).at(kCentralA).request, kRequest);
}

TEST_F(CompanionOverviewTransferTest, ANewFetchReplacesTheCentralsBoxWithAFreshSealing) {
  const Uuid revision = linkedWithOverview();
  fetch(revision, kRequest, 0);
  const std::string first = Peer::overviewTransfers(*host).at(kCentralA).sealed;
  // Transfers are keyed by central, so the second fetch takes the place of the first. The overview
  // and revision are unchanged, yet the box must be sealed anew because the request id is part of
  // its additional data.
  fetch(revision, kOtherRequest, 0);
  EXPECT_EQ(Peer::overviewTransfers(*host).size(), 1u);
  const CompanionHost::OverviewTransfer& transfer = Peer::overviewTransfers(*host).at(kCentralA);
  EXPECT_EQ(transfer.request, kOtherRequest);
  EXPECT_NE(transfer.sealed, first);
  EXPECT_EQ(readPage()->request, raw(kOtherRequest));
  // The old request is over.
  fetch(revision, kRequest, 448);
  EXPECT_EQ(readPage()->offset, 0u);
}

TEST_F(CompanionOverviewTransferTest, AnOverviewThatCannotBeSealedIsNotServed) {
  CompanionOverview overview = largeOverview();
  CompanionOverview::Usage usage;
  usage.windows.push_back({"primary", 300, std::numeric_limits<double>::infinity(), std::nullopt});
  overview.limits.push_back(usage);
  // An overview that cannot be sealed still gets a revision and is announced; the failure appears
  // only at the fetch, which leaves no transfer behind.
  const Uuid revision = linkedWithOverview(overview);
  fetch(revision, kRequest, 0);
  EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
  EXPECT_EQ(readPage(), std::nullopt);
}

TEST_F(CompanionOverviewTransferTest, AHelloOrALinkEndDropsTheTransfer) {
  for (bool byHello : {true, false}) {
    SCOPED_TRACE(byHello ? "hello" : "link end");
    const Uuid revision = linkedWithOverview();
    fetch(revision, kRequest, 0);
    // Makes sure that a page was there to lose, or the empty results below would say nothing.
    ASSERT_TRUE(readPage().has_value());
    if (byHello) {
      link(kPhone, std::nullopt);
    } else {
      Peer::linkEnded(*host, kPhone);
    }
    EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
    EXPECT_EQ(readPage(), std::nullopt);
    // Each round starts a host of its own, so this one must go first. The framework calls TearDown
    // once more after the last round, with nothing started in between, so it must bear a repeated
    // call.
    TearDown();
  }
}

TEST_F(CompanionOverviewTransferTest, AFetchOverTheLinkOfAnotherNonceIsDropped) {
  const Uuid revision = linkedWithOverview();
  // Key, revision, request and offset are all valid; only the session differs, so it alone causes
  // the refusal.
  fetch(revision, kRequest, 0, kOtherSession);
  EXPECT_TRUE(Peer::overviewTransfers(*host).empty());
  EXPECT_EQ(readPage(), std::nullopt);
}

}  // namespace
}  // namespace qm
