/*
 * Pins down the message format shared with the devices: a 32-byte HMAC-SHA256 tag followed by
 * JSON, 33 to 512 bytes in all. Packets are made in two ways: seal takes a Message, while packetOf
 * tags any text, so that malformed JSON can reach decode too. The size, decoding and name rules
 * are tables fed to parameterised tests. Display names and the keychain query are tested on their
 * own, without packets.
 */
#include "companion/companion_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/crypto.h"
#include "base/text.h"
#include "companion/companion_wire.h"
#include "support/scoped_environment.h"

namespace qm {
namespace {

using Message = CompanionProtocol::Message;
using Kind = CompanionProtocol::Kind;

const Uuid kDevice = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kSession = Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678").value();
// Filled with a single byte value, so a wrong key is easily made by filling with the next one.
const std::string kKey(32, '\x42');

// The smallest message that decodes: the optional fields stay unset and so do not appear in its
// JSON.
Message hello() {
  Message message;
  message.kind = Kind::hello;
  message.device = kDevice;
  message.session = kSession;
  return message;
}

// A hello whose JSON is exactly `size` bytes long, padded through its name.
Message messageWithJsonSize(std::size_t size) {
  Message message = hello();
  // An absent name would be left out of the JSON, so an empty one is set first to have its key and
  // quotes counted in the base size.
  message.name = "";
  std::size_t base = dumpJson(message.toJson()).size();
  // An "n" needs no escaping, so each one adds exactly one byte. The base is 135 bytes, so a size
  // of 480 takes a name of 345 letters. A size below the base would wrap around in the unsigned
  // subtraction.
  message.name = std::string(size - base, 'n');
  return message;
}

// The tag covers the JSON bytes as they stand, without parsing them, so broken text gets a correct
// tag as well and a refusal cannot be blamed on the tag.
std::string packetOf(std::string_view json, std::string_view key = kKey) {
  return hmacSha256(key, json) + std::string(json);
}

TEST(CompanionProtocol, IdentifiersAndRawTexts) {
  EXPECT_EQ(CompanionProtocol::serviceUUID().text(), "7E45DCE0-9652-4719-A0C8-6F7F97151440");
  EXPECT_EQ(CompanionProtocol::inboundCharacteristicUUID().text(),
            "7E45DCE1-9652-4719-A0C8-6F7F97151440");
  EXPECT_EQ(CompanionProtocol::outboundCharacteristicUUID().text(),
            "7E45DCE2-9652-4719-A0C8-6F7F97151440");
  EXPECT_EQ(CompanionProtocol::overviewCharacteristicUUID().text(),
            "7E45DCE3-9652-4719-A0C8-6F7F97151440");

  const char* kinds[] = {"pair",    "waitingApproval", "paired",   "hello",
                         "allow",   "block",           "startTest", "endTest",
                         "passTest", "ack",            "remove",   "overview"};
  // The index is cast to the enum, so both the order of the values and their texts are fixed. A
  // new kind needs its text at the same position in the array and a higher bound here; the
  // statuses below work the same way.
  for (int i = 0; i < 12; ++i) {
    auto kind = static_cast<Kind>(i);
    EXPECT_EQ(toString(kind), kinds[i]);
    EXPECT_EQ(companionKindFromString(kinds[i]), kind);
  }
  const char* statuses[] = {"setup",  "needsApps",      "ready",  "allowed", "blocked",
                            "paused", "accessRequired", "unsafe", "tested"};
  for (int i = 0; i < 9; ++i) {
    auto status = static_cast<CompanionProtocol::Status>(i);
    EXPECT_EQ(toString(status), statuses[i]);
    EXPECT_EQ(companionStatusFromString(statuses[i]), status);
  }
  EXPECT_EQ(companionDeviceKindFromString("pad"), CompanionProtocol::DeviceKind::pad);
  EXPECT_EQ(toString(CompanionProtocol::DeviceKind::phone), "phone");
  // The text sent differs from the name in the code, and parsing takes the text alone:
  // "needsInput" is refused. A letter in the wrong case is refused as well.
  EXPECT_EQ(toString(CompanionBlockingReason::needsInput), "needsDecision");
  EXPECT_EQ(companionBlockingReasonFromString("needsDecision"), CompanionBlockingReason::needsInput);
  EXPECT_EQ(companionBlockingReasonFromString("needsInput"), std::nullopt);
  EXPECT_EQ(companionKindFromString("Hello"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Packet limits.

struct PacketCase {
  const char* name;
  std::size_t jsonSize;  // JSON bytes after the 32-byte tag
  bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class CompanionPacketSize : public testing::TestWithParam<PacketCase> {};

// verify and decode are both asked because each applies the size limit itself. With 480 bytes of
// JSON the packet has 512 and passes both; with 481 it has 513 and fails both, although its tag is
// right.
TEST_P(CompanionPacketSize, OnlyPacketsOf33To512BytesCount) {
  const PacketCase& c = GetParam();
  Message message = messageWithJsonSize(c.jsonSize);
  std::string packet = packetOf(dumpJson(message.toJson()));
  ASSERT_EQ(packet.size(), 32 + c.jsonSize);
  EXPECT_EQ(CompanionProtocol::verify(packet, kKey), c.accepted);
  EXPECT_EQ(CompanionProtocol::decode(packet), c.accepted ? std::optional(message) : std::nullopt);
}

// The last argument turns the case's name into part of the test's name, which must be unique and
// made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(CompanionProtocol, CompanionPacketSize,
                         testing::Values(PacketCase{"largest", 480, true},
                                         PacketCase{"oneByteTooLong", 481, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompanionProtocol, PacketsShorterThan33BytesAreRefused) {
  // A correct tag over an empty text, so the length alone is what gets it refused.
  std::string tagOnly = hmacSha256(kKey, "");
  EXPECT_FALSE(CompanionProtocol::verify(tagOnly, kKey));
  EXPECT_EQ(CompanionProtocol::decode(tagOnly), std::nullopt);
  EXPECT_FALSE(CompanionProtocol::verify("", kKey));
  // 33 bytes is a packet: the tag verifies, though one byte of JSON is no message.
  std::string shortest = packetOf("1");
  ASSERT_EQ(shortest.size(), 33u);
  // "1" is valid JSON but a number and not an object: the two functions answer different
  // questions, and here their answers differ.
  EXPECT_TRUE(CompanionProtocol::verify(shortest, kKey));
  EXPECT_EQ(CompanionProtocol::decode(shortest), std::nullopt);
}

TEST(CompanionProtocol, SealsUpTo480BytesOfJson) {
  std::optional<std::string> largest = CompanionProtocol::seal(messageWithJsonSize(480), kKey);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 512u);
  EXPECT_TRUE(CompanionProtocol::verify(*largest, kKey));
  EXPECT_EQ(CompanionProtocol::decode(*largest), messageWithJsonSize(480));
  // A message one byte too long gives nothing at all; it is not cut down to fit.
  EXPECT_EQ(CompanionProtocol::seal(messageWithJsonSize(481), kKey), std::nullopt);
}

// decode reads the bytes after the tag and ignores the tag itself, so a decoded message is not yet
// an authentic one. That is settled by verify alone, with the right key.
TEST(CompanionProtocol, AnotherKeyOrAFlippedTagBitDecodesButDoesNotVerify) {
  std::string packet = CompanionProtocol::seal(hello(), kKey).value();
  std::string otherKey(32, '\x43');
  EXPECT_EQ(CompanionProtocol::decode(packet), hello());
  EXPECT_FALSE(CompanionProtocol::verify(packet, otherKey));
  // The lowest and the highest bit of the first tag byte and the highest bit of the last: bit 255
  // is bit 7 of byte 31. A comparison that stopped before the end of the tag would let the last
  // one through.
  for (std::size_t bit : {0, 7, 255}) {
    std::string flipped = packet;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(CompanionProtocol::decode(flipped), hello()) << bit;
    EXPECT_FALSE(CompanionProtocol::verify(flipped, kKey)) << bit;
  }
  std::string changedJson = packet;
  // Byte 40 lies past the 32 tag bytes, so this changes the ninth byte of the JSON and leaves the
  // tag as it was.
  changedJson[40] = static_cast<char>(changedJson[40] ^ 0x20);
  EXPECT_FALSE(CompanionProtocol::verify(changedJson, kKey));
}

// ---------------------------------------------------------------------------------------------
// Decoding untrusted JSON.

constexpr const char* kIds =
    R"("device":"0E1D2C3B-4A59-4687-9564-738291A0B1C2","session":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678")";

// Holds the JSON alone; the test puts the tag in front of it.
struct DecodeCase {
  const char* name;
  std::string json;
  bool decodes;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Adds a valid device and session after the given fields, which must not be empty because a comma
// follows them. Rows about a missing or wrong identifier write out the whole object instead.
std::string object(std::string_view fields) {
  return "{" + std::string(fields) + "," + kIds + "}";
}

class CompanionDecode : public testing::TestWithParam<DecodeCase> {};

// The JSON is shown when a row fails, since the name alone does not tell which text was refused.
TEST_P(CompanionDecode, DecodesOnlyWellFormedVersionOneMessages) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(CompanionProtocol::decode(packetOf(c.json)).has_value(), c.decodes) << c.json;
}

// One bad field refuses the whole message; it is not dropped to save the rest. Null counts as
// absent, which is fine for an optional field such as the status but not for the version. Unknown
// keys are skipped, even with nested values, so a newer sender can add some. UUIDs may be in lower
// case. The invalid UTF-8 row uses an ordinary literal because a raw one would keep the backslash
// and not produce the byte.
INSTANTIATE_TEST_SUITE_P(
    CompanionProtocol, CompanionDecode,
    testing::Values(
        DecodeCase{"minimal", object(R"("version":1,"kind":"hello")"), true},
        DecodeCase{"versionTwo", object(R"("version":2,"kind":"hello")"), false},
        DecodeCase{"versionAsText", object(R"("version":"1","kind":"hello")"), false},
        DecodeCase{"versionMissing", object(R"("kind":"hello")"), false},
        DecodeCase{"versionNull", object(R"("version":null,"kind":"hello")"), false},
        DecodeCase{"kindUnknown", object(R"("version":1,"kind":"ping")"), false},
        DecodeCase{"sessionMissing",
                   R"({"version":1,"kind":"hello","device":"0E1D2C3B-4A59-4687-9564-738291A0B1C2"})",
                   false},
        DecodeCase{"deviceNotAUuid",
                   R"({"version":1,"kind":"hello","device":"phone","session":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678"})",
                   false},
        DecodeCase{"deviceANumber",
                   R"({"version":1,"kind":"hello","device":7,"session":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678"})",
                   false},
        DecodeCase{"lowerCaseUuids",
                   R"({"version":1,"kind":"hello","device":"0e1d2c3b-4a59-4687-9564-738291a0b1c2","session":"a1b2c3d4-e5f6-4789-8abc-def012345678"})",
                   true},
        DecodeCase{"statusNull", object(R"("version":1,"kind":"ack","status":null)"), true},
        DecodeCase{"statusUnknown", object(R"("version":1,"kind":"ack","status":"sleeping")"),
                   false},
        DecodeCase{"statusANumber", object(R"("version":1,"kind":"ack","status":3)"), false},
        DecodeCase{"unknownKey", object(R"("version":1,"kind":"hello","battery":{"level":[1]})"),
                   true},
        DecodeCase{"sequenceAsText", object(R"("version":1,"kind":"ack","sequence":"4")"), false},
        DecodeCase{"sequenceFractional", object(R"("version":1,"kind":"ack","sequence":4.5)"),
                   false},
        DecodeCase{"expiresAsText", object(R"("version":1,"kind":"ack","expires":"soon")"), false},
        DecodeCase{"nameABoolean", object(R"("version":1,"kind":"pair","name":true)"), false},
        DecodeCase{"deviceKindUnknown", object(R"("version":1,"kind":"pair","deviceKind":"watch")"),
                   false},
        DecodeCase{"blockingReasonCaseName",
                   object(R"("version":1,"kind":"block","blockingReason":"needsInput")"), false},
        DecodeCase{"revisionNotAUuid",
                   object(R"("version":1,"kind":"overview","overviewRevision":"r1")"), false},
        DecodeCase{"notAnObject", R"([1,"hello"])", false},
        DecodeCase{"notJson", R"({"version":1,)", false},
        DecodeCase{"invalidUtf8", object("\"version\":1,\"kind\":\"pair\",\"name\":\"\xff\""),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompanionProtocol, DecodesEveryField) {
  // An expiry of 0 is a real date and must not be taken for an absent one, whereas the null status
  // must be. The three request and revision UUIDs differ in their first digit, so fields read from
  // each other's keys would show.
  std::string json = object(
      R"("version":1,"kind":"block","sequence":12,"expires":0,"name":"Pixel","status":null,)"
      R"("deviceKind":"pad","blockingReason":"needsDecision",)"
      R"("showRequestID":"11111111-2222-4333-8444-555555555555",)"
      R"("overviewRevision":"21111111-2222-4333-8444-555555555555",)"
      R"("overviewRequestID":"31111111-2222-4333-8444-555555555555","overviewOffset":896)");
  std::optional<Message> message = CompanionProtocol::decode(packetOf(json));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, Kind::block);
  EXPECT_EQ(message->device, kDevice);
  EXPECT_EQ(message->session, kSession);
  EXPECT_EQ(message->sequence, 12);
  ASSERT_TRUE(message->expires);
  // Seconds are counted from the start of 2001 in UTC, not from 1970.
  EXPECT_EQ(formatISO8601(*message->expires), "2001-01-01T00:00:00Z");
  EXPECT_EQ(message->name, "Pixel");
  EXPECT_EQ(message->status, std::nullopt);
  EXPECT_EQ(message->deviceKind, CompanionProtocol::DeviceKind::pad);
  EXPECT_EQ(message->blockingReason, CompanionBlockingReason::needsInput);
  EXPECT_EQ(message->showRequestID->text(), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(message->overviewRevision->text(), "21111111-2222-4333-8444-555555555555");
  EXPECT_EQ(message->overviewRequestID->text(), "31111111-2222-4333-8444-555555555555");
  EXPECT_EQ(message->overviewOffset, 896);
}

TEST(CompanionProtocol, SentJsonLeavesAbsentFieldsOut) {
  Json bare = hello().toJson();
  // The whole text is compared: keys in alphabetical order, no spaces, and nothing for the fields
  // left unset.
  EXPECT_EQ(dumpJson(bare),
            R"({"device":"0E1D2C3B-4A59-4687-9564-738291A0B1C2","kind":"hello",)"
            R"("session":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","version":1})");

  Message full = hello();
  full.kind = Kind::ack;
  full.sequence = 3;
  // A quarter of a second is exact in binary, so the text can be expected digit for digit.
  full.expires = Date::fromSecondsSinceReferenceDate(812345678.25);
  full.name = "Ana’s iPad";
  full.status = CompanionProtocol::Status::accessRequired;
  full.deviceKind = CompanionProtocol::DeviceKind::phone;
  full.blockingReason = CompanionBlockingReason::noAgentWorking;
  full.showRequestID = Uuid::random();
  full.overviewRevision = Uuid::random();
  full.overviewRequestID = Uuid::random();
  // Zero is a value and has to be written; leaving it out as if it were unset would break both the
  // key count and the round trip.
  full.overviewOffset = 0;
  std::string json = dumpJson(full.toJson());
  EXPECT_EQ(json.find("null"), std::string::npos);
  EXPECT_NE(json.find(R"("expires":812345678.25)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("blockingReason":"noAgentWorking")"), std::string::npos);
  EXPECT_NE(json.find(full.showRequestID->text()), std::string::npos);
  // The four fields of a bare hello and the ten optional ones set above.
  EXPECT_EQ(full.toJson().size(), 14u);
  // The round trip also shows that a message with all of its fields set still fits into a packet;
  // if it did not, seal would return nothing and value() would throw.
  EXPECT_EQ(CompanionProtocol::decode(CompanionProtocol::seal(full, kKey).value()), full);
}

// ---------------------------------------------------------------------------------------------

struct DisplayNameCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const DisplayNameCase& c, std::ostream* os) { *os << c.name; }

// A count of zero gives an empty text.
std::string repeated(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// One user-perceived character of 80 bytes: ten women joined to an eleventh, with two variation
// selectors.
const std::string kLongEmoji =
    repeated("\U0001F469\u200D", 10) + "\U0001F469" + "\uFE0F\uFE0F";

class CompanionDisplayName : public testing::TestWithParam<DisplayNameCase> {};

// Characters here are what a reader sees as one, which may be several code points, so a cut must
// not fall inside one of them.
TEST_P(CompanionDisplayName, KeepsWholeCharactersWithinTheLimits) {
  const DisplayNameCase& c = GetParam();
  EXPECT_EQ(CompanionProtocol::displayName(c.input), c.expected);
}

// The rows fix two limits, 24 characters and 72 bytes. Thirty letters stop at 24; four-byte emoji
// stop at 18, since 18 × 4 = 72. A flag is two code points of 4 bytes each, so nine fit. Cutting
// ends at the first character that does not fit: after 68 + 3 = 71 bytes another emoji is too
// long, and the "a" behind it is not taken although it would fit. If nothing is left, the name
// becomes "Device".
INSTANTIATE_TEST_SUITE_P(
    CompanionProtocol, CompanionDisplayName,
    testing::Values(
        DisplayNameCase{"thirtyLetters", repeated("a", 30), repeated("a", 24)},
        DisplayNameCase{"fourByteEmoji", repeated("\U0001F600", 24), repeated("\U0001F600", 18)},
        DisplayNameCase{"oneEightyByteCharacter", kLongEmoji, "Device"},
        DisplayNameCase{"empty", "", "Device"},
        DisplayNameCase{"spacesKept", "  Ana’s phone  ", "  Ana’s phone  "},
        DisplayNameCase{"threeByteCharactersFitExactly", repeated("中", 30), repeated("中", 24)},
        DisplayNameCase{"nothingAfterTheFirstMisfit",
                        repeated("\U0001F600", 17) + "中" + "\U0001F600" + "a",
                        repeated("\U0001F600", 17) + "中"},
        DisplayNameCase{"flagIsOneCharacter", repeated("\U0001F1EB\U0001F1F7", 10),
                        repeated("\U0001F1EB\U0001F1F7", 9)}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the table row that uses it: 10 × 7 bytes for the joined women, 4 for the last and 2 × 3
// for the selectors. If it counted as several characters, part of it could fit and the row would
// no longer test a first character that is too long.
TEST(CompanionProtocol, LongEmojiIsOneCharacterOfEightyBytes) {
  EXPECT_EQ(kLongEmoji.size(), 80u);
  EXPECT_EQ(characterCount(kLongEmoji), 1u);
}

TEST(CompanionProtocol, KeychainQueryNamesTheCompanionItem) {
  {
    // With the variable unset the built-in identifier is used. The inner block ends this override
    // before the next one begins, so the two do not overlap.
    test::ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", std::nullopt);
    auto query = CompanionProtocol::keychainQuery("host");
    EXPECT_EQ(query, (std::map<std::string, std::string>{
                         {"service", "com.vantlow.Quillmere.companion"}, {"account", "host"}}));
  }
  test::ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", "org.example.Test");
  // The suffix is added to an identifier from the environment as well, so a test bundle gets an
  // item of its own.
  EXPECT_EQ(CompanionProtocol::keychainQuery("other").at("service"), "org.example.Test.companion");
}

}  // namespace
}  // namespace qm
