#pragma once
// Fixtures for the monitor tests: usage probes whose readings the test sets, running applications
// the test declares, and writers for Claude registry entries and the Codex state database.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "observers/claude/claude_fixtures.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "sessions/usage_model.h"
#include "support/fake_process_table.h"
#include "support/sqlite_database.h"
#include "usage/usage_probe.h"

namespace qm::monitor_test {

// Calls the fakes saw, in order ("poll codex", "reset claude", "applications", …).
using CallLog = std::vector<std::string>;

// What a fake probe holds; shared with the test, so it can be read after the probe is gone.
struct ProbeState {
  std::string name;
  std::optional<ProviderUsageAccount> account;
  bool signedOut = false;
  // What currentAccount gives; the held account when unset.
  std::optional<std::optional<ProviderUsageAccount>> shown;
  Date nextPoll = Date::distantPast();
  bool identityCleared = false;
  int polls = 0;
  int resets = 0;
  bool destroyed = false;
};

inline std::shared_ptr<ProbeState> probeState(std::string name) {
  auto state = std::make_shared<ProbeState>();
  state->name = std::move(name);
  return state;
}

class FakeProbe final : public UsageProbe {
 public:
  FakeProbe(std::shared_ptr<ProbeState> state, std::shared_ptr<CallLog> log)
      : state_(std::move(state)), log_(std::move(log)) {}
  ~FakeProbe() override { state_->destroyed = true; }

  void poll(Date) override {
    ++state_->polls;
    log_->push_back("poll " + state_->name);
  }
  void reset(std::optional<ProviderUsageAccount> account) override {
    ++state_->resets;
    state_->account = std::move(account);
    state_->signedOut = false;
    log_->push_back("reset " + state_->name);
  }
  void clearClaudeIdentity() override { state_->identityCleared = true; }
  void setNextPoll(Date nextPoll) override { state_->nextPoll = nextPoll; }
  const std::optional<ProviderUsageAccount>& account() const override {
    log_->push_back("account " + state_->name);
    return state_->account;
  }
  bool isSignedOut() const override { return state_->signedOut; }
  std::optional<ProviderUsageAccount> currentAccount(Date) const override {
    return state_->shown ? *state_->shown : state_->account;
  }

 private:
  std::shared_ptr<ProbeState> state_;
  std::shared_ptr<CallLog> log_;
};

inline ProviderUsageAccount usageAccount(const std::string& id) {
  ProviderUsageAccount account;
  account.id = id;
  account.sampledAt = Date::fromSecondsSince1970(1741079000);
  return account;
}

// Running applications the test declares; each question is logged.
class FakeApplications final : public RunningApplications {
 public:
  explicit FakeApplications(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::vector<RunningApplication> running;

  std::vector<RunningApplication> applications(std::string_view bundleIdentifier) const override {
    log_->push_back("applications " + std::string(bundleIdentifier));
    return running;
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// A live Claude Code entry in "<config>/sessions/<pid>.json", without a recorded start.
inline Json registryEntry(pid_t pid, const std::string& sessionId,
                          const std::string& entrypoint = "cli",
                          const std::string& status = "busy") {
  return Json{{"pid", pid},
              {"sessionId", sessionId},
              {"kind", "interactive"},
              {"status", status},
              {"cwd", "/home/ada/work/quill"},
              {"entrypoint", entrypoint},
              {"name", "Session " + sessionId.substr(0, 4)},
              {"updatedAt", 1741079900000.0},
              {"statusUpdatedAt", 1741079800000.0}};
}

inline void writeRegistryEntry(const std::filesystem::path& config, pid_t pid, const Json& entry) {
  claude_test::writeFile(config / "sessions" / (std::to_string(pid) + ".json"), entry.dump());
}

// A saved command-line session: a transcript of one message in "<config>/projects".
inline std::filesystem::path writeTranscript(const std::filesystem::path& config,
                                             const std::string& sessionId,
                                             const std::string& timestamp) {
  const std::filesystem::path file =
      config / "projects" / "-home-ada-work-quill" / (sessionId + ".jsonl");
  claude_test::writeFile(file, claude_test::transcriptLine("user", timestamp, sessionId).dump() +
                                   "\n");
  return file;
}

// A Codex state database "state_5.sqlite" in `codexHome` with these threads (id → name).
inline void writeCodexThreads(const std::filesystem::path& codexHome,
                              const std::vector<std::pair<std::string, std::string>>& threads) {
  std::filesystem::create_directories(codexHome);
  test::SqliteDatabase db(codexHome / "state_5.sqlite");
  db.exec(
      "CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, name TEXT, title TEXT, cwd TEXT,"
      " updated_at INTEGER, updated_at_ms INTEGER, recency_at INTEGER, recency_at_ms INTEGER,"
      " archived INTEGER, source TEXT, creator_account_id TEXT, creator_user_id TEXT)");
  db.exec("DELETE FROM threads");
  for (const auto& [id, name] : threads) {
    db.exec("INSERT INTO threads (id, name, title, cwd, updated_at, updated_at_ms, archived,"
            " source) VALUES (" +
            test::SqliteDatabase::literal(id) + "," + test::SqliteDatabase::literal(name) +
            ",'',  '/home/ada/work/quill', 0, 1741079000000, 0, 'cli')");
  }
}

}  // namespace qm::monitor_test
