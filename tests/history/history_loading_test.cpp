/*
 * Runs ResponseHistory::intervals over real folders in a temporary directory and checks which
 * waits come back, in which order. The helpers write Claude transcripts, Codex rollout files and
 * Codex databases below a root the test picks; the fixture's load() then reads them for one
 * provider. The fixture starts with CLAUDE_CONFIG_DIR and CODEX_HOME unset, so the default roots
 * lie in its own home folder until a test sets a variable. Expectations mostly compare interval
 * ids, which is why the helpers put distinct ids into the data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

#include "base/json.h"
#include "codex_history_fixture.h"
#include "history/response_history.h"
#include "interval_printing.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Intervals = std::vector<ResponseInterval>;
using testing::_;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::Optional;
using testing::UnorderedElementsAre;

auto hasID(const std::string& id) { return Field(&ResponseInterval::id, id); }

void writeLines(const fs::path& file, const std::vector<std::string>& lines) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
}

// A Claude transcript with one wait whose id is `id`.
void claudeTranscript(const fs::path& root, const std::string& id) {
  writeLines(
      root / "projects" / "p" / (id + ".jsonl"),
      {R"({"type":"assistant","uuid":"a-)" + id +
           R"(","timestamp":"2025-01-15T10:00:00.000Z","message":{"stop_reason":"end_turn","content":[]}})",
       R"({"type":"user","uuid":")" + id + R"(","parentUuid":"a-)" + id +
           R"(","timestamp":"2025-01-15T10:01:00.000Z","message":{"content":"Next."}})"});
}

// Pads n to twelve digits to fill the last group of a UUID-shaped suffix, so n = 1 ends in
// 000000000001. That suffix reappears in the id expected for the rollout's wait between turns. The
// name takes 70 characters, well inside the buffer.
std::string rolloutName(int n) {
  char name[96];
  std::snprintf(name, sizeof name,
                "rollout-2025-01-15T10-00-00-00000000-0000-4000-8000-%012d.jsonl", n);
  return name;
}

// A rollout file with one wait between turns and one answered input request `call`.
void codexRollout(const fs::path& home, int n, const std::string& call) {
  // The payload goes in as raw JSON, so it must be a complete object, while the type is quoted
  // here.
  auto line = [](const char* time, const std::string& type, const std::string& payload) {
    return std::string(R"({"timestamp":"2025-01-15T)") + time + R"(Z","type":")" + type +
           R"(","payload":)" + payload + "}";
  };
  // The first two lines make the wait between turns, from 10:00 to 10:01. The last two are tied
  // together by the shared call id, and the answer is JSON encoded inside a string, hence the
  // escaped quotes.
  writeLines(
      home / "sessions" / rolloutName(n),
      {line("10:00:00.000", "event_msg",
            R"({"type":"task_complete","last_agent_message":"Done."})"),
       line("10:01:00.000", "event_msg", R"({"type":"user_message","message":"Next."})"),
       line("10:02:00.000", "response_item",
            R"({"type":"function_call","name":"request_user_input","call_id":")" + call + "\"}"),
       line("10:03:00.000", "response_item",
            R"({"type":"function_call_output","call_id":")" + call +
                R"(","output":"{\"answers\":{\"a\":{\"answers\":[\"Yes\"]}}}"})")});
}

// A history database whose one thread "t" has one wait "u2".
void codexDatabase(const fs::path& home) {
  bench::CodexHistoryFixture fixture;
  // Unix seconds for 2025-01-15T10:00:00Z, the same moment at which the transcripts and rollout
  // files begin.
  constexpr std::int64_t t = 1736935200;
  fixture.threads = {{"t", "cli", std::nullopt, t}};
  fixture.projections = {{"t", 4, 0}};
  // The first turn ends at t + 10 and the second starts at t + 60, which leaves one gap. The wait
  // is named after the message that ends it, u2.
  fixture.turns = {{"t", "1", "completed", "u1", "a1", t, t + 10, 0},
                   {"t", "2", "completed", "u2", "a2", t + 60, t + 70, 1}};
  // Item times are in milliseconds, unlike the turn times above, so each is multiplied by 1000.
  fixture.items = {
      {"t", "1", "u1", "userMessage", bench::codexUserMessageJson("u1", {"Hi"}), t * 1000, t * 1000,
       0},
      {"t", "1", "a1", "agentMessage", bench::codexAgentMessageJson("a1", "final_answer"),
       (t + 10) * 1000, (t + 10) * 1000, 1},
      {"t", "2", "u2", "userMessage", bench::codexUserMessageJson("u2", {"More"}), (t + 60) * 1000,
       (t + 60) * 1000, 2}};
  fixture.write(home);
}

class HistoryLoadingTest : public testing::Test {
 protected:
  CancellableResult<Intervals> load(UsageLimitProbeProvider provider,
                                    const std::vector<UsageProfile>& profiles = {},
                                    ResponseHistoryCache* cache = nullptr,
                                    const std::stop_token& stop = {}) {
    // Passing home_ keeps the default roots inside the temporary directory instead of the home of
    // whoever runs the tests.
    return ResponseHistory::intervals(provider, profiles, cache, stop, home_);
  }

  test::TemporaryDirectory directory_;
  // Built from directory_, so it must stay declared after it: members are initialised in
  // declaration order.
  fs::path home_ = directory_ / "home";
  test::ScopedEnvironment claudeConfig_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::ScopedEnvironment codexHome_{"CODEX_HOME", std::nullopt};
};

TEST_F(HistoryLoadingTest, ClaudeReadsTheDefaultRootAndEveryClaudeProfile) {
  claudeTranscript(home_ / ".claude", "default");
  claudeTranscript(directory_ / "work", "work");
  // A readable Claude transcript in a folder registered for Codex: it stays out of the result only
  // if profiles are filtered by provider.
  claudeTranscript(directory_ / "codex-profile", "not-claude");
  const std::vector<UsageProfile> profiles = {
      {UsageLimitProbeProvider::claude, directory_ / "work"},
      {UsageLimitProbeProvider::codex, directory_ / "codex-profile"}};
  EXPECT_THAT(load(UsageLimitProbeProvider::claude, profiles).value,
              Optional(ElementsAre(hasID("default"), hasID("work"))));
}

TEST_F(HistoryLoadingTest, TheEnvironmentReplacesTheDefaultRoot) {
  claudeTranscript(home_ / ".claude", "default");
  claudeTranscript(directory_ / "elsewhere", "elsewhere");
  claudeTranscript(directory_ / "work", "work");
  // The default root still holds a transcript, so its absence from the result shows that the
  // variable replaces that root and does not add to it. The profile is read either way.
  test::ScopedEnvironment config("CLAUDE_CONFIG_DIR", (directory_ / "elsewhere").native());
  EXPECT_THAT(load(UsageLimitProbeProvider::claude,
                   {{UsageLimitProbeProvider::claude, directory_ / "work"}})
                  .value,
              Optional(ElementsAre(hasID("elsewhere"), hasID("work"))));

  codexRollout(directory_ / "codex-elsewhere", 1, "c1");
  codexRollout(home_ / ".codex", 2, "c2");
  test::ScopedEnvironment codex("CODEX_HOME", (directory_ / "codex-elsewhere").native());
  // One rollout file yields two intervals, the wait between turns and then the input request.
  // Reading the default root as well would add the two of c2.
  EXPECT_THAT(load(UsageLimitProbeProvider::codex).value, Optional(ElementsAre(_, hasID("c1"))));
}

TEST_F(HistoryLoadingTest, ALocationIsReadOnceHoweverItIsNamed) {
  claudeTranscript(home_ / ".claude", "default");
  fs::create_directory_symlink(home_ / ".claude", directory_ / "link");
  // The same folder as a symbolic link, with a trailing slash, and through a parent step. The
  // folder x is never created, so comparing the plain path strings would not reveal the match.
  const std::vector<UsageProfile> profiles = {
      {UsageLimitProbeProvider::claude, directory_ / "link"},
      {UsageLimitProbeProvider::claude, home_ / ".claude/"},
      {UsageLimitProbeProvider::claude, home_ / "x" / ".." / ".claude"}};
  EXPECT_THAT(load(UsageLimitProbeProvider::claude, profiles).value,
              Optional(ElementsAre(hasID("default"))));
}

TEST_F(HistoryLoadingTest, ClaudeWithoutTranscriptFoldersIsAbsentAndWithAnEmptyOneEmpty) {
  fs::create_directories(home_ / ".claude");
  const std::vector<UsageProfile> profiles = {
      {UsageLimitProbeProvider::claude, directory_ / "work"}};
  // The .claude folder exists but has no projects folder, and the work folder does not exist at
  // all. Neither counts as history, so there is no value.
  EXPECT_FALSE(load(UsageLimitProbeProvider::claude, profiles).value);
  fs::create_directories(directory_ / "work" / "projects");
  // One existing projects folder is enough to turn "absent" into an empty list.
  EXPECT_THAT(load(UsageLimitProbeProvider::claude, profiles).value, Optional(IsEmpty()));
}

TEST_F(HistoryLoadingTest, CodexFallsBackToTheRolloutFilesWhenTheDatabaseCannotBeRead) {
  const fs::path codex = home_ / ".codex";
  codexRollout(codex, 1, "c1");
  // No databases: every interval of the rollout files.
  EXPECT_THAT(load(UsageLimitProbeProvider::codex).value,
              Optional(ElementsAre(hasID("codex:00000000-0000-4000-8000-000000000001:"
                                         "2025-01-15T10:01:00.000Z"),
                                   hasID("c1"))));
  // A history database without its state database cannot be read either.
  codexDatabase(codex);
  // Leaves the history database in place without its partner, so the load has to notice a
  // half-present pair.
  fs::remove(codex / "state_1.sqlite");
  EXPECT_THAT(load(UsageLimitProbeProvider::codex).value, Optional(testing::SizeIs(2)));
  // With both databases: the database's waits, then the rollout files' input requests alone.
  codexDatabase(codex);
  // The rollout's wait between turns, listed first above, is gone: the database now supplies that
  // kind of wait, and the rollout files add just what it lacks.
  EXPECT_THAT(load(UsageLimitProbeProvider::codex).value,
              Optional(ElementsAre(hasID("u2"), hasID("c1"))));
}

TEST_F(HistoryLoadingTest, CodexWithNothingToReadIsAbsent) {
  fs::create_directories(home_ / ".codex");
  EXPECT_FALSE(load(UsageLimitProbeProvider::codex).value);
  // A database alone is data, even without rollout folders.
  codexDatabase(home_ / ".codex");
  EXPECT_THAT(load(UsageLimitProbeProvider::codex).value, Optional(ElementsAre(hasID("u2"))));
}

TEST_F(HistoryLoadingTest, CancellationEndsTheLoadWithNoResult) {
  claudeTranscript(home_ / ".claude", "default");
  codexRollout(home_ / ".codex", 1, "c1");
  codexDatabase(directory_ / "codex-work");
  std::stop_source stop;
  stop.request_stop();
  // Without a location the cache lives in memory only, so the test can inspect it without touching
  // a file.
  ResponseHistoryCache cache(std::nullopt);
  for (auto provider : {UsageLimitProbeProvider::claude, UsageLimitProbeProvider::codex}) {
    // Each provider has something to read, so a missing value comes from the stop request and not
    // from empty folders.
    auto result = load(provider, {{UsageLimitProbeProvider::codex, directory_ / "codex-work"}},
                       &cache, stop.get_token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.value);
  }
  // A cancelled load must not leave partial results behind for a later one to reuse.
  EXPECT_FALSE(cache.changed());
}

TEST_F(HistoryLoadingTest, LoadsGoThroughTheCache) {
  codexDatabase(home_ / ".codex");
  codexRollout(home_ / ".codex", 1, "c1");
  claudeTranscript(home_ / ".claude", "default");
  ResponseHistoryCache cache(std::nullopt);
  load(UsageLimitProbeProvider::codex, {}, &cache);
  load(UsageLimitProbeProvider::claude, {}, &cache);
  std::vector<std::string> kinds;
  // Keeps the key up to its second colon. Searching from index 7 skips the first one, at index 6
  // in "claude:" and 5 in "codex:", so "codex:thread:v2:x" becomes "codex:thread".
  for (const auto& [key, entry] : cache.entries()) kinds.push_back(key.substr(0, key.find(':', 7)));
  EXPECT_THAT(kinds,
              UnorderedElementsAre("codex:thread", "codex:synchronous-questions", "claude:file"));
}

}  // namespace
}  // namespace qm
