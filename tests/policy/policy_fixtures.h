/*
 * Builds sessions, observations and usage accounts with healthy defaults, so that a test states
 * only what matters to it. Session builders work from an id whose prefix decides the tool, and the
 * small wrappers take a session by value and return it changed, so they can be nested.
 * Observations and accounts are stamped with one fixed moment, kNow, and a test that runs on
 * another time has to overwrite those stamps.
 */
#pragma once
// Builders for the sessions and observations the policy tests and benchmark decide over.

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/date.h"
#include "sessions/agent_session.h"

namespace qm::policy_fixtures {

// A case's description as a test name: letters and digits, words joined by "_".
inline std::string testName(const char* description) {
  // Each run of other characters becomes a single "_", and none is put at the start: "a session's
  // activity" gives "a_session_s_activity". A description that ends in punctuation keeps a final
  // "_".
  std::string name;
  for (const char* c = description; *c != '\0'; ++c) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII.
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

inline const Date kNow = Date::fromSecondsSince1970(1'780'000'000);

inline Date secondsAgo(double seconds) { return kNow.addingSeconds(-seconds); }

// A live session; Claude sessions are visible without being observed, Codex ones need `observed`.
inline AgentSession makeSession(std::string id, SessionStatus status,
                                std::optional<Date> lastActivityAt = std::nullopt) {
  AgentSession session;
  // The prefix has to be read before the id is moved into the session below. Any id without
  // "codex:" in front counts as Claude's.
  session.provider = id.starts_with("codex:") ? "Codex" : "Claude";
  session.observed = id.starts_with("codex:");
  session.id = std::move(id);
  session.title = "Title of " + session.id;
  // The part after the colon: "claude:done" gives "/home/me/code/done". Without a colon, find
  // returns npos, adding one wraps to zero, and the whole id is used.
  session.project = "/home/me/code/" + session.id.substr(session.id.find(':') + 1);
  session.status = status;
  session.lastActivityAt = lastActivityAt;
  return session;
}

inline AgentSession withAccount(AgentSession session, std::string accountID, bool verified = true) {
  session.usageAccountID = std::move(accountID);
  session.usageAccountAttributionVerified = verified;
  return session;
}

// Undoes what makeSession sets for "codex:" ids, to build a Codex session nobody has observed.
inline AgentSession unobserved(AgentSession session) {
  session.observed = false;
  return session;
}

// A healthy observation made just now.
inline ProviderObservation makeObservation(std::string provider,
                                           std::vector<AgentSession> sessions = {}) {
  ProviderObservation observation;
  observation.provider = std::move(provider);
  observation.sessions = std::move(sessions);
  observation.healthy = true;
  observation.observedAt = kNow;
  // Without this the tool's usage would count as still being resolved, and an overview without
  // entries for it would name it as pending.
  observation.usageAccountsResolved = true;
  return observation;
}

inline ProviderUsageAccount makeAccount(std::string id, std::optional<Date> exhaustedUntil = {},
                                        std::optional<std::string> email = {},
                                        std::optional<std::string> workspace = {}) {
  ProviderUsageAccount account;
  account.id = std::move(id);
  account.exhaustedUntil = exhaustedUntil;
  account.email = std::move(email);
  account.workspace = std::move(workspace);
  account.sampledAt = kNow;
  return account;
}

}  // namespace qm::policy_fixtures
