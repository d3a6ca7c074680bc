#pragma once
// What the Codex daemon tests share: thread objects as the app-server returns them, usage replies,
// and the event-loop waits of tests that run a client against a FakeCodexAppServer.

#include <cstdio>
#include <string>

#include "base/date.h"
#include "base/json.h"
#include "support/qt_application.h"

namespace qm::test {

// A UUIDv7-shaped thread id numbered `n`.
inline std::string threadID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "019a0000-0000-7000-8000-%012d", n);
  return text;
}

// A thread object of "thread/read" as Codex 0.177 sends it (the members the observer does not read
// included), for the thread numbered `n`.
inline Json codexThread(int n, Json status = Json{{"type", "idle"}}) {
  const std::string id = threadID(n);
  return Json{{"id", id},
              {"sessionId", id},
              {"forkedFromId", nullptr},
              {"parentThreadId", nullptr},
              {"preview", ""},
              {"ephemeral", false},
              {"modelProvider", "openai"},
              {"createdAt", 1700000000},
              {"updatedAt", 1700000000 + n},
              {"recencyAt", 1700000000 + n},
              {"status", std::move(status)},
              {"cwd", "/home/dev/project-" + std::to_string(n)},
              {"cliVersion", "0.177.3"},
              {"source", "cli"},
              {"threadSource", nullptr},
              {"name", "Thread " + std::to_string(n)},
              {"turns", Json::array()}};
}

inline Json activeStatus(Json flags = Json::array()) {
  return Json{{"type", "active"}, {"activeFlags", std::move(flags)}};
}

// An "account/read" result of a signed-in ChatGPT account.
inline Json signedInAccount(const std::string& email, const std::string& userID) {
  return Json{{"account", {{"type", "chatgpt"}, {"email", email}, {"planType", "pro"}}},
              {"userId", userID},
              {"requiresOpenaiAuth", true}};
}

// An "account/rateLimits/read" result whose main limit is used to `percent` in both windows,
// which reset at `resetsAt`. At 100 % with ordinary usage blocked, the account is exhausted.
inline Json rateLimitsReply(const std::string& accountID, double percent, Date resetsAt) {
  const auto window = [&](int minutes) {
    return Json{{"usedPercent", percent},
                {"windowDurationMins", minutes},
                {"resetsAt", resetsAt.secondsSince1970()}};
  };
  Json limit = {{"limitId", "codex"}, {"primary", window(300)}, {"secondary", window(10080)}};
  if (percent >= 100) limit["rateLimitReachedType"] = "rate_limit_reached";
  return Json{{"accountId", accountID},
              {"rateLimitsByLimitId", {{"codex", limit}}},
              {"ordinaryUsageAllowed", percent < 100}};
}

// Runs the test thread's event loop (where the fake server and the client live) until `done`.
template <typename Predicate>
bool waitFor(Predicate done) {
  return runEventLoopUntil(done, 10.0);
}

}  // namespace qm::test
