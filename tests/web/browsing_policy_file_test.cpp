/*
 * Checks the policy file from both ends: the payload that a publication becomes, and the rule by
 * which a reader accepts the file. The payload tests fix the key order, the keys left out when a
 * value is absent, the rewriting of provider limits and the choice of session icons. The
 * acceptance tests use a fixed reader time, first on parsed JSON and then on real files in a
 * temporary container. A missing, expired, broken or oversized file must give the reader no
 * policy.
 */
#include "web/browsing_policy_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "support/temporary_directory.h"
#include "web/web_fixtures.h"

namespace qm {
namespace {

using namespace web_fixtures;

// OrderedJson keeps keys in the order they were added, so the returned list shows their order in
// the written file. A plain Json object would sort them and hide a wrong order.
std::vector<std::string> keysOf(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Payload

TEST(BrowsingPolicyPayloadTest, SnapshotKeysComeFirstAndAbsentOptionalsAreLeftOut) {
  auto plain = publication("noAgentWorking");
  // Both fields are cleared so that their keys have to vanish completely and not appear as null.
  // The flags further down behave differently: they are written even when false.
  plain.snapshot.sessionID.reset();
  plain.snapshot.sessionTitle.reset();
  OrderedJson payload = browsingPolicyPayload(plain, {}, "REV");
  EXPECT_EQ(keysOf(payload),
            (std::vector<std::string>{"version", "expiresAt", "websites", "reason", "sessions",
                                      "policyRevision", "disabledWebsites", "updateAvailable",
                                      "recordFirstBlock"}));
  // The type is checked apart from the value because 1.0 would also compare equal to 1.
  EXPECT_TRUE(payload["version"].is_number_integer());
  EXPECT_EQ(payload["version"], 1);
  EXPECT_EQ(payload["expiresAt"], kExpiry);
  EXPECT_EQ(payload["reason"], "noAgentWorking");
  EXPECT_EQ(payload["policyRevision"], "REV");
  EXPECT_EQ(payload["disabledWebsites"], OrderedJson::array({"pinterest.com"}));
  EXPECT_EQ(payload["updateAvailable"], false);
  EXPECT_EQ(payload["recordFirstBlock"], false);
  EXPECT_FALSE(payload["sessions"][0].contains("iconURL"));
}

TEST(BrowsingPolicyPayloadTest, EveryKeyInOrderWithTheSetupObjects) {
  auto full = publication();
  full.websiteRestriction = "outsideWorkingHours";
  full.setupTest = SafariSetupTest{"TEST-ID", "youtube.com", 1000, 31000};
  full.connectionCheck = SafariSetupConnectionCheck{"CHECK-ID", 2000, 17000};
  full.updateAvailable = true;
  full.recordFirstBlock = true;
  OrderedJson payload = browsingPolicyPayload(full, {}, "REV");
  EXPECT_EQ(keysOf(payload),
            (std::vector<std::string>{
                "version", "expiresAt", "websites", "reason", "sessionID", "sessionTitle",
                "sessions", "policyRevision", "websiteRestriction", "disabledWebsites", "setupTest",
                "setupConnectionCheck", "updateAvailable", "recordFirstBlock"}));
  // Comparing text instead of values also fixes the key order and the number format: times are
  // floating-point values, so 1000 is written as 1000.0.
  EXPECT_EQ(dumpJson(payload["setupTest"]),
            R"({"id":"TEST-ID","domain":"youtube.com","startedAt":1000.0,"expiresAt":31000.0})");
  // The check's start stays in the application.
  EXPECT_EQ(dumpJson(payload["setupConnectionCheck"]), R"({"id":"CHECK-ID","expiresAt":17000.0})");
  EXPECT_EQ(payload["websiteRestriction"], "outsideWorkingHours");
  EXPECT_EQ(payload["updateAvailable"], true);
  EXPECT_EQ(payload["recordFirstBlock"], true);
}

TEST(BrowsingPolicyPayloadTest, ProviderLimitsAllowWithARestrictionOfTheirOwn) {
  struct Case {
    const char* reason;
    std::optional<std::string> gate;
    const char* writtenReason;
    std::optional<std::string> writtenRestriction;
  };
  // Each row gives the reason and restriction passed in, then those expected in the payload.
  // Provider limits become "manualAllow" and replace the restriction, whether it was "paused" or
  // absent. An ordinary "manualAllow" keeps its "paused", so the replacement depends on the
  // original reason and not on the written one.
  const Case cases[] = {
      {"providerLimits", "paused", "manualAllow", "providerLimits"},
      {"providerLimits", std::nullopt, "manualAllow", "providerLimits"},
      {"manualAllow", "paused", "manualAllow", "paused"},
      {"agentsWorking", std::nullopt, "agentsWorking", std::nullopt},
  };
  for (const auto& c : cases) {
    auto given = publication(c.reason);
    given.websiteRestriction = c.gate;
    OrderedJson payload = browsingPolicyPayload(given, {}, "REV");
    EXPECT_EQ(payload["reason"], c.writtenReason) << c.reason;
    if (c.writtenRestriction) {
      EXPECT_EQ(payload["websiteRestriction"], *c.writtenRestriction) << c.reason;
    } else {
      EXPECT_FALSE(payload.contains("websiteRestriction")) << c.reason;
    }
  }
}

TEST(BrowsingPolicyPayloadTest, IconsAreChosenByProviderPrefix) {
  auto given = publication();
  given.snapshot.sessions = {
      browsingSession("codex:1", "Codex CLI"), browsingSession("claude:2", "Claude Code"),
      browsingSession("claude:3", "Claude"), browsingSession("other:4", "Gemini")};
  given.snapshot.sessions.mutableVector()[3].iconURL = "data:stale";  // only the publisher fills icons in

  OrderedJson both =
      browsingPolicyPayload(given, {{"Codex", "data:codex"}, {"Claude", "data:claude"}}, "R");
  EXPECT_EQ(both["sessions"][0]["iconURL"], "data:codex");
  EXPECT_EQ(both["sessions"][1]["iconURL"], "data:claude");
  EXPECT_EQ(both["sessions"][2]["iconURL"], "data:claude");
  // This session was given an icon beforehand, but its provider matches neither prefix. The icon
  // map alone decides, so the old value must not reach the file.
  EXPECT_FALSE(both["sessions"][3].contains("iconURL"));

  // Without the Claude desktop app no Claude session has an icon.
  OrderedJson codexOnly = browsingPolicyPayload(given, {{"Codex", "data:codex"}}, "R");
  EXPECT_EQ(codexOnly["sessions"][0]["iconURL"], "data:codex");
  EXPECT_FALSE(codexOnly["sessions"][1].contains("iconURL"));
  EXPECT_FALSE(codexOnly["sessions"][2].contains("iconURL"));
}

TEST(BrowsingPolicyPayloadTest, ProviderIconKeys) {
  EXPECT_EQ(providerIconKey("Codex"), "Codex");
  EXPECT_EQ(providerIconKey("Codex CLI"), "Codex");
  EXPECT_EQ(providerIconKey("Claude Code"), "Claude");
  EXPECT_EQ(providerIconKey("codex"), std::nullopt);  // the prefix is case-sensitive
  EXPECT_EQ(providerIconKey(""), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Readers' acceptance rule

const Date kReaderNow = Date::fromMillisecondsSince1970(1'780'000'000'000);

TEST(BrowsingPolicyAcceptanceTest, RuleAtItsBounds) {
  struct Case {
    const char* file;
    bool current;
  };
  // The rows bracket the accepted range: the expiry must lie after the reader's time and at most
  // 15 s ahead. Half a millisecond past the reader's time is accepted, while half a millisecond
  // past the 15 s end is refused. The version may be any number equal to 1, but a string or a
  // boolean does not count, and the policy must be an object, not an array around one.
  const Case cases[] = {
      {R"({"version":1,"expiresAt":1780000000000})", false},  // expires now
      {R"({"version":1,"expiresAt":1780000000000.5})", true},
      {R"({"version":1,"expiresAt":1780000015000})", true},  // now + 15 s
      {R"({"version":1,"expiresAt":1780000015000.5})", false},
      {R"({"version":1,"expiresAt":1780000016000})", false},
      {R"({"version":1,"expiresAt":1779999999000})", false},
      {R"({"version":1.0,"expiresAt":1780000012000})", true},  // a number equal to 1
      {R"({"version":2,"expiresAt":1780000012000})", false},
      {R"({"version":"1","expiresAt":1780000012000})", false},
      {R"({"version":true,"expiresAt":1780000012000})", false},
      {R"({"expiresAt":1780000012000})", false},
      {R"({"version":1,"expiresAt":"1780000012000"})", false},
      {R"({"version":1})", false},
      {R"([{"version":1,"expiresAt":1780000012000}])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCurrentBrowsingPolicy(Json::parse(c.file), kReaderNow), c.current) << c.file;
  }
}

TEST(BrowsingPolicyAcceptanceTest, ReaderTakesOnlyACurrentFile) {
  test::TemporaryDirectory container;
  EXPECT_FALSE(readBrowsingPolicy(container.path(), kReaderNow));  // no file

  auto path = browsingPolicyFilePath(container.path());
  EXPECT_EQ(path, container / "browsing-policy.json");
  ASSERT_TRUE(writeFileAtomically(path, R"({"version":1,"expiresAt":1780000012000,"reason":"x"})"));
  auto policy = readBrowsingPolicy(container.path(), kReaderNow);
  ASSERT_TRUE(policy);
  EXPECT_EQ((*policy)["reason"], "x");
  // The file has not changed, but 12 s later the reader's time equals the expiry, and a policy
  // that expires now is no longer current.
  EXPECT_FALSE(readBrowsingPolicy(container.path(), kReaderNow.addingSeconds(12)));

  // The text stops in the middle of a number. Invalid JSON has to end as "no policy" and not as an
  // exception that reaches the caller.
  ASSERT_TRUE(writeFileAtomically(path, R"({"version":1,"expiresAt":17800)"));
  EXPECT_FALSE(readBrowsingPolicy(container.path(), kReaderNow));
}

TEST(BrowsingPolicyAcceptanceTest, ReaderRefusesAFileAboveTheCap) {
  test::TemporaryDirectory container;
  auto path = browsingPolicyFilePath(container.path());
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Extending the empty file this way makes it one byte larger than the cap without writing that
  // much data. The content is irrelevant because the size alone must cause the refusal.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBrowsingPolicyMaxBytes + 1)), 0);
  ::close(fd);
  auto bytes = readBrowsingPolicyFile(container.path());
  EXPECT_FALSE(bytes);
  // The flag tells an oversized file apart from other reasons for getting no bytes. The policy
  // reader checked next reports both simply as no policy.
  EXPECT_TRUE(bytes.tooLarge);
  EXPECT_FALSE(readBrowsingPolicy(container.path(), kReaderNow));
}

}  // namespace
}  // namespace qm
