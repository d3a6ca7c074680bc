/*
 * Checks hasSameContent, which tells whether two publications differ in anything besides the
 * snapshot's expiry and its memory-only fields. Both tests copy one filled sample and alter the
 * copy. The first alters just the ignored fields and expects a match; the second alters one other
 * field at a time and expects a difference.
 */
#include "policy/browser_policy_publication.h"

#include <gtest/gtest.h>

#include <functional>

#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using namespace policy_fixtures;

// The optional members are filled on purpose: the changes below dereference the setup test, the
// connection check and the session's activity time, and remove the last website.
BrowserPolicyPublication samplePublication() {
  BrowserPolicyPublication publication;
  publication.snapshot.expiresAt = 1'780'000'012'000;
  publication.snapshot.websites = {"youtube.com", "reddit.com"};
  publication.snapshot.reason = "needsDecision";
  publication.snapshot.sessionID = "claude:a";
  publication.snapshot.sessionTitle = "Title of claude:a";
  publication.snapshot.sessions = {BrowsingSession(
      makeSession("claude:a", SessionStatus::needsAttention, secondsAgo(5)), false)};
  publication.snapshot.authoritativeWaitingSessionIDs = {"claude:a"};
  publication.disabledWebsites = {"pinterest.com"};
  publication.setupTest = SafariSetupTest{"T", "youtube.com", 1000, 31000};
  publication.connectionCheck = SafariSetupConnectionCheck{"C", 1000, 16000};
  return publication;
}

TEST(BrowserPolicyPublicationTest, ExpiryAndInMemoryIdSetsAreNotContent) {
  const auto base = samplePublication();
  auto other = base;
  // The ignored fields are changed together, so a comparison that looks at even one of them fails
  // here.
  other.snapshot.expiresAt += 5000;
  other.snapshot.authoritativeWaitingSessionIDs.clear();
  other.snapshot.confirmedNonWaitingSessionIDs = {"codex:b"};
  other.snapshot.idleConfirmedByRollout = true;
  EXPECT_TRUE(base.hasSameContent(other));
  // The answer must not depend on which side is asked.
  EXPECT_TRUE(other.hasSameContent(base));
}

TEST(BrowserPolicyPublicationTest, EveryOtherFieldIsContent) {
  using Change = std::function<void(BrowserPolicyPublication&)>;
  // Each change must lead to a value that differs from the sample's, or its row would fail for the
  // wrong reason. Optional parts are both altered and removed, since the two are different ways to
  // be unequal.
  const std::pair<const char*, Change> changes[] = {
      {"version", [](auto& p) { p.snapshot.version = 2; }},
      {"websites", [](auto& p) { p.snapshot.websites.pop_back(); }},
      {"reason", [](auto& p) { p.snapshot.reason = "noAgentWorking"; }},
      {"sessionID", [](auto& p) { p.snapshot.sessionID.reset(); }},
      {"sessionTitle", [](auto& p) { p.snapshot.sessionTitle = "Other"; }},
      {"session activity",
       [](auto& p) { *p.snapshot.sessions.mutableVector()[0].lastActivityAt += 1; }},
      {"websiteRestriction", [](auto& p) { p.websiteRestriction = "paused"; }},
      {"disabledWebsites", [](auto& p) { p.disabledWebsites.clear(); }},
      {"setupTest domain", [](auto& p) { p.setupTest->domain = "x.com"; }},
      {"setupTest expiry", [](auto& p) { p.setupTest->expiresAt += 1; }},
      {"setupTest absent", [](auto& p) { p.setupTest.reset(); }},
      {"check start", [](auto& p) { p.connectionCheck->startedAt += 1; }},
      {"check absent", [](auto& p) { p.connectionCheck.reset(); }},
      {"updateAvailable", [](auto& p) { p.updateAvailable = true; }},
      {"recordFirstBlock", [](auto& p) { p.recordFirstBlock = true; }},
  };
  const auto base = samplePublication();
  for (const auto& [name, change] : changes) {
    // A fresh copy for each change keeps changes from adding up; otherwise the first difference
    // found would hide fields that are missed later.
    auto other = base;
    change(other);
    EXPECT_FALSE(base.hasSameContent(other)) << name;
  }
}

}  // namespace
}  // namespace qm
