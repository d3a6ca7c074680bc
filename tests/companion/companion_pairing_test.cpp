/*
 * Checks how an invitation turns into keys and how invitations and pairs are written as text. A
 * fixed secret, computer UUID and device UUID go through pairKey, and its result through
 * overviewKey, so both can be compared with literal hex. Invitations from create carry fresh
 * secrets, so for them the size, the difference between two and the expiry are tested instead.
 * Pairs go to JSON and back, and damaged records have to come back as nothing.
 */
#include "companion/companion_pairing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "companion/companion_overview_payload.h"

namespace qm {
namespace {

using Invitation = CompanionProtocol::Invitation;
using Pair = CompanionProtocol::Pair;

const Uuid kMac = Uuid::parse("6F1B4C2A-8D3E-4F50-9A61-7B2C3D4E5F60").value();
const Uuid kDevice = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
// Differs from kDevice in its first hex digit alone, so unequal keys show that a small change of
// identity is enough.
const Uuid kOtherDevice = Uuid::parse("1E1D2C3B-4A59-4687-9564-738291A0B1C2").value();

std::string countingSecret() {
  std::string secret;
  // Bytes 0 to 31 are appended one at a time because the first is NUL, at which a string built
  // from a plain literal would end.
  for (int b = 0; b < 32; ++b) secret += static_cast<char>(b);
  return secret;
}

Invitation fixedInvitation() {
  // The half second has an exact binary form, so the JSON below can be expected to read
  // 800000000.5 without rounding noise.
  return Invitation{kMac, countingSecret(), Date::fromSecondsSinceReferenceDate(800000000.5)};
}

TEST(CompanionPairing, PairKeyIsTheSharedDerivation) {
  Invitation invitation = fixedInvitation();
  // Computed independently from the secret, the computer's UUID text as salt and the pairing
  // label followed by the device's UUID text as info.
  EXPECT_EQ(hexEncode(invitation.pairKey(kDevice)),
            "cecb8070e57da2ea8717e45476a59fde43c06f3528de77201af29d915ac1091c");
  EXPECT_EQ(invitation.pairKey(kDevice), invitation.pairKey(kDevice));
  EXPECT_NE(invitation.pairKey(kDevice), invitation.pairKey(kOtherDevice));
  // Parsing a lower-case UUID gives the same identity and so the same key.
  EXPECT_EQ(invitation.pairKey(Uuid::parse("0e1d2c3b-4a59-4687-9564-738291a0b1c2").value()),
            invitation.pairKey(kDevice));

  Invitation otherMac = invitation;
  // Secret and device stay the same here, so a different key shows that the computer's UUID takes
  // part in the derivation too.
  otherMac.mac = kOtherDevice;
  EXPECT_NE(otherMac.pairKey(kDevice), invitation.pairKey(kDevice));
}

TEST(CompanionPairing, OverviewKeyFollowsThePairKey) {
  std::string pairKey = fixedInvitation().pairKey(kDevice);
  EXPECT_EQ(hexEncode(CompanionOverviewPayload::overviewKey(pairKey)),
            "c6a402c09c9181d918d0a7f79cc1bed4087edfb4cc489c92881d8bd22a2df2d6");
  EXPECT_EQ(CompanionOverviewPayload::overviewKey(pairKey),
            CompanionOverviewPayload::overviewKey(pairKey));
  EXPECT_NE(CompanionOverviewPayload::overviewKey(pairKey),
            CompanionOverviewPayload::overviewKey(fixedInvitation().pairKey(kOtherDevice)));
}

TEST(CompanionPairing, NewInvitationsHaveFreshSecretsAndLiveFiveMinutes) {
  Date now = Date::fromSecondsSinceReferenceDate(800000000);
  Invitation first = Invitation::create(kMac, now);
  Invitation second = Invitation::create(kMac, now);
  EXPECT_EQ(first.secret.size(), 32u);
  EXPECT_NE(first.secret, second.secret);
  EXPECT_NE(first.pairKey(kDevice), second.pairKey(kDevice));
  EXPECT_EQ(first.expires, now.addingSeconds(300));
  EXPECT_TRUE(first.isLive(now));
  // The end is exclusive: one microsecond before 300 s the invitation is live, at exactly 300 s it
  // is not.
  EXPECT_TRUE(first.isLive(now.addingSeconds(299.999999)));
  EXPECT_FALSE(first.isLive(now.addingSeconds(300)));
  EXPECT_FALSE(first.isLive(now.addingSeconds(301)));
}

TEST(CompanionPairing, InvitationTextDecodesToSortedJson) {
  std::string text = fixedInvitation().text();
  const std::string prefix = "quillmere-pair:";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // The ASSERT above makes sure the text is at least as long as the prefix; substr throws when its
  // start lies past the end.
  std::optional<std::string> json = base64Decode(text.substr(prefix.size()));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"expires":800000000.5,"mac":"6F1B4C2A-8D3E-4F50-9A61-7B2C3D4E5F60",)"
                   R"("secret":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
  std::size_t expires = json->find("\"expires\"");
  std::size_t mac = json->find("\"mac\"");
  std::size_t secret = json->find("\"secret\"");
  EXPECT_LT(expires, mac);
  EXPECT_LT(mac, secret);
}

TEST(CompanionPairing, PairJsonRoundTripsAndLeavesAbsentKindOut) {
  Pair pair{kDevice, "Ana’s iPhone", std::string(32, '\x07'), CompanionProtocol::DeviceKind::pad};
  Json json = pair.toJson();
  EXPECT_EQ(json.at("id"), kDevice.text());
  EXPECT_EQ(json.at("key"), base64Encode(pair.key));
  EXPECT_EQ(json.at("deviceKind"), "pad");
  EXPECT_EQ(Pair::fromJson(json), pair);

  pair.deviceKind.reset();
  json = pair.toJson();
  EXPECT_FALSE(json.contains("deviceKind"));
  EXPECT_EQ(Pair::fromJson(json), pair);
}

TEST(CompanionPairing, PairJsonRefusesBrokenRecords) {
  Json good = Pair{kDevice, "Phone", std::string(32, '\x07'), std::nullopt}.toJson();
  // Starts from a fresh copy of the good record at each call, so a refusal can be put down to the
  // one value changed.
  auto changed = [&](const char* key, Json value) {
    Json json = good;
    json[key] = std::move(value);
    return json;
  };
  Json missingName = good;
  missingName.erase("name");
  EXPECT_EQ(Pair::fromJson(missingName), std::nullopt);
  EXPECT_EQ(Pair::fromJson(changed("key", "not base64")), std::nullopt);
  EXPECT_EQ(Pair::fromJson(changed("id", "device-1")), std::nullopt);
  EXPECT_EQ(Pair::fromJson(changed("deviceKind", "watch")), std::nullopt);
  // A null kind reads as an absent one, whereas an unknown word in the same place sinks the whole
  // record.
  EXPECT_TRUE(Pair::fromJson(changed("deviceKind", nullptr)));
  EXPECT_EQ(Pair::fromJson(Json::array()), std::nullopt);
}

}  // namespace
}  // namespace qm
