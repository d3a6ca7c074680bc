#pragma once
// The agents' usage replies as the tests feed them, in the forms the real tools print: the Codex
// app server's JSON-RPC lines and the Claude tool's authentication status and control responses.

#include <string>

#include "base/date.h"
#include "base/json.h"

namespace qm::test {

// Codex "account/read" result for a signed-in account, and for a signed-out tool.
inline Json codexAccountResult() {
  return Json{{"account", {{"type", "chatgpt"}, {"email", "dev@example.com"}}},
              {"userId", "user-1"},
              {"requiresOpenaiAuth", true}};
}
inline Json codexSignedOutAccountResult() {
  return Json{{"account", nullptr}, {"userId", nullptr}, {"requiresOpenaiAuth", true}};
}

// Codex "account/rateLimits/read" result: a primary window at `percent`, resetting at `resetsAt`.
inline Json codexRateLimitsResult(double percent, Date resetsAt) {
  return Json{{"accountId", "acct-1"},
              {"rateLimits",
               {{"limitId", "codex"},
                {"primary",
                 {{"usedPercent", percent},
                  {"windowDurationMins", 300},
                  {"resetsAt", resetsAt.secondsSince1970()}}}}}};
}

inline std::string codexReply(int id, const Json& result) {
  return dumpJson(Json{{"id", id}, {"result", result}}) + "\n";
}
inline std::string codexErrorReply(int id) {
  return dumpJson(Json{{"id", id}, {"error", {{"code", -32600}, {"message", "auth required"}}}}) +
         "\n";
}
inline std::string codexNotification() {
  return dumpJson(Json{{"method", "remoteControl/status/changed"},
                       {"params", {{"status", "disabled"}}}}) +
         "\n";
}

// Claude "auth status --json" output (pretty-printed, as the tool prints it).
inline std::string claudeAuthStatus(bool loggedIn = true,
                                    const std::string& email = "dev@example.com",
                                    const std::string& orgName = "Acme") {
  if (!loggedIn) return Json{{"loggedIn", false}, {"authMethod", "none"}}.dump(2) + "\n";
  return Json{{"loggedIn", true},
              {"authMethod", "claude.ai"},
              {"email", email},
              {"orgId", "org-1"},
              {"orgName", orgName}}
             .dump(2) +
         "\n";
}

inline Json claudeAccountPayload() {
  return Json{{"account", {{"email", "dev@example.com"}, {"organization", "Acme"}}}};
}
// A usage payload with a five-hour window at `percent` resetting at `resetsAt`.
inline Json claudeUsagePayload(double percent, Date resetsAt) {
  return Json{{"rate_limits_available", true},
              {"rate_limits",
               {{"five_hour", {{"utilization", percent}, {"resets_at", formatISO8601(resetsAt)}}}}}};
}

inline std::string claudeControlResponse(const std::string& requestID, const Json& payload) {
  return dumpJson(Json{{"type", "control_response"},
                       {"response",
                        {{"subtype", "success"}, {"request_id", requestID}, {"response", payload}}}}) +
         "\n";
}
inline std::string claudeSystemMessage() {
  return dumpJson(Json{{"type", "system"}, {"subtype", "ui_invalidate"}}) + "\n";
}

// The identity of the Claude account above ("claude:" + e-mail + NUL + organization id).
inline std::string claudeAccountID() { return std::string("claude:dev@example.com\0org-1", 28); }

}  // namespace qm::test
