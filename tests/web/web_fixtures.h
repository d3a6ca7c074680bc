#pragma once
// Publications for the website channel's tests.

#include <string>

#include "policy/browser_policy_publication.h"
#include "policy/policy_fixtures.h"

namespace qm::web_fixtures {

inline constexpr double kExpiry = 1'780'000'012'000;  // decision at policy_fixtures::kNow + 12 s

inline BrowsingSession browsingSession(std::string id, std::string provider) {
  auto session = policy_fixtures::makeSession(std::move(id), SessionStatus::needsAttention,
                                              policy_fixtures::secondsAgo(30));
  session.provider = std::move(provider);
  return BrowsingSession(session, false, SessionGroup::needsInput, "me@example.com");
}

// A block for one waiting Claude session, without a gate, test or check.
inline BrowserPolicyPublication publication(std::string reason = "needsDecision",
                                            double expiresAt = kExpiry) {
  BrowserPolicyPublication publication;
  publication.snapshot.expiresAt = expiresAt;
  publication.snapshot.websites = {"youtube.com", "reddit.com"};
  publication.snapshot.reason = std::move(reason);
  publication.snapshot.sessions = {browsingSession("claude:a", "Claude")};
  publication.snapshot.sessionID = "claude:a";
  publication.snapshot.sessionTitle = publication.snapshot.sessions[0].title;
  publication.disabledWebsites = {"pinterest.com"};
  return publication;
}

}  // namespace qm::web_fixtures
