/*
 * Checks how Codex session logs turn into response intervals, which are either waits from a
 * finished turn to the next user message or questions from being asked to being answered. Small
 * builders produce JSON lines, parse() feeds them in order through one RolloutState, and a table
 * of cases compares the outcome in full and questions-only mode. The file tests write such lines
 * under a temporary home and go through the reading functions instead, adding folder order,
 * unreadable files, caching and cancellation. Line order matters throughout, because an interval
 * only forms when its starting record has been seen before its ending one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stop_token>

#include "base/json.h"
#include "codex_history_fixture.h"
#include "history/codex_response_history.h"
#include "interval_printing.h"
#include "support/temporary_directory.h"
#include "support/unprivileged.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Intervals = std::vector<ResponseInterval>;

// The session key that parse() hands to the parser, and the prefix of the ids expected for waits
// whose message has no id of its own. The file name below spells the same id in capitals, yet the
// file tests expect ids with this lower-case form.
constexpr const char* kSession = "codex:0199a213-81c0-7800-8aa1-bbab2a035a53";
constexpr const char* kFileName =
    "rollout-2025-01-15T11-59-00-0199A213-81C0-7800-8AA1-BBAB2A035A53.jsonl";

// The time is pasted in unchanged, so a caller decides whether the stamp has fractional seconds:
// "12:00:00" gives "2025-01-15T12:00:00Z", a form the table expects the parser to ignore.
std::string stamp(const char* time) { return std::string("2025-01-15T") + time + "Z"; }
// Dereferences the parse result without a check, so the literal must be one that parseISO8601
// accepts.
Date at(const char* time) { return *parseISO8601(stamp(time)); }

// Records in the member order Codex writes them.
std::string record(const char* type, const char* time, OrderedJson payload) {
  // OrderedJson keeps members in insertion order, so the order of these assignments is the order
  // of the bytes in the line.
  OrderedJson line;
  line["timestamp"] = stamp(time);
  line["type"] = type;
  line["payload"] = std::move(payload);
  return dumpJson(line);
}
std::string event(const char* time, OrderedJson payload) {
  return record("event_msg", time, std::move(payload));
}
std::string item(const char* time, OrderedJson payload) {
  return record("response_item", time, std::move(payload));
}

// Both arguments are JSON values rather than strings so that a case can pass an object as the
// source, as for a sub-agent, or null as the originator. The table expects either a sub-agent
// source or the quillmere_observer originator to silence the rest of the file.
std::string meta(OrderedJson source = "cli", OrderedJson originator = "codex_cli_rs") {
  return record("session_meta", "11:59:00.000",
                {{"id", "0199a213-81c0-7800-8aa1-bbab2a035a53"},
                 {"cwd", "/home/dev/app"},
                 {"originator", originator},
                 {"source", source}});
}
// Starts a wait in full mode, provided the last message has text: with "" at 12:03 and a user
// message at 12:04, the table expects no interval.
std::string complete(const char* time, const char* last = "All done.") {
  return event(time, {{"type", "task_complete"}, {"turn_id", "t1"}, {"last_agent_message", last}});
}
// Cancels a pending wait. With a turn completed at 12:00, aborted at 12:01 and a message at
// 12:02:30, nothing is left to measure from and no interval results.
std::string aborted(const char* time) {
  return event(time, {{"type", "turn_aborted"}, {"reason", "interrupted"}});
}
// A message without text or images leaves the wait open, while images alone end it. After a turn
// finished at 12:00, an empty message at 12:01 and an image at 12:02 give one wait of two minutes,
// and a further message at 12:03 gives none.
std::string said(const char* time, const std::string& message,
                 OrderedJson images = OrderedJson::array()) {
  return event(time, {{"type", "user_message"}, {"message", message}, {"images", images}});
}
// The id ties this call to its later output. Sending the same id twice moves the start: calls at
// 12:00 and 12:01 answered at 12:03 give one question of two minutes, not three.
std::string call(const char* time, const char* id, OrderedJson nameSpace = nullptr) {
  OrderedJson payload = {{"type", "function_call"},
                         {"name", "request_user_input"},
                         {"arguments", R"({"questions":[]})"},
                         {"call_id", id}};
  // The member is left out altogether for null, which is the plain form of the call. Of the values
  // tried, only the string "message_user" still counts as the question tool; another name, or an
  // array holding that string, does not.
  if (!nameSpace.is_null()) payload["namespace"] = nameSpace;
  return item(time, payload);
}
// The output is JSON text inside a JSON string, not a nested object, so the parser has to decode
// it a second time. Text that holds no answer, such as "declined" or an empty answers object,
// yields no question and also drops the call, so a proper answer arriving later under the same id
// finds nothing to match.
std::string output(const char* time, const char* id, const std::string& text) {
  return item(time, {{"type", "function_call_output"}, {"call_id", id}, {"output", text}});
}
// One question with one non-empty answer, which is enough for an output to count. An inner answers
// list with no entries is expected to count as no answer.
const std::string kAnswered = R"({"answers":{"approach":{"answers":["Refactor"]}}})";
// Asks count questions in one message. A reply refers to them by this id and a position from 0, so
// asked(time, "q", 2) is settled only once ("q", 0) and ("q", 1) have both been answered.
std::string asked(const char* time, const char* id, int count) {
  OrderedJson questions = OrderedJson::array();
  for (int i = 0; i < count; ++i) questions.push_back({{"question", "Which?"}});
  return event(
      time,
      {{"type", "item_completed"},
       {"item",
        {{"type", "AgentMessage"}, {"id", id}, {"delivery", "async"}, {"questions", questions}}}});
}
// Unlike said(), this form carries an id, and a wait it ends takes that id instead of the session
// key with the timestamp. The text may equally be a question reply, which then goes towards the
// asynchronous questions.
std::string userItem(const char* time, const char* id, const std::string& text) {
  return event(time, {{"type", "item_completed"},
                      {"item",
                       {{"type", "UserMessage"},
                        {"id", id},
                        {"content", OrderedJson::array({{{"type", "text"}, {"text", text}}})}}}});
}

// The start is the moment the turn finished and the end is the moment of the user's message.
ResponseInterval wait(std::string id, const char* start, const char* end) {
  return ResponseInterval{std::move(id), ResponseMetric::betweenTurns, at(start), at(end)};
}
// The id is that of the call, or of the message that asked when the questions were asynchronous.
ResponseInterval answered(const char* id, const char* start, const char* end) {
  return ResponseInterval{id, ResponseMetric::questions, at(start), at(end)};
}
// Builds the id expected for a wait ended by a message without an id. It uses the time of the
// message, the end of the wait, and not the time the turn finished.
std::string idAt(const char* time) { return std::string(kSession) + ":" + stamp(time); }

// A file's intervals: its records' in line order, then its asynchronous questions'.
Intervals parse(const std::vector<std::string>& lines, bool questionsOnly = false,
                Date from = Date::distantPast(), Date to = Date::distantFuture()) {
  // One state serves all the lines, since it has to remember the finished turn, the open calls and
  // the open questions from one record to the next. A fresh one per call keeps cases from
  // affecting one another.
  CodexResponseHistory::RolloutState state;
  for (const std::string& line : lines) {
    CodexResponseHistory::parseRolloutRecord(line, state, kSession, questionsOnly, from, to);
  }
  // Asynchronous questions are kept apart in the state, so leaving out this second step would lose
  // them from every expected list.
  Intervals all = state.intervals;
  for (const ResponseInterval& interval : state.questions.intervals()) all.push_back(interval);
  return all;
}

// Holds one input and the intervals expected from it in each mode. Waits and asynchronous
// questions belong in the full list only; a synchronous question appears in both.
struct RolloutCase {
  const char* name;
  std::vector<std::string> lines;
  Intervals full;
  Intervals questionsOnly;
};
// GoogleTest picks this up by argument-dependent lookup and prints the case's name when it fails.
// The test names themselves are built from the index, because the descriptive names contain spaces
// and punctuation that GoogleTest does not allow there.
void PrintTo(const RolloutCase& c, std::ostream* out) { *out << c.name; }

class CodexRolloutRecordTest : public testing::TestWithParam<RolloutCase> {};

// Runs the same lines through both modes with separate states, so a failure in one does not hide
// the result of the other.
TEST_P(CodexRolloutRecordTest, Intervals) {
  EXPECT_EQ(parse(GetParam().lines), GetParam().full) << "full mode";
  EXPECT_EQ(parse(GetParam().lines, true), GetParam().questionsOnly) << "questions only";
}

// Answers positions 0 and 1 of the message "q", and so settles both questions of asked(time, "q",
// 2) at once. As an ordinary message after a finished turn it ends the wait without recording one,
// even with white space in front.
const std::string kReply = bench::codexQuestionReply({{"q", 0}, {"q", 1}});

// Most cases need no metadata line, as the parser yields intervals without one. In the
// asynchronous case, the reply at 12:01 covers position 0 only, the one at 12:02 covers both and
// closes the interval, and the one at 12:03 finds nothing open. The result therefore runs from
// 12:00 to 12:02.
INSTANTIATE_TEST_SUITE_P(
    Records, CodexRolloutRecordTest,
    testing::Values(
        RolloutCase{"a message after a finished turn is one wait",
                    {meta(), complete("12:00:00.000"), said("12:02:30.000", "Next, please.")},
                    {wait(idAt("12:02:30.000"), "12:00:00.000", "12:02:30.000")},
                    {}},
        RolloutCase{
            "an interrupted turn or an empty final message starts no wait",
            {complete("12:00:00.000"), aborted("12:01:00.000"), said("12:02:30.000", "Next."),
             complete("12:03:00.000", ""), said("12:04:00.000", "Next.")},
            {},
            {}},
        RolloutCase{"a message of images alone ends the wait; an empty one changes nothing",
                    {complete("12:00:00.000"), said("12:01:00.000", ""),
                     said("12:02:00.000", "", OrderedJson::array({"data:image/png;base64,AA"})),
                     said("12:03:00.000", "More.")},
                    {wait(idAt("12:02:00.000"), "12:00:00.000", "12:02:00.000")},
                    {}},
        RolloutCase{"a question reply is no wait but ends it",
                    {complete("12:00:00.000"), said("12:01:00.000", " \n" + kReply),
                     said("12:02:00.000", "More.")},
                    {},
                    {}},
        RolloutCase{"a sub-agent's file yields nothing after its metadata",
                    {meta({{"subagent", {{"review", nullptr}}}}), complete("12:00:00.000"),
                     said("12:01:00.000", "Next."), call("12:02:00.000", "c1"),
                     output("12:03:00.000", "c1", kAnswered)},
                    {},
                    {}},
        RolloutCase{"the program's own observer's file yields nothing",
                    {meta("vscode", "quillmere_observer"), complete("12:00:00.000"),
                     said("12:01:00.000", "Next."), call("12:02:00.000", "c1"),
                     output("12:03:00.000", "c1", kAnswered)},
                    {},
                    {}},
        RolloutCase{"another originator, a missing one or a source string count",
                    {meta("exec", nullptr), call("12:02:00.000", "c1"),
                     output("12:03:00.000", "c1", kAnswered)},
                    {answered("c1", "12:02:00.000", "12:03:00.000")},
                    {answered("c1", "12:02:00.000", "12:03:00.000")}},
        RolloutCase{"an answered input request is one question; a repeated call takes the later "
                    "time",
                    {call("12:00:00.000", "c1"), call("12:01:00.000", "c1"),
                     output("12:03:00.000", "c1", kAnswered)},
                    {answered("c1", "12:01:00.000", "12:03:00.000")},
                    {answered("c1", "12:01:00.000", "12:03:00.000")}},
        RolloutCase{"an empty answer is no answer, and the call is forgotten",
                    {call("12:00:00.000", "c1"), output("12:01:00.000", "c1", R"({"answers":{}})"),
                     output("12:02:00.000", "c1", kAnswered), call("12:03:00.000", "c2"),
                     output("12:04:00.000", "c2", R"({"answers":{"a":{"answers":[]}}})"),
                     output("12:05:00.000", "c2", kAnswered), call("12:06:00.000", "c3"),
                     output("12:07:00.000", "c3", "declined")},
                    {},
                    {}},
        RolloutCase{
            "a tool of the same name in another namespace is another tool",
            {call("12:00:00.000", "c1", "mcp_server"), output("12:01:00.000", "c1", kAnswered),
             call("12:02:00.000", "c2", OrderedJson::array({"message_user"})),
             output("12:03:00.000", "c2", kAnswered)},
            {},
            {}},
        RolloutCase{
            "Codex's own message_user namespace holds the same tool",
            {call("12:00:00.000", "c1", "message_user"), output("12:01:00.000", "c1", kAnswered)},
            {answered("c1", "12:00:00.000", "12:01:00.000")},
            {answered("c1", "12:00:00.000", "12:01:00.000")}},
        RolloutCase{
            "asynchronous questions wait until the last is answered",
            {asked("12:00:00.000", "q", 2),
             userItem("12:01:00.000", "u1", bench::codexQuestionReply({{"q", 0}})),
             item("12:02:00.000",
                  {{"type", "message"},
                   {"role", "user"},
                   {"content", OrderedJson::array({{{"type", "input_text"}, {"text", kReply}}})}}),
             userItem("12:03:00.000", "u2", kReply)},
            {answered("q", "12:00:00.000", "12:02:00.000")},
            {}},
        RolloutCase{"an item message after a finished turn is a wait under the item's id",
                    {complete("12:00:00.000"), userItem("12:01:00.000", "u1", "Go on."),
                     userItem("12:02:00.000", "u2", "And then?")},
                    {wait("u1", "12:00:00.000", "12:01:00.000")},
                    {}},
        RolloutCase{"timestamps must carry fractional seconds",
                    {complete("12:00:00"), said("12:01:00.000", "Next."), call("12:02:00", "c1"),
                     output("12:03:00.000", "c1", kAnswered)},
                    {},
                    {}},
        RolloutCase{
            "lines that are not records are passed over",
            {complete("12:00:00.000"), "{\"type\":\"event_msg\",\"payload\":", "[1, 2]",
             R"({"type":"event_msg","payload":"task_complete"})", said("12:01:00.000", "Next.")},
            {wait(idAt("12:01:00.000"), "12:00:00.000", "12:01:00.000")},
            {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A steering message keeps its text under input rather than content and has a status. The same
// full reply is sent twice, differing only in that status: pending leaves the questions open,
// accepted closes them at the time of the steering record, 12:01.
TEST(CodexRolloutRecordTest, SteeringMessagesAnswerOnlyWhenAccepted) {
  auto steering = [](const char* time, const char* status) {
    return event(time, {{"type", "item_completed"},
                        {"item",
                         {{"type", "SteeringUserMessage"},
                          {"id", "s"},
                          {"status", status},
                          {"input", OrderedJson::array({{{"text", kReply}}})}}}});
  };
  EXPECT_THAT(parse({asked("12:00:00.000", "q", 2), steering("12:01:00.000", "pending")}),
              testing::IsEmpty());
  EXPECT_THAT(parse({asked("12:00:00.000", "q", 2), steering("12:01:00.000", "accepted")}),
              testing::ElementsAre(answered("q", "12:00:00.000", "12:01:00.000")));
}

// The range filters records, not finished intervals, so an interval is lost as soon as either of
// its two records falls outside.
TEST(CodexRolloutRecordTest, RecordsOutsideTheRangeLeaveTheStateAlone) {
  const std::vector<std::string> lines = {complete("12:00:00.000"), said("12:01:00.000", "Next."),
                                          call("12:02:00.000", "c1"),
                                          output("12:03:00.000", "c1", kAnswered)};
  // Starting at 12:00:30 drops the completed turn of 12:00, so the message at 12:01 ends nothing,
  // while the call and its output both remain.
  EXPECT_THAT(parse(lines, false, at("12:00:30.000"), Date::distantFuture()),
              testing::ElementsAre(answered("c1", "12:02:00.000", "12:03:00.000")))
      << "no finished turn to measure from";
  // Ending at 12:02:30 drops the output of 12:03. The call stays open and is not reported, and
  // only the wait remains.
  EXPECT_THAT(parse(lines, false, Date::distantPast(), at("12:02:30.000")),
              testing::ElementsAre(wait(idAt("12:01:00.000"), "12:00:00.000", "12:01:00.000")));
  // The range's ends are included.
  EXPECT_EQ(parse(lines, false, at("12:00:00.000"), at("12:03:00.000")).size(), 2u);
}

// ---- Files and folders ----

class CodexRolloutFileTest : public testing::Test {
 protected:
  // Creates the missing parent folders and ends each record with a newline. The stream closes as
  // the function returns, so the content is on disk before a test reads it. The returned path is
  // the full one, as needed for cache keys and permissions.
  fs::path write(const fs::path& relative, const std::vector<std::string>& lines) {
    const fs::path file = home_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
    return file;
  }

  // Reads the whole home over an unlimited range. The result has a value only if something could
  // be read, which the tests keep apart from an empty list and from the cancelled flag.
  CancellableResult<Intervals> read(bool questionsOnly, ResponseHistoryCache* cache = nullptr,
                                    const std::stop_token& stop = {}) {
    return CodexResponseHistory::rolloutIntervals(home_, Date::distantPast(), Date::distantFuture(),
                                                  cache, questionsOnly, stop, 2);
  }

  // Must stay declared before home_, whose initialiser uses it; members are initialised in the
  // order of declaration.
  test::TemporaryDirectory directory_;
  fs::path home_ = directory_ / "codex";
};

// Gives one wait and one synchronous question, so a file with these lines adds two intervals in
// full mode and one in questions-only mode. The counts in the tests below rest on this.
const std::vector<std::string> kTwoKinds = {
    meta(), complete("12:00:00.000"), said("12:01:00.000", "Next."), call("12:02:00.000", "c1"),
    output("12:03:00.000", "c1", kAnswered)};

// The archived file is older by name and by content but is expected last, which shows that the
// order follows the folders and not the time. The stray notes.jsonl holds the same records, so
// reading it by mistake would show up as duplicates.
TEST_F(CodexRolloutFileTest, SessionsAndThenArchivedSessionsAreRead) {
  write(fs::path("archived_sessions") /
            "rollout-2025-01-01T00-00-00-00000000-0000-4000-8000-"
            "000000000001.jsonl",
        {call("10:00:00.000", "early"), output("10:01:00.000", "early", kAnswered)});
  write(fs::path("sessions/2025/01/15") / kFileName, kTwoKinds);
  write("sessions/2025/01/15/notes.jsonl", kTwoKinds);  // no rollout name: not read
  auto full = read(false);
  ASSERT_TRUE(full.value);
  EXPECT_THAT(*full.value,
              testing::ElementsAre(wait(idAt("12:01:00.000"), "12:00:00.000", "12:01:00.000"),
                                   answered("c1", "12:02:00.000", "12:03:00.000"),
                                   answered("early", "10:00:00.000", "10:01:00.000")));
  auto questions = read(true);
  ASSERT_TRUE(questions.value);
  EXPECT_THAT(*questions.value,
              testing::ElementsAre(answered("c1", "12:02:00.000", "12:03:00.000"),
                                   answered("early", "10:00:00.000", "10:01:00.000")));
}

// Tells "nothing to report" from "could not tell". One existing folder is enough for an empty
// list, and a file with another extension does not change that, but a .jsonl file that is not a
// rollout file takes the value away.
TEST_F(CodexRolloutFileTest, EmptyFoldersGiveAnEmptyListAndMissingOnesNone) {
  EXPECT_FALSE(read(false).value) << "no folders";
  fs::create_directories(home_ / "archived_sessions");
  ASSERT_TRUE(read(false).value);
  EXPECT_THAT(*read(false).value, testing::IsEmpty());
  write("sessions/other.json", kTwoKinds);
  EXPECT_THAT(read(false).value, testing::Optional(testing::IsEmpty()));
  write("sessions/notes.jsonl", kTwoKinds);
  EXPECT_FALSE(read(false).value) << "listed files, none a rollout file";
}

// A file that cannot be opened is skipped as long as another one can be read. Only when none is
// readable does the result lose its value, rather than turn into an empty list.
TEST_F(CodexRolloutFileTest, FilesThatCannotBeReadAreLeftOut) {
  const fs::path file = write(fs::path("sessions") / kFileName, kTwoKinds);
  const fs::path other =
      write(fs::path("sessions") /
                "rollout-2025-01-16T00-00-00-00000000-0000-4000-8000-000000000002.jsonl",
            {call("10:00:00.000", "c2"), output("10:01:00.000", "c2", kAnswered)});
  // The unprivileged reader needs search permission on each folder along the way. Without it the
  // second file would be out of reach too, and the first count would fail for the wrong reason.
  for (const fs::path& folder : {directory_.path(), home_, home_ / "sessions"}) {
    fs::permissions(folder, fs::perms(0755));
  }
  fs::permissions(file, fs::perms::none);
  // Tens: the intervals read in full mode, units: in questions-only mode; 9 for none.
  auto counts = [&] {
    // Root ignores file permissions, so the read has to run without privileges for perms::none to
    // have an effect. The callback returns a single int, hence the packing of both counts into one
    // number.
    return test::runUnprivileged([&] {
      auto full = read(false);
      auto questions = read(true);
      if (full.cancelled || questions.cancelled) return 1;
      return (full.value ? static_cast<int>(full.value->size()) : 9) * 10 +
             (questions.value ? static_cast<int>(questions.value->size()) : 9);
    });
  };
  // Only the second file is left, with one question in either mode: 1 * 10 + 1. Had the first been
  // read as well, its two and one intervals would make it 32.
  EXPECT_EQ(counts(), 11);
  fs::permissions(other, fs::perms::none);
  EXPECT_EQ(counts(), 99) << "none could be read";
}

// The two modes give different intervals for the same file, so sharing an entry would let one mode
// return the other's list. Two files read in two modes must therefore leave four entries.
TEST_F(CodexRolloutFileTest, EachModeIsCachedUnderItsOwnKind) {
  const fs::path file = write(fs::path("sessions") / kFileName, kTwoKinds);
  const fs::path plain =
      write(fs::path("sessions") /
                "rollout-2025-01-16T00-00-00-00000000-0000-4000-8000-000000000002.jsonl",
            {meta(), complete("12:00:00.000"), said("12:01:00.000", "Next.")});
  ResponseHistoryCache cache(std::nullopt);
  read(false, &cache);
  read(true, &cache);
  const auto& entries = cache.entries();
  ASSERT_EQ(entries.size(), 4u);
  // The key prefixes are spelled out here, so a change of prefix in the reader has to be repeated
  // in this test.
  EXPECT_EQ(entries.at("codex:file-v2:" + file.native()).intervals.size(), 2u);
  EXPECT_EQ(entries.at("codex:synchronous-questions:" + file.native()).intervals,
            Intervals{answered("c1", "12:02:00.000", "12:03:00.000")});
  EXPECT_EQ(entries.at("codex:file-v2:" + plain.native()).intervals.size(), 1u);
  // Without the question tool's name the file is not read line by line, and cached empty.
  EXPECT_THAT(entries.at("codex:synchronous-questions:" + plain.native()).intervals,
              testing::IsEmpty());
  // The entry must hold the revision of the file as it is on disk now, which is what allows a
  // later read to notice a change.
  EXPECT_EQ(entries.at("codex:file-v2:" + file.native()).revision,
            *ResponseHistoryCache::revision(file));
}

TEST_F(CodexRolloutFileTest, QuestionsOnlyReadsNoFileWithoutTheQuestionTool) {
  // The tool's name written with an escape: decoded, these lines are an answered call (the
  // metadata marker lets the call through the line prefilter), but the file's bytes never hold
  // the call marker, so questions-only mode takes the file as empty without reading its lines.
  const std::vector<std::string> lines = {
      R"({"timestamp":"2025-01-15T12:00:00.000Z","type":"response_item","note":"session_meta",)"
      R"("payload":{"type":"function_call","name":"request\u005fuser_input","call_id":"c1"}})",
      output("12:01:00.000", "c1", kAnswered)};
  // Makes sure first that the parser itself accepts these lines in questions-only mode. Otherwise
  // the empty result from the file below could come from a malformed record and would prove
  // nothing about the byte search.
  ASSERT_THAT(parse(lines, true),
              testing::ElementsAre(answered("c1", "12:00:00.000", "12:01:00.000")));
  const fs::path file = write(fs::path("sessions") / kFileName, lines);
  auto result = CodexResponseHistory::fileIntervals(file, kSession, true, Date::distantPast(),
                                                    Date::distantFuture(), {});
  ASSERT_TRUE(result.value);
  EXPECT_THAT(*result.value, testing::IsEmpty());
  EXPECT_THAT(CodexResponseHistory::fileIntervals(file, kSession, false, Date::distantPast(),
                                                  Date::distantFuture(), {})
                  .value,
              testing::Optional(testing::SizeIs(1)))
      << "full mode reads every file";
  // Nothing opens the other end of this pipe, and an ordinary blocking open for reading would wait
  // for a writer. A reader that does not turn it down would hang the test instead of failing it.
  const fs::path fifo = directory_ / "rollout-fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(CodexResponseHistory::fileIntervals(fifo, kSession, true, Date::distantPast(),
                                                   Date::distantFuture(), {})
                   .value)
      << "not a regular file";
}

TEST_F(CodexRolloutFileTest, FileContainsFindsBytesAcrossChunks) {
  const std::string marker(CodexResponseHistory::kCallMarker);
  const std::size_t chunk = CodexResponseHistory::kSearchChunkBytes;
  struct Case {
    std::size_t offset;  // where the marker starts, or none
    bool present;
  };
  // The offsets put the marker at the start of the text, across the first boundary with five bytes
  // or one byte before it, exactly on that boundary, and flush with the end of the text. A search
  // that forgets the tail of the previous chunk would miss the second and third.
  for (const Case c : {Case{0, true}, Case{chunk - 5, true}, Case{chunk - 1, true},
                       Case{chunk, true}, Case{3 * chunk - marker.size(), true}, Case{0, false}}) {
    // Three chunks give two inner boundaries, and the filler has the same length in each case, so
    // only the marker's position varies.
    std::string text(3 * chunk, 'x');
    if (c.present) text.replace(c.offset, marker.size(), marker);
    // A near miss just before every boundary.
    text.replace(2 * chunk - 10, marker.size() - 1, marker.substr(0, marker.size() - 1));
    // The same file is truncated and rewritten each time round, and the temporary stream closes at
    // the end of its statement, before the search opens the file. The last version stays behind
    // for the cancellation check.
    const fs::path file = directory_ / "search.jsonl";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(CodexResponseHistory::fileContains(file, marker, {}).value, c.present) << c.offset;
  }
  EXPECT_FALSE(CodexResponseHistory::fileContains(directory_ / "missing.jsonl", marker, {}).value);
  // Stop is requested before the search begins, so the outcome does not depend on timing.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(
      CodexResponseHistory::fileContains(directory_ / "search.jsonl", marker, stop.get_token())
          .cancelled);
}

// A cancelled read must differ from one that found nothing: the flag is set and there is no value,
// not even an empty list.
TEST_F(CodexRolloutFileTest, CancellationEndsTheReadWithNoResult) {
  write(fs::path("sessions") / kFileName, kTwoKinds);
  std::stop_source stop;
  stop.request_stop();
  ResponseHistoryCache cache(std::nullopt);
  for (bool questionsOnly : {false, true}) {
    auto result = read(questionsOnly, &cache, stop.get_token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.value);
  }
  // Storing anything for a cancelled read would let a later one take an unfinished result for the
  // file's real content.
  EXPECT_TRUE(cache.entries().empty());
}

}  // namespace
}  // namespace qm
