/*
 * Checks how waits for the user are computed from Codex's SQLite files: a history database with
 * turns and items, and a state database that tells which threads count. Fixtures are put together
 * in memory, written to a home folder that is new for each test, and read back through
 * databaseIntervals. A wait between turns runs from one turn's final answer to the user message of
 * the next in the same thread, while a question's wait ends when its replies have covered each of
 * its parts. The cache tests change the rows between two reads, so that the second result shows
 * whether it was computed or remembered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stop_token>

#include "base/files.h"
#include "codex_history_fixture.h"
#include "history/codex_response_history.h"
#include "interval_printing.h"
#include "sessions/observation_error.h"
#include "support/sqlite_database.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using bench::CodexHistoryFixture;
using bench::CodexItemRow;
using bench::CodexTurnRow;
using Intervals = std::vector<ResponseInterval>;

// 2025-01-15 10:00:00 UTC plus `seconds`.
constexpr std::int64_t kTen = 1736935200;
// Takes fractions and negative values: at(-59.5) is 09:59:00.5.
Date at(double seconds) { return Date::fromSecondsSince1970(static_cast<double>(kTen) + seconds); }
// Item times are in milliseconds while turn times are in whole seconds, so ms(0.5) gives
// 1736935200500.
std::int64_t ms(double seconds) { return static_cast<std::int64_t>((kTen + seconds) * 1000); }

// A turn of thread `thread` that began with the user's message `user` at `start` and ended at
// `end` (seconds after 10:00); `final` names its last agent item.
CodexTurnRow turn(const std::string& thread, const std::string& id, std::int64_t ordinal,
                  double start, double end, std::optional<std::string> user,
                  std::optional<std::string> final, const char* status = "completed") {
  // Start and end are cut to whole seconds here, so a fraction passed for a turn is lost. The
  // ordinal is the third parameter but goes into the row last.
  return CodexTurnRow{thread,
                      id,
                      status,
                      std::move(user),
                      std::move(final),
                      kTen + static_cast<std::int64_t>(start),
                      kTen + static_cast<std::int64_t>(end),
                      ordinal};
}

// Both time fields get the same value. Each text becomes a content part, so an empty list makes a
// message without any.
CodexItemRow userItem(const std::string& thread, const std::string& turn, const std::string& id,
                      double time, std::vector<std::string> texts = {"Go on, please."}) {
  return CodexItemRow{thread,   turn,     id, "userMessage", bench::codexUserMessageJson(id, texts),
                      ms(time), ms(time), 0};
}

CodexItemRow agentItem(const std::string& thread, const std::string& turn, const std::string& id,
                       std::optional<double> time, const std::string& phase = "final_answer",
                       std::optional<std::string> delivery = std::nullopt, int questions = 0) {
  // Without a time both time fields stay empty, which is how a test makes the reader fall back on
  // the turn's own end.
  std::optional<std::int64_t> stamp;
  if (time) stamp = ms(*time);
  return CodexItemRow{thread,
                      turn,
                      id,
                      "agentMessage",
                      bench::codexAgentMessageJson(id, phase, delivery, questions),
                      stamp,
                      stamp,
                      1};
}

// The id is that of the user's item that ended the wait.
ResponseInterval wait(const char* id, double start, double end) {
  return ResponseInterval{id, ResponseMetric::betweenTurns, at(start), at(end)};
}
// The id is that of the agent item that asked, whichever reply ended the wait.
ResponseInterval answered(const char* id, double start, double end) {
  return ResponseInterval{id, ResponseMetric::questions, at(start), at(end)};
}

// A thread "t" with projection state, plus its turns and items.
CodexHistoryFixture thread(std::vector<CodexTurnRow> turns, std::vector<CodexItemRow> items) {
  CodexHistoryFixture fixture;
  fixture.threads = {{"t", "cli", "codex_cli_rs", kTen}};
  // The 10 and 4096 come back in the cache tests as the end of the revision, ":10:4096". Rows of
  // other threads need their own entries here and in the thread list, which callers add.
  fixture.projections = {{"t", 10, 4096}};
  fixture.turns = std::move(turns);
  fixture.items = std::move(items);
  return fixture;
}

class CodexHistoryDatabaseTest : public testing::Test {
 protected:
  Intervals read(ResponseHistoryCache* cache = nullptr, Date from = Date::distantPast(),
                 Date to = Date::distantFuture()) {
    auto result = CodexResponseHistory::databaseIntervals(home_, from, to, cache, {});
    // This check does not end the test, and the next line turns an absent value into an empty
    // list. Tests about cancellation or a missing value therefore call databaseIntervals
    // themselves.
    EXPECT_FALSE(result.cancelled);
    return result.value.value_or(Intervals{});
  }

  test::TemporaryDirectory directory_;
  // Only the path is set; the folder is not created, which the test for missing databases relies
  // on. It is built from directory_, so it must stay declared after it.
  fs::path home_ = directory_ / "codex";
};

// Two turns of thread "t": the first finished at 10:00, the user wrote again at 10:05.
CodexHistoryFixture twoTurns() {
  return thread({turn("t", "1", 0, -60, 0, "u1", "a1"), turn("t", "2", 1, 300, 400, "u2", "a2")},
                {userItem("t", "1", "u1", -60), agentItem("t", "1", "a1", 0),
                 userItem("t", "2", "u2", 300), agentItem("t", "2", "a2", 400)});
}

// Only u2 gives a wait: no turn comes before u1, and no message follows a2. From a1 at 0 to u2 at
// 300 is 300 seconds.
TEST_F(CodexHistoryDatabaseTest, UserMessageAfterAFinalAnswerIsOneWait) {
  twoTurns().write(home_);
  const Intervals intervals = read();
  ASSERT_THAT(intervals, testing::ElementsAre(wait("u2", 0, 300)));
  EXPECT_EQ(intervals[0].duration(), 300);
}

TEST_F(CodexHistoryDatabaseTest, NewestDatabasesAreChosenByNumber) {
  // Both databases get the number 10, the highest of those present in the folder.
  twoTurns().write(home_, 10, 10);
  // Older files with other contents: numbered 2, which sorts after 10 as text.
  CodexHistoryFixture older = twoTurns();
  // Index 2 is u2 in the list that twoTurns builds, so this line depends on the order there.
  older.items[2] = userItem("t", "2", "old", 120);
  older.writeHistory(home_ / "thread_history_2.sqlite");
  // If state_2 were picked, thread "t" would be a sub-agent's and the result would be empty.
  CodexHistoryFixture subagent = twoTurns();
  subagent.threads[0].source = "subagent";
  subagent.writeState(home_ / "state_2.sqlite");
  EXPECT_THAT(read(), testing::ElementsAre(wait("u2", 0, 300)));
}

TEST_F(CodexHistoryDatabaseTest, MissingDatabasesFail) {
  EXPECT_THROW(read(), fs::filesystem_error);  // no Codex folder at all
  // The comma expression creates the home folder first and then yields the file's path, so the
  // folder exists when the database is written.
  twoTurns().writeHistory((fs::create_directories(home_), home_ / "thread_history_1.sqlite"));
  EXPECT_THROW(read(), ObservationError);  // no state database
  // The history file has to go before the state file is written, or both databases would be
  // present.
  fs::remove(home_ / "thread_history_1.sqlite");
  twoTurns().writeState(home_ / "state_1.sqlite");
  EXPECT_THROW(read(), ObservationError);  // no history database
}

TEST_F(CodexHistoryDatabaseTest, DatabasesThatCannotBeQueriedFail) {
  twoTurns().write(home_);
  // Not a database.
  ASSERT_TRUE(writeFileAtomically(home_ / "thread_history_1.sqlite", "not a database", 0600));
  EXPECT_THROW(read(), ObservationError);
  // A history database without the tables the queries need.
  { test::SqliteDatabase(home_ / "thread_history_3.sqlite").exec("CREATE TABLE other (x)"); }
  // Number 3 outranks the damaged file 1, so this time the failure comes from a real database that
  // lacks the tables.
  EXPECT_THROW(read(), ObservationError);
}

TEST_F(CodexHistoryDatabaseTest, SubagentAndOwnObserverThreadsAreLeftOut) {
  CodexHistoryFixture fixture = twoTurns();
  // The loops copy from this separate fixture because they append to the first one, and growing a
  // vector while iterating over it would invalidate the iterators.
  const CodexHistoryFixture original = twoTurns();
  // Each extra thread gets the complete turns and items of "t", so it would add another u2 wait if
  // its row in the thread list did not exclude it.
  for (const char* id : {"sub", "own", "null-source"}) {
    for (CodexTurnRow row : original.turns) {
      row.thread = id;
      fixture.turns.push_back(row);
    }
    for (CodexItemRow row : original.items) {
      row.thread = id;
      fixture.items.push_back(row);
    }
    fixture.projections.push_back({id, 10, 0});
  }
  // The source may be a JSON object with a "subagent" key as well as the plain word other tests
  // use. The "own" row has an ordinary source and is excluded by its third field; the last row is
  // excluded because it has no source.
  fixture.threads.push_back({"sub", R"({"subagent":{"review":{}}})", "codex_cli_rs", kTen});
  fixture.threads.push_back({"own", "vscode", "quillmere_observer", kTen});
  fixture.threads.push_back({"null-source", std::nullopt, std::nullopt, kTen});
  fixture.write(home_);
  EXPECT_THAT(read(), testing::ElementsAre(wait("u2", 0, 300)));
}

// One history of turns and items with the intervals it must give. The name also says which rule
// the case is about.
struct TurnCase {
  const char* name;
  std::vector<CodexTurnRow> turns;
  std::vector<CodexItemRow> items;
  Intervals expected;
};

// googletest finds this function by its name and the argument's type and prints the case's name in
// place of its raw bytes.
void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class CodexHistoryTurnTest : public CodexHistoryDatabaseTest,
                             public testing::WithParamInterface<TurnCase> {};

TEST_P(CodexHistoryTurnTest, Waits) {
  thread(GetParam().turns, GetParam().items).write(home_);
  EXPECT_EQ(read(), GetParam().expected) << GetParam().name;
}

// Answers question 0 of an item "q". Used as the only text of a user message, it makes that
// message a reply and not a wait; the table has no item "q", so no question interval arises
// either.
const std::string kReply = bench::codexQuestionReply({{"q", 0}});

// Where a message is passed over, the next one measures from the turn directly before it: u3 at
// 500 counts from a2 at 400, not from a1 at 0. Where a1 has no time, the turn's end at 20 takes
// its place, so the wait is 20 to 300. Test names are built from the index because googletest
// allows no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Turns, CodexHistoryTurnTest,
    testing::Values(
        TurnCase{
            "a final answer delivered asynchronously is no finish",
            {turn("t", "1", 0, -60, 0, "u1", "a1"), turn("t", "2", 1, 300, 400, "u2", "a2")},
            {agentItem("t", "1", "a1", 0, "final_answer", "async"), userItem("t", "2", "u2", 300)},
            {}},
        TurnCase{"an answer in another phase is no finish",
                 {turn("t", "1", 0, -60, 0, "u1", "a1"), turn("t", "2", 1, 300, 400, "u2", "a2")},
                 {agentItem("t", "1", "a1", 0, "commentary"), userItem("t", "2", "u2", 300)},
                 {}},
        TurnCase{"a turn that did not complete leaves nothing to measure from",
                 {turn("t", "1", 0, -60, 0, "u1", "a1", "interrupted"),
                  turn("t", "2", 1, 300, 400, "u2", "a2")},
                 {agentItem("t", "1", "a1", 0), userItem("t", "2", "u2", 300)},
                 {}},
        TurnCase{"a final answer without its own time ends at the turn's completion",
                 {turn("t", "1", 0, -60, 20, "u1", "a1"), turn("t", "2", 1, 300, 400, "u2", "a2")},
                 {agentItem("t", "1", "a1", std::nullopt), userItem("t", "2", "u2", 300)},
                 {wait("u2", 20, 300)}},
        TurnCase{"a message without content parts is no wait; the next measures from its turn",
                 {turn("t", "1", 0, -60, 0, "u1", "a1"), turn("t", "2", 1, 300, 400, "u2", "a2"),
                  turn("t", "3", 2, 500, 600, "u3", "a3")},
                 {agentItem("t", "1", "a1", 0), userItem("t", "2", "u2", 300, {}),
                  agentItem("t", "2", "a2", 400), userItem("t", "3", "u3", 500)},
                 {wait("u3", 400, 500)}},
        TurnCase{"a question reply is no wait; the next message measures from its turn",
                 {turn("t", "1", 0, -60, 0, "u1", "a1"), turn("t", "2", 1, 300, 400, "u2", "a2"),
                  turn("t", "3", 2, 500, 600, "u3", "a3")},
                 {agentItem("t", "1", "a1", 0), userItem("t", "2", "u2", 300, {kReply}),
                  agentItem("t", "2", "a2", 400), userItem("t", "3", "u3", 500)},
                 {wait("u3", 400, 500)}},
        TurnCase{"threads do not measure from each other's turns",
                 {turn("t", "1", 0, -60, 0, "u1", "a1"), turn("t2", "2", 0, 300, 400, "u2", "a2")},
                 {agentItem("t", "1", "a1", 0), userItem("t2", "2", "u2", 300)},
                 {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Thread "t" with one turn holding an asynchronous question item "q" of `count` questions at
// 10:00, then one turn per reply (text, time): a user message, or a steering message of the
// given status.
CodexHistoryFixture asking(int count, const std::vector<std::pair<std::string, double>>& replies,
                           std::optional<std::string> steering = std::nullopt) {
  // The asking turn has no final agent item and the reply turns name no user item, so no
  // between-turns waits arise and the result holds only the question.
  CodexHistoryFixture fixture = thread({turn("t", "1", 0, -60, 0, "u1", std::nullopt)},
                                       {agentItem("t", "1", "q", 0, "commentary", "async", count)});
  // Turn 1 is the asking one, so replies start at turn "2" with the item id "r2".
  int n = 2;
  for (const auto& [text, time] : replies) {
    const std::string id = "r" + std::to_string(n);
    const std::string turnID = std::to_string(n);
    fixture.turns.push_back(turn("t", turnID, n, time, time + 10, std::nullopt, std::nullopt));
    CodexItemRow item = userItem("t", turnID, id, time, {text});
    // Only the type and the JSON change; the time stays that of the reply, so both kinds of
    // message can be compared directly.
    if (steering) {
      item.type = "steeringUserMessage";
      item.json = bench::codexSteeringMessageJson(id, *steering, text);
    }
    fixture.items.push_back(item);
    ++n;
  }
  return fixture;
}

TEST_F(CodexHistoryDatabaseTest, AsynchronousQuestionsWaitUntilAllAreAnswered) {
  const std::string first = bench::codexQuestionReply({{"q", 0}});
  const std::string second = bench::codexQuestionReply({{"q", 1}});
  // The item holds questions 0 and 1, and one reply covers only index 0, so there is no interval
  // yet.
  asking(2, {{first, 60}}).write(home_);
  EXPECT_THAT(read(), testing::IsEmpty()) << "index 1 is not answered";
  asking(2, {{first, 60}, {second, 90}}).write(home_);
  // The wait ends with the last answer still needed: index 1 comes at 90, so 90 and not the 60 of
  // the first reply.
  EXPECT_THAT(read(), testing::ElementsAre(answered("q", 0, 90)));
  // An empty answer answers nothing.
  asking(1, {{bench::codexQuestionReply({{"q", 0}}, ""), 60}}).write(home_);
  EXPECT_THAT(read(), testing::IsEmpty());
}

TEST_F(CodexHistoryDatabaseTest, TheEarliestOfRepeatedAnswersCountsAndEarlyAnswersDoNot) {
  const std::string reply = bench::codexQuestionReply({{"q", 0}});
  // The rows have the later reply first, so a result of 100 shows that the earliest time counts
  // and not the first row.
  asking(1, {{reply, 200}, {reply, 100}}).write(home_);
  EXPECT_THAT(read(), testing::ElementsAre(answered("q", 0, 100)));
  // An answer recorded before the question was asked.
  asking(1, {{reply, -30}}).write(home_);
  // A reply at -30 lies before the question at 0; it is passed over and does not give a negative
  // wait.
  EXPECT_THAT(read(), testing::IsEmpty());
}

TEST_F(CodexHistoryDatabaseTest, AcceptedSteeringMessagesAnswerQuestions) {
  const std::string reply = bench::codexQuestionReply({{"q", 0}});
  asking(1, {{reply, 45}}, "accepted").write(home_);
  EXPECT_THAT(read(), testing::ElementsAre(answered("q", 0, 45)));
  // Same reply and same time as above, so the status alone keeps the question open.
  asking(1, {{reply, 45}}, "pending").write(home_);
  EXPECT_THAT(read(), testing::IsEmpty());
}

TEST_F(CodexHistoryDatabaseTest, ThreadsComeInOrderOfTheirIdsWithWaitsBeforeQuestions) {
  CodexHistoryFixture fixture = asking(1, {{bench::codexQuestionReply({{"q", 0}}), 60}});
  // Ordinal 1 places this turn between the asking turn with 0 and the reply's turn with 2.
  fixture.turns.push_back(turn("t", "9", 1, 100, 110, "u9", std::nullopt));
  // asking() leaves this field empty. With a final answer a1 at 5 the first turn can start a wait,
  // which u9 ends at 100.
  fixture.turns[0].finalAgentItem = "a1";
  fixture.items.push_back(agentItem("t", "1", "a1", 5));
  fixture.items.push_back(userItem("t", "9", "u9", 100));
  CodexHistoryFixture other = twoTurns();
  for (auto& row : other.turns) row.thread = "a-first";
  for (auto& row : other.items) row.thread = "a-first";
  fixture.turns.insert(fixture.turns.end(), other.turns.begin(), other.turns.end());
  fixture.items.insert(fixture.items.end(), other.items.begin(), other.items.end());
  // The third field is missing here and the thread still counts; a known source is enough.
  fixture.threads.push_back({"a-first", "cli", std::nullopt, kTen});
  fixture.write(home_);
  // "a-first" comes first although its rows were added last. Within "t" the wait that ends at 100
  // stands before the question answered at 60, so the two kinds are grouped and not sorted by
  // time.
  EXPECT_THAT(read(),
              testing::ElementsAre(wait("u2", 0, 300), wait("u9", 5, 100), answered("q", 0, 60)));
}

TEST_F(CodexHistoryDatabaseTest, OnlyTurnsWithinTheRangeInWholeSecondsAreRead) {
  twoTurns().write(home_);
  // The range's ends are taken to whole seconds: 09:59:00.5 reads as 09:59:00 (turn 1's
  // start), 10:05:00.9 as 10:05:00 (turn 2's).
  EXPECT_THAT(read(nullptr, at(-59.5), at(300.9)), testing::ElementsAre(wait("u2", 0, 300)));
  // Turn 1 starts at -60, one second before this range, so u2 has nothing to measure from.
  EXPECT_THAT(read(nullptr, at(-59), at(300.9)), testing::IsEmpty()) << "turn 1 left out";
  // The end 299.9 is cut to 299, which is below the start of turn 2 at 300.
  EXPECT_THAT(read(nullptr, at(-60), at(299.9)), testing::IsEmpty()) << "turn 2 left out";
}

TEST_F(CodexHistoryDatabaseTest, AHomeWithURICharactersAttachesItsOwnStateDatabaseReadOnly) {
  // Every character that would end or change a URI's path: read as one, the path would stop at
  // "?", take "mode=rwc" as a parameter, or decode "%41" to "A".
  home_ = directory_ / "co?mode=rwc&vfs=unix-none#x%41dex";
  twoTurns().write(home_);
  // What a misread path would find instead: the same history with a sub-agent's state.
  CodexHistoryFixture decoy = twoTurns();
  // Marked as a sub-agent's, the thread would be left out, so reading either decoy would show as
  // an empty result.
  decoy.threads[0].source = "subagent";
  // The first decoy lies where the path ends if "?" begins a query, the second where "%41" has
  // been decoded to "A".
  decoy.write(directory_ / "co");
  decoy.write(directory_ / "co?mode=rwc&vfs=unix-none#xAdex");

  const fs::path state = home_ / "state_1.sqlite";
  // Modification time and contents are recorded before the read and compared after it, because
  // opening a database for writing can leave traces even when no row changes.
  struct stat before {};
  ASSERT_EQ(::stat(state.c_str(), &before), 0);
  const auto bytes = readFileCapped(state, 1 << 20);
  EXPECT_THAT(read(), testing::ElementsAre(wait("u2", 0, 300)));

  struct stat after {};
  ASSERT_EQ(::stat(state.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(readFileCapped(state, 1 << 20).contents, bytes.contents);
  // SQLite puts these files beside a database it writes to or uses with a write-ahead log, so none
  // may be there after a read.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(state.native() + suffix)) << suffix;
  }
}

TEST_F(CodexHistoryDatabaseTest, ARelativeHomeIsReadFromTheWorkingFolder) {
  twoTurns().write(home_);
  // The working folder belongs to the whole process, so it is remembered here to be put back.
  const fs::path working = fs::current_path();
  fs::create_directories(directory_ / "file:");
  fs::current_path(directory_ / "file:");
  // "../codex" from inside a folder named "file:"; the history file is still named by its
  // absolute path, never read as a URI.
  auto result = CodexResponseHistory::databaseIntervals("../codex", Date::distantPast(),
                                                        Date::distantFuture(), nullptr, {});
  // Restored before the assertions, because a failed ASSERT_TRUE leaves the test at once and later
  // tests would run in the wrong folder.
  fs::current_path(working);
  ASSERT_TRUE(result.value);
  EXPECT_THAT(*result.value, testing::ElementsAre(wait("u2", 0, 300)));
}

// ---- Cache ----

class CodexHistoryCacheTest : public CodexHistoryDatabaseTest {
 protected:
  // Removes every item of the history database in place (same file, same revisions), so only a
  // read that skips the turn and item queries still finds the waits.
  void eraseItems() {
    test::SqliteDatabase(home_ / "thread_history_1.sqlite").exec("DELETE FROM thread_items");
  }

  // Built without a file, so it holds only what the current test stores in it.
  ResponseHistoryCache cache_{std::nullopt};
};

TEST_F(CodexHistoryCacheTest, UnchangedThreadsComeFromTheCacheAlone) {
  twoTurns().write(home_);
  const fs::path file = directory_ / "cache" / "response-history-v1.json";
  {
    ResponseHistoryCache first(file);
    EXPECT_THAT(read(&first), testing::ElementsAre(wait("u2", 0, 300)));
    first.save();
  }
  ResponseHistoryCache second(file);
  ASSERT_EQ(second.entries().size(), 1u);
  const auto& [key, entry] = *second.entries().begin();
  const fs::path history = home_ / "thread_history_1.sqlite";
  // The key joins the history file's path, the identities of both database files and the thread
  // id. A database with another identity therefore gets a key of its own and cannot be served an
  // old entry.
  EXPECT_EQ(key, "codex:thread:v2:" + history.native() + ":" +
                     *ResponseHistoryCache::fileIdentity(history) + ":" +
                     *ResponseHistoryCache::fileIdentity(home_ / "state_1.sqlite") + ":t");
  // Here the revision is "1736935200:10:4096". It is stored beside the intervals and not in the
  // key, so a changed thread replaces its entry.
  EXPECT_EQ(entry.revision, std::to_string(kTen) + ":10:4096");

  // With the items gone a computation could find nothing, so the wait seen next must come from the
  // cache.
  eraseItems();
  EXPECT_THAT(read(&second), testing::ElementsAre(wait("u2", 0, 300)));
  // A hit leaves the cache unchanged, so there is nothing to save, but the entry is still recorded
  // as used.
  EXPECT_FALSE(second.changed());
  EXPECT_EQ(second.used().size(), 1u);
}

TEST_F(CodexHistoryCacheTest, AChangedRevisionIsComputedAgain) {
  twoTurns().write(home_);
  read(&cache_);
  // The items are deleted and the revision is raised. The old entry would still give u2, so the
  // empty result shows that it was not served.
  eraseItems();
  test::SqliteDatabase(home_ / "thread_history_1.sqlite")
      .exec("UPDATE thread_history_projection_state SET next_rollout_ordinal = 11");
  EXPECT_THAT(read(&cache_), testing::IsEmpty());
  // Still one entry: the new revision with its empty list has taken the place of the old.
  ASSERT_EQ(cache_.entries().size(), 1u);
  EXPECT_EQ(cache_.entries().begin()->second.revision, std::to_string(kTen) + ":11:4096");
  EXPECT_THAT(cache_.entries().begin()->second.intervals, testing::IsEmpty());
}

TEST_F(CodexHistoryCacheTest, AThreadWithoutProjectionStateIsNeverStored) {
  CodexHistoryFixture fixture = twoTurns();
  // Without its projection row the thread has no complete revision to compare later, so its waits
  // are given but not kept.
  fixture.projections.clear();
  fixture.write(home_);
  EXPECT_THAT(read(&cache_), testing::ElementsAre(wait("u2", 0, 300)));
  EXPECT_TRUE(cache_.entries().empty());
  eraseItems();
  EXPECT_THAT(read(&cache_), testing::IsEmpty()) << "computed again";
}

TEST_F(CodexHistoryCacheTest, AFailingRevisionQueryStillGivesTheWaitsAndStoresNothing) {
  CodexHistoryFixture fixture = twoTurns();
  // Leaves the whole projection table out, so the query for revisions fails. Unlike missing turn
  // or item tables this is no error for the read; it only means that nothing can be cached.
  fixture.projectionTable = false;
  fixture.write(home_);
  EXPECT_THAT(read(&cache_), testing::ElementsAre(wait("u2", 0, 300)));
  EXPECT_TRUE(cache_.entries().empty());
  EXPECT_FALSE(cache_.changed());
}

TEST_F(CodexHistoryCacheTest, ThreadsWithoutWaitsAreStoredEmpty) {
  CodexHistoryFixture fixture = twoTurns();
  // An interrupted first turn gives u2 nothing to measure from, so the thread has no waits.
  fixture.turns[0].status = "interrupted";
  fixture.write(home_);
  EXPECT_THAT(read(&cache_), testing::IsEmpty());
  // An entry with an empty list is a result of its own, different from no entry: it records that
  // the thread was computed at this revision and had no waits.
  ASSERT_EQ(cache_.entries().size(), 1u);
  EXPECT_THAT(cache_.entries().begin()->second.intervals, testing::IsEmpty());
}

TEST_F(CodexHistoryCacheTest, CancellationStopsTheReadAndStoresNothing) {
  twoTurns().write(home_);
  std::stop_source stop;
  stop.request_stop();
  // Called directly because read() expects a result that was not cancelled. The stop is requested
  // beforehand, so the outcome does not depend on timing, and no partial list may reach the cache.
  auto result = CodexResponseHistory::databaseIntervals(
      home_, Date::distantPast(), Date::distantFuture(), &cache_, stop.get_token());
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.value);
  EXPECT_TRUE(cache_.entries().empty());
}

}  // namespace
}  // namespace qm
