/*
 * Seals an overview into one encrypted box and cuts that box into pages, checking each step
 * against fixed sizes and bytes. Sealing writes the overview as JSON and encrypts it with
 * AES-256-GCM under a key derived from the pair key, with device, link, revision and request as
 * additional data. Paging works on the finished box alone, in steps of 448 bytes, and needs no
 * key. The tests share constant ids and helpers but carry no state from one to the next.
 */
#include "companion/companion_overview_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"

namespace qm {
namespace {

using Payload = CompanionOverviewPayload;

const Uuid kDevice = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kSession = Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678").value();
const Uuid kRevision = Uuid::parse("B1B2C3D4-E5F6-4789-8ABC-DEF012345678").value();
const Uuid kRequest = Uuid::parse("C1B2C3D4-E5F6-4789-8ABC-DEF012345678").value();
const std::string kPairKey(32, '\x5A');

CompanionOverview sampleOverview() {
  CompanionOverview overview;
  overview.sessions.push_back({CompanionOverview::hashedIdentifier("claude:1"), "Fix the build",
                               "Claude", SessionGroup::needsInput,
                               CompanionOverview::Status::needsAttention,
                               Date::fromSecondsSinceReferenceDate(800000000)});
  CompanionOverview::Usage usage;
  usage.id = CompanionOverview::hashedIdentifier("Codexaccount");
  usage.provider = "Codex";
  usage.windows.push_back({"primary", 300, 42.5, std::nullopt});
  usage.sampledAt = Date::fromSecondsSinceReferenceDate(800000000);
  overview.limits.push_back(usage);
  overview.needsInput = 1;
  return overview;
}

std::string aad() { return Payload::authenticatedData(kDevice, kSession, kRevision, kRequest); }

std::optional<std::string> open(std::string_view box, std::string_view additionalData) {
  return aes256GcmOpen(Payload::overviewKey(kPairKey), box, additionalData);
}

TEST(CompanionOverviewPayload, AuthenticatedDataNamesDeviceLinkRevisionAndRequest) {
  std::string data = aad();
  // The prefix has 9 bytes, the four ids 36 each, and three slashes part them: 9 + 144 + 3 = 156.
  EXPECT_EQ(data.size(), 156u);
  EXPECT_EQ(data,
            "quillmere0E1D2C3B-4A59-4687-9564-738291A0B1C2/A1B2C3D4-E5F6-4789-8ABC-DEF012345678/"
            "B1B2C3D4-E5F6-4789-8ABC-DEF012345678/C1B2C3D4-E5F6-4789-8ABC-DEF012345678");
}

// ---------------------------------------------------------------------------------------------
// Pages.

struct PageCase {
  const char* name;
  std::size_t boxSize;
  std::int64_t offset;
  std::optional<std::size_t> pageSize;  // absent: no page
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class CompanionOverviewPage : public testing::TestWithParam<PageCase> {};

TEST_P(CompanionOverviewPage, CutsWholePagesOnly) {
  const PageCase& c = GetParam();
  std::string box;
  // The pattern repeats after 256 bytes, and 448 is not a multiple of that: byte 0 is 0, byte 448
  // is 64. A second page cut from the start of the box would not match.
  for (std::size_t i = 0; i < c.boxSize; ++i) box += static_cast<char>(i * 7);
  std::optional<Payload::Page> page = Payload::page(kRequest, box, c.offset);
  ASSERT_EQ(page.has_value(), c.pageSize.has_value());
  if (!page) return;
  EXPECT_EQ(page->request, kRequest);
  EXPECT_EQ(page->offset, c.offset);
  EXPECT_EQ(page->total, static_cast<std::int64_t>(c.boxSize));
  EXPECT_EQ(page->bytes.size(), *c.pageSize);
  EXPECT_EQ(page->bytes, box.substr(static_cast<std::size_t>(c.offset), *c.pageSize));
}

// A page starts at a multiple of 448 below the box size, and the last may be short: 449 bytes give
// pages of 448 and 1, and 262144 give 585 full pages plus 64 bytes at 262080. An empty box, or one
// over 262144 bytes, has no page even at offset 0.
INSTANTIATE_TEST_SUITE_P(
    CompanionOverviewPayload, CompanionOverviewPage,
    testing::Values(PageCase{"onePageBox", 448, 0, 448}, PageCase{"onePageBoxEnd", 448, 448, {}},
                    PageCase{"twoPageBoxFirst", 449, 0, 448},
                    PageCase{"twoPageBoxSecond", 449, 448, 1},
                    PageCase{"insideButNotOnABoundary", 449, 100, {}},
                    PageCase{"negative", 449, -448, {}}, PageCase{"pastTheEnd", 449, 896, {}},
                    PageCase{"largestBoxFirst", 262144, 0, 448},
                    PageCase{"largestBoxLast", 262144, 262080, 64},
                    PageCase{"largestBoxEnd", 262144, 262144, {}},
                    PageCase{"boxTooLarge", 262145, 0, {}}, PageCase{"emptyBox", 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompanionOverviewPayload, LargestBoxHas586Pages) {
  std::string box(262144, 'x');
  std::size_t pages = 0;
  std::string joined;
  // The loop ends on the absent page: the 586th starts at 262080, and the next offset, 262528, is
  // past the end.
  for (std::int64_t offset = 0; auto page = Payload::page(kRequest, box, offset); offset += 448) {
    ++pages;
    joined += page->bytes;
  }
  EXPECT_EQ(pages, 586u);
  EXPECT_EQ(joined, box);
}

TEST(CompanionOverviewPayload, WireDataIsBigEndianBehindTheRawRequest) {
  // The header takes 16 + 4 + 4 = 24 bytes, so three bytes of content make 27. The offset is the
  // start of page 301 (300 * 448); in little-endian order it would read 000d0200.
  Payload::Page page{kRequest, 134400, 262144, "\x01\x02\x03"};
  std::string wire = page.wireData();
  EXPECT_EQ(wire.size(), 27u);
  EXPECT_EQ(hexEncode(wire), "c1b2c3d4e5f647898abcdef012345678"  // request, standard byte order
                             "00020d00"                          // offset 134,400
                             "00040000"                          // total 262,144
                             "010203");
}

// ---------------------------------------------------------------------------------------------
// Sealing.

TEST(CompanionOverviewPayload, SealedOverviewOpensWithItsAdditionalData) {
  CompanionOverview overview = sampleOverview();
  std::optional<std::string> box = sealOverview(overview, kPairKey, aad());
  ASSERT_TRUE(box);
  std::string json = dumpJson(overview.toJson().value());
  // A 12-byte nonce, ciphertext as long as the JSON, and a 16-byte tag: 28 bytes more than the
  // JSON.
  EXPECT_EQ(box->size(), 12 + json.size() + 16);
  EXPECT_EQ(open(*box, aad()), json);
  // Not under the pair key itself: the box has a key of its own.
  EXPECT_EQ(aes256GcmOpen(kPairKey, *box, aad()), std::nullopt);
}

TEST(CompanionOverviewPayload, SealedOverviewIsBoundToDeviceLinkRevisionAndRequest) {
  std::string box = sealOverview(sampleOverview(), kPairKey, aad()).value();
  Uuid other = Uuid::parse("00000000-0000-4000-8000-000000000000").value();
  // One id changes at a time, so a field left out of the additional data would let its box open
  // and fail here.
  for (const std::string& changed :
       {Payload::authenticatedData(other, kSession, kRevision, kRequest),
        Payload::authenticatedData(kDevice, other, kRevision, kRequest),
        Payload::authenticatedData(kDevice, kSession, other, kRequest),
        Payload::authenticatedData(kDevice, kSession, kRevision, other)}) {
    EXPECT_EQ(open(box, changed), std::nullopt) << changed;
  }
  EXPECT_EQ(aes256GcmOpen(Payload::overviewKey(std::string(32, '\x5B')), box, aad()),
            std::nullopt);
}

TEST(CompanionOverviewPayload, TwoSealingsDiffer) {
  std::string first = sealOverview(sampleOverview(), kPairKey, aad()).value();
  std::string second = sealOverview(sampleOverview(), kPairKey, aad()).value();
  // With equal key, nonce, additional data and text, AES-GCM gives equal output, so the difference
  // must come from the nonce. Repeating a nonce under one key breaks the cipher's secrecy and its
  // tag.
  EXPECT_NE(first, second);
  EXPECT_EQ(open(first, aad()), open(second, aad()));
}

// An overview whose JSON is exactly `size` bytes, padded through a session title.
CompanionOverview overviewWithJsonSize(std::size_t size) {
  CompanionOverview overview = sampleOverview();
  overview.sessions[0].title.clear();
  std::size_t base = dumpJson(overview.toJson().value()).size();
  // Each 't' is one byte in JSON and needs no escape, so the total is exact. A size below the base
  // would wrap the unsigned subtraction to a huge length.
  overview.sessions[0].title.assign(size - base, 't');
  return overview;
}

TEST(CompanionOverviewPayload, SealsUpTo262116BytesOfJson) {
  std::optional<std::string> largest =
      sealOverview(overviewWithJsonSize(262116), kPairKey, aad());
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 262144u);
  EXPECT_TRUE(Payload::page(kRequest, *largest, 262080));
  // 262116 + 28 = 262144 is the largest box that can be paged, so one more byte is already refused
  // at sealing.
  EXPECT_EQ(sealOverview(overviewWithJsonSize(262117), kPairKey, aad()), std::nullopt);
}

TEST(CompanionOverviewPayload, NonFiniteUsageIsNotSealed) {
  // JSON has no number for NaN or infinity, so a single such value makes the whole overview
  // unsealable.
  for (double value : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    CompanionOverview overview = sampleOverview();
    overview.limits[0].windows[0].usedPercent = value;
    EXPECT_EQ(sealOverview(overview, kPairKey, aad()), std::nullopt) << value;
  }
}

}  // namespace
}  // namespace qm
