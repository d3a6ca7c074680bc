/*
 * Checks how the desktop app's account metadata is decoded and how it decides whether a session
 * belongs to a usage account. Decoding tells three outcomes apart: an account, valid text without
 * an account, and failure. For ownership, a fixture sets up matching metadata, session and
 * account, plus one record file under a temporary home. Its tests confirm the match and then spoil
 * one piece at a time.
 */
#include "observers/claude/claude_desktop_account_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "observers/claude/claude_fixtures.h"
#include "observers/claude/claude_session_catalog.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Both ids are upper case, while the record's folders and the account's organization id are lower
// case. Ownership can hold only if ids are compared as UUIDs, and on a case-sensitive file system
// the path must be built in lower case.
constexpr const char* kAccount = "9B2C8F1E-3D4A-4B5C-8D6E-7F8091A2B3C4";
constexpr const char* kOrganization = "1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D";
constexpr const char* kDesktopId = "local_3b241101-e2bb-4255-8caf-4136c566a962";

Json metadataJson() {
  return Json{{"numStartups", 12},
              {"oauthAccount",
               {{"accountUuid", kAccount},
                {"organizationUuid", kOrganization},
                {"emailAddress", "Ada@Example.com"},
                {"organizationName", "Example"}}}};
}

TEST(ClaudeDesktopAccountMetadataTest, DecodesTheSignedInAccount) {
  auto metadata = ClaudeDesktopAccountMetadata::decode(metadataJson().dump());
  ASSERT_TRUE(metadata.has_value());
  ASSERT_TRUE(metadata->oauthAccount.has_value());
  EXPECT_EQ(metadata->oauthAccount->accountUuid, *Uuid::parse(kAccount));
  EXPECT_EQ(metadata->oauthAccount->organizationUuid, *Uuid::parse(kOrganization));
  EXPECT_EQ(metadata->oauthAccount->emailAddress, "Ada@Example.com");

  // Being signed out is a valid state: the decode succeeds and just the account is absent, whether
  // its member is missing or null.
  for (const char* text : {"{}", "{\"oauthAccount\": null}"}) {
    auto none = ClaudeDesktopAccountMetadata::decode(text);
    ASSERT_TRUE(none.has_value()) << text;
    EXPECT_FALSE(none->oauthAccount.has_value()) << text;
  }
}

// A damaged account must not look like a signed-out app, so the result is no metadata at all
// instead of metadata without an account.
TEST(ClaudeDesktopAccountMetadataTest, IncompleteAccountFailsTheWholeDecode) {
  std::vector<Json> broken;
  for (const char* key : {"accountUuid", "organizationUuid", "emailAddress"}) {
    Json json = metadataJson();
    json["oauthAccount"].erase(key);
    broken.push_back(json);
  }
  Json notUuid = metadataJson();
  notUuid["oauthAccount"]["organizationUuid"] = "org-1";
  broken.push_back(notUuid);
  Json wrongType = metadataJson();
  wrongType["oauthAccount"]["emailAddress"] = 5;
  broken.push_back(wrongType);
  Json notObject = metadataJson();
  notObject["oauthAccount"] = "ada";
  broken.push_back(notObject);
  for (const auto& json : broken) {
    EXPECT_FALSE(ClaudeDesktopAccountMetadata::decode(json.dump()).has_value()) << json.dump();
  }
  EXPECT_FALSE(ClaudeDesktopAccountMetadata::decode("[]").has_value());
  EXPECT_FALSE(ClaudeDesktopAccountMetadata::decode("{").has_value());
}

// The members are public because the change functions in the table below reach them through a
// reference to the fixture.
class DesktopOwnershipTest : public ::testing::Test {
 public:
  DesktopOwnershipTest() {
    // The record lies in lower-case folders, as the desktop app writes them.
    claude_test::writeFile(sessions() / "9b2c8f1e-3d4a-4b5c-8d6e-7f8091a2b3c4" /
                               "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d" /
                               (std::string(kDesktopId) + ".json"),
                           "{}");
    reset();
  }
  // Restores the three inputs in memory but not the record on disk. The e-mail differs from the
  // metadata in case alone, so a match shows that case is ignored.
  void reset() {
    metadata_ = *ClaudeDesktopAccountMetadata::decode(metadataJson().dump());
    session_ = AgentSession{};
    session_.id = std::string("claude:") + kDesktopId;
    session_.navigation.desktopID = kDesktopId;
    account_ = ProviderUsageAccount{};
    account_.id = "claude:ada@example.com";
    account_.email = "ada@EXAMPLE.com";
    account_.claudeOrganizationID = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
  }
  fs::path sessions() const { return claudeDesktopSessionsDirectory(home_.path()); }
  bool owns() const { return metadata_.ownsDesktopSession(session_, account_, sessions()); }

  test::TemporaryDirectory home_;
  ClaudeDesktopAccountMetadata metadata_;
  AgentSession session_;
  ProviderUsageAccount account_;
};

TEST_F(DesktopOwnershipTest, SessionOfTheSignedInAccountIsOwned) { EXPECT_TRUE(owns()); }

TEST_F(DesktopOwnershipTest, AnyMissingPieceAnswersFalse) {
  struct Case {
    const char* what;
    std::function<void(DesktopOwnershipTest&)> change;
  };
  const Case cases[] = {
      {"no desktop account", [](auto& t) { t.metadata_.oauthAccount.reset(); }},
      {"no e-mail", [](auto& t) { t.account_.email.reset(); }},
      {"other e-mail", [](auto& t) { t.account_.email = "grace@example.com"; }},
      {"no organization", [](auto& t) { t.account_.claudeOrganizationID.reset(); }},
      {"organization not a UUID", [](auto& t) { t.account_.claudeOrganizationID = "org-1"; }},
      {"other organization",
       [](auto& t) { t.account_.claudeOrganizationID = "7c9e6679-7425-40de-944b-e07fc1f90ae7"; }},
      {"no desktop id", [](auto& t) { t.session_.navigation.desktopID.reset(); }},
      {"desktop id without local_",
       [](auto& t) { t.session_.navigation.desktopID = "3b241101-e2bb-4255-8caf-4136c566a962"; }},
      {"desktop id that is no UUID",
       [](auto& t) { t.session_.navigation.desktopID = "local_../x"; }},
      {"record missing",
       [](auto& t) {
         // A well-formed id for which no file was written, so the answer depends on the lookup on
         // disk.
         t.session_.navigation.desktopID = "local_7c9e6679-7425-40de-944b-e07fc1f90ae7";
       }},
  };
  for (const auto& c : cases) {
    DesktopOwnershipTest& self = *this;
    // Undoes the previous case, so that one changed piece alone accounts for each refusal.
    reset();
    c.change(self);
    EXPECT_FALSE(owns()) << c.what;
  }
}

TEST_F(DesktopOwnershipTest, RecordMustBeARegularFile) {
  const fs::path record = sessions() / "9b2c8f1e-3d4a-4b5c-8d6e-7f8091a2b3c4" /
                          "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d" /
                          (std::string(kDesktopId) + ".json");
  // The record has to go first, since a link cannot be created over an existing path. The link's
  // target exists and holds the same text as the record did, so the refusal comes from the link
  // itself.
  fs::remove(record);
  claude_test::writeFile(home_ / "elsewhere.json", "{}");
  fs::create_symlink(home_ / "elsewhere.json", record);
  EXPECT_FALSE(owns());
}

}  // namespace
}  // namespace qm
