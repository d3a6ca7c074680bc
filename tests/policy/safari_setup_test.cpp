#include "policy/safari_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/uuid.h"

namespace qm {
namespace {

const Date kStart = Date::fromMillisecondsSince1970(1'780'000'000'123);

TEST(SafariSetupTestRecord, BeginsWithAFreshIdAndThirtySecondsToRun) {
  auto test = SafariSetupTest::begin("example.com", kStart);
  EXPECT_TRUE(isUuidText(test.id));
  EXPECT_EQ(Uuid::parse(test.id)->text(), test.id);  // upper case
  EXPECT_EQ(test.domain, "example.com");
  EXPECT_EQ(test.startedAt, 1'780'000'000'123.0);
  EXPECT_EQ(test.expiresAt, 1'780'000'030'123.0);
  EXPECT_NE(SafariSetupTest::begin("example.com", kStart).id, test.id);
}

TEST(SafariSetupTestRecord, EncodesExactlyItsFourKeysInOrder) {
  SafariSetupTest test{"ID", "example.com", 1000.5, 31000.5};
  OrderedJson json = test.toJson();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "domain", "startedAt", "expiresAt"}));
  EXPECT_EQ(dumpJson(json),
            R"({"id":"ID","domain":"example.com","startedAt":1000.5,"expiresAt":31000.5})");
  EXPECT_EQ(SafariSetupTest::fromJson(Json::parse(dumpJson(json))), test);
}

TEST(SafariSetupTestRecord, DecodingNeedsEveryKeyWithItsType) {
  const Json complete = {
      {"id", "ID"}, {"domain", "example.com"}, {"startedAt", 1}, {"expiresAt", 2}};
  ASSERT_TRUE(SafariSetupTest::fromJson(complete));
  for (const char* key : {"id", "domain", "startedAt", "expiresAt"}) {
    Json missing = complete;
    missing.erase(key);
    EXPECT_FALSE(SafariSetupTest::fromJson(missing)) << key;
    Json mistyped = complete;
    mistyped[key] = true;
    EXPECT_FALSE(SafariSetupTest::fromJson(mistyped)) << key;
  }
  EXPECT_FALSE(SafariSetupTest::fromJson(Json::array()));
}

TEST(SafariSetupConnectionCheckRecord, BeginsWithAFreshIdAndFifteenSecondsToAnswer) {
  auto check = SafariSetupConnectionCheck::begin(kStart);
  EXPECT_TRUE(isUuidText(check.id));
  EXPECT_EQ(check.startedAt, 1'780'000'000'123.0);
  EXPECT_EQ(check.expiresAt, 1'780'000'015'123.0);
}

TEST(SafariSetupConnectionState, CheckingStatesAreEqualOnlyWithEqualChecks) {
  SafariSetupConnectionCheck check{"A", 1000, 16000};
  EXPECT_EQ(SafariSetupConnection::checking(check), SafariSetupConnection::checking(check));
  for (auto other :
       {SafariSetupConnectionCheck{"B", 1000, 16000}, SafariSetupConnectionCheck{"A", 2000, 16000},
        SafariSetupConnectionCheck{"A", 1000, 17000}}) {
    EXPECT_NE(SafariSetupConnection::checking(check), SafariSetupConnection::checking(other));
  }
  EXPECT_EQ(SafariSetupConnection::checking(check).check(), check);
  EXPECT_NE(SafariSetupConnection::checking(check), SafariSetupConnection::waiting());
}

TEST(SafariSetupConnectionState, StartsWaitingAndTellsTheOtherCasesApart) {
  EXPECT_EQ(SafariSetupConnection(), SafariSetupConnection::waiting());
  EXPECT_EQ(SafariSetupConnection().kind(), SafariSetupConnection::Kind::waiting);
  EXPECT_FALSE(SafariSetupConnection().check());
  EXPECT_NE(SafariSetupConnection::verified(), SafariSetupConnection::failed());
  EXPECT_NE(SafariSetupConnection::waiting(), SafariSetupConnection::verified());
}

}  // namespace
}  // namespace qm
