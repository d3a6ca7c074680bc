/*
 * Builds a fixed set of agent sessions and matching usage accounts for pictures that list
 * sessions. Every time in it is an offset from `responseNow()`, so ages and reset times do not
 * change with the real clock. Sessions and accounts are tied together by id: those whose provider
 * is exactly "Codex" name the account that `codexAccounts()` returns, so the two must be changed
 * together. The functions keep no state and return new values on each call.
 */
#pragma once
// Sessions in every group and the usage of two accounts, as the session lists' pictures (the
// overview and the tray window) show them at `responseNow()`.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gallery/statistics/response_history_fixture.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"

namespace qm::gallery {

// Being inline lets several source files include this definition without clashing at link time.
inline AgentSession fixtureSession(std::string id, std::string provider, std::string title,
                                   SessionStatus status, double minutesAgo,
                                   std::optional<SessionOrigin> origin = std::nullopt) {
  AgentSession session;
  session.id = std::move(id);
  session.provider = std::move(provider);
  session.title = std::move(title);
  session.project = "quillmere";
  session.status = status;
  session.observed = true;
  session.origin = origin;
  session.lastActivityAt = responseNow().addingSeconds(-60 * minutesAgo);
  // "Codex CLI" fails this exact comparison, so codex:r2 stays without an account although its id
  // starts with "codex".
  if (session.provider == "Codex") {
    session.navigation.desktopID = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    session.usageAccountID = "codex:team";
    session.usageAccountAttributionVerified = true;
  }
  return session;
}

// Needs Input 1, Recent 3, Inactive 2, Working 3 (one of them ignored).
inline std::vector<AgentSession> fixtureSessions() {
  using enum SessionStatus;
  // Callers pick sessions out by position and by id, so reordering or renaming them changes other
  // pictures.
  return {
      fixtureSession("codex:ask", "Codex", "Approve the database migration plan", needsAttention,
                     1, SessionOrigin::desktop),
      fixtureSession("claude:r1", "Claude", "Refactor the settings window", completed, 12),
      fixtureSession("codex:r2", "Codex CLI", "Write release notes for 1.4", idle, 40,
                     SessionOrigin::cli),
      fixtureSession("claude:r3", "Claude", "Investigate the flaky upload test", idle, 95),
      fixtureSession("claude:i1", "Claude", "Sketch the onboarding copy", idle, 60 * 26),
      fixtureSession("codex:i2", "Codex", "Port the icon cache to the new folder layout", idle,
                     60 * 50, SessionOrigin::desktop),
      fixtureSession("claude:w1", "Claude", "Add keyboard navigation to the overview", working, 0),
      fixtureSession("codex:w2", "Codex", "Speed up the history loader", working, 2,
                     SessionOrigin::ide),
      fixtureSession("claude:w3", "Claude", "Background indexing experiment", working, 5),
  };
}

inline std::vector<ProviderUsageAccount> codexAccounts() {
  ProviderUsageAccount account;
  account.id = "codex:team";
  account.email = "dev@example.com";
  account.sampledAt = responseNow();
  account.windows = {{"primary", 300, 38, responseNow().addingSeconds(2 * 3600)},
                     {"secondary", 10080, 71, responseNow().addingSeconds(3 * 86400)}};
  return {account};
}

inline std::vector<ProviderUsageAccount> claudeAccounts() {
  ProviderUsageAccount account;
  // Derived by the same function the usage model offers, so the id keeps its format if that
  // changes.
  account.id = claudeUsageAccountID("dev@example.com", "org");
  account.email = "dev@example.com";
  account.sampledAt = responseNow();
  account.windows = {{"five_hour", 300, 64, responseNow().addingSeconds(3600)}};
  return {account};
}

}  // namespace qm::gallery
