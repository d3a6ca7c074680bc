/*
 * Checks how the last good usage sample of an account is kept in the user defaults: under which
 * key, in which format, and what is read back. The key comes from the account's id plus a flag
 * that selects one of two families, so saving and loading must be given the same account and flag
 * to meet. Most tests use an in-memory store; the last one goes through a file, to show that key
 * and value survive being written and read.
 */
#include "usage/saved_usage.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

const Date kSampledAt = *parseISO8601("2026-03-01T12:00:00Z");

// The id joins email and organization with a NUL byte. The question marks in the default
// organization make the Base64 text contain "/" and "=", characters a store might treat specially.
ProviderUsageAccount claudeAccount(const std::string& email = "dev@example.com",
                                   const std::string& organization = "org??") {
  ProviderUsageAccount account;
  account.id = claudeUsageAccountID(email, organization);
  account.email = email;
  account.claudeOrganizationID = organization;
  return account;
}

// One window has a reset time and one has none, so a round trip covers both forms. 42.5 would
// expose a percentage cut to an integer.
ClaudeUsageSample sample() {
  return ClaudeUsageSample{
      {ProviderUsageWindow{"five_hour", 300, 42.5, kSampledAt.addingSeconds(3600)},
       ProviderUsageWindow{"seven_day", 10080, 10, std::nullopt}},
      kSampledAt};
}

TEST(SavedUsageKey, PrefixAndBase64OfTheIdWithItsNul) {
  ProviderUsageAccount account = claudeAccount();
  ASSERT_NE(account.id.find('\0'), std::string::npos);
  const std::string encoded = base64Encode(account.id);
  EXPECT_EQ(savedUsageKey(account, false), "claude.lastSuccessfulUsage." + encoded);
  EXPECT_EQ(savedUsageKey(account, true), "claude.lastDesktopUsage." + encoded);
  EXPECT_EQ(base64Decode(encoded), account.id);  // the NUL byte is encoded, not cut off
  EXPECT_EQ(savedUsageKey(account, false),
            "claude.lastSuccessfulUsage.Y2xhdWRlOmRldkBleGFtcGxlLmNvbQBvcmc/Pw==");
}

// Without either field there is no key. Saving then does nothing and loading finds nothing; the
// check on keys() proves that no entry was written under some partial key.
TEST(SavedUsageKey, NeedsOrganizationAndEmail) {
  ProviderUsageAccount noOrganization = claudeAccount();
  noOrganization.claudeOrganizationID.reset();
  ProviderUsageAccount noEmail = claudeAccount();
  noEmail.email.reset();
  InMemoryUserDefaults defaults;
  for (const auto& account : {noOrganization, noEmail}) {
    EXPECT_FALSE(savedUsageKey(account, false));
    saveClaudeUsageSample(sample(), account, defaults, false);
    EXPECT_FALSE(savedClaudeUsageSample(account, defaults, false));
  }
  EXPECT_TRUE(defaults.keys().empty());
}

TEST(SavedClaudeUsageSample, RoundTripsAsDataWithTimesSince2001) {
  InMemoryUserDefaults defaults;
  const ProviderUsageAccount account = claudeAccount();
  saveClaudeUsageSample(sample(), account, defaults, false);

  auto stored = defaults.value(*savedUsageKey(account, false));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->type(), DefaultsValueType::data);
  auto json = parseJsonValue(*stored->dataValue());
  ASSERT_TRUE(json);
  // 2026-03-01T12:00:00Z is 794 059 200 s after 2001-01-01T00:00:00Z.
  EXPECT_EQ(jsonNumber(*json, "sampledAt"), 794059200.0);
  // The reset is one hour after the sample: 794059200 + 3600. A window without a reset omits the
  // field instead of storing null.
  EXPECT_EQ(jsonNumber((*json)["windows"][0], "resetsAt"), 794062800.0);
  EXPECT_FALSE((*json)["windows"][1].contains("resetsAt"));

  // Equality covers both windows and the sample time, so a field lost on the way fails here.
  EXPECT_EQ(savedClaudeUsageSample(account, defaults, false), sample());
  // The families are kept apart.
  EXPECT_FALSE(savedClaudeUsageSample(account, defaults, true));
}

TEST(SavedClaudeUsageSample, UndecodableEntriesCountAsAbsent) {
  const ProviderUsageAccount account = claudeAccount();
  const std::string key = *savedUsageKey(account, false);
  const DefaultsValue entries[] = {
      DefaultsValue::data(R"({"windows": []})"),                    // no "sampledAt"
      DefaultsValue::data(R"({"windows": [{"id": 1}], "sampledAt": 0})"),
      DefaultsValue::data("not json"),
      DefaultsValue(std::string(R"({"windows": [], "sampledAt": 0})")),  // text, not data
  };
  for (const auto& entry : entries) {
    // A fresh store for each entry, so nothing from the round before can be read.
    InMemoryUserDefaults defaults;
    defaults.set(key, entry);
    EXPECT_FALSE(savedClaudeUsageSample(account, defaults, false));
  }
}

TEST(SavedClaudeUsageSample, SurvivesTheFileStore) {
  // Keys hold "/", "+" and "=" and the value is raw data: the file store must keep both.
  test::TemporaryDirectory folder;
  const std::filesystem::path file = folder / "defaults.json";
  // This organization is chosen because it puts a "+" into the key, which the next line makes sure
  // of.
  const ProviderUsageAccount account = claudeAccount("a@b.c", "z>?");
  ASSERT_NE(savedUsageKey(account, true)->find('+'), std::string::npos);
  {
    FileUserDefaults defaults(file);
    saveClaudeUsageSample(sample(), account, defaults, true);
  }
  {
    // The first store is gone by now, so this one can only know the sample from the file.
    FileUserDefaults defaults(file);
    EXPECT_EQ(savedClaudeUsageSample(account, defaults, true), sample());
  }
}

}  // namespace
}  // namespace qm
