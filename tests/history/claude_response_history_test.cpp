/*
 * Checks how Claude Code transcripts, one JSON record to a line, become the intervals in which a
 * finished turn or a question waited for its user. Small builders make the records, which either
 * go as strings straight to the line parser or are written to disk and read through the file and
 * folder loaders. What one line leaves behind is carried to the next in a FileState, so the order
 * of the records matters and a reply finds only turns and questions from earlier in its own file.
 * The later tests add folders, the cache, permissions and cancellation, and at the end compare
 * several threads with one over a generated corpus.
 */
#include "history/claude_response_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/json.h"
#include "history/response_history.h"
#include "history/transcript_line_reader.h"
#include "support/temporary_directory.h"
#include "support/unprivileged.h"
#include "transcript_corpus.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Intervals = std::vector<ResponseInterval>;

// The parse result is dereferenced unchecked, so the argument must be a valid clock time with its
// fraction, such as "10:04:00.000". Both helpers use the same day, so a later clock time is also a
// later date.
Date at(const char* time) { return *parseISO8601(std::string("2025-01-15T") + time + "Z"); }
std::string stamp(const char* time) { return std::string("2025-01-15T") + time + "Z"; }

// Records in the member order Claude Code writes them.
OrderedJson record(const char* type, const char* uuid, std::optional<const char*> parent,
                   const char* time) {
  // Members keep the order of these assignments when dumped, and a member that a test adds
  // afterwards lands at the end of the line. Tests about the head of a line rely on that.
  OrderedJson line;
  line["parentUuid"] = parent ? OrderedJson(*parent) : OrderedJson(nullptr);
  line["isSidechain"] = false;
  line["userType"] = "external";
  line["cwd"] = "/home/dev/project";
  line["sessionId"] = "3f0c2b1a-0000-4000-8000-000000000001";
  line["version"] = "2.0.14";
  line["type"] = type;
  line["uuid"] = uuid;
  line["timestamp"] = stamp(time);
  return line;
}

// A missing stop reason is written as JSON null, not left out. Together with the parent link, the
// stop reason decides whether a later user message has a finished turn to measure from.
OrderedJson assistant(const char* uuid, std::optional<const char*> parent, const char* time,
                      std::optional<const char*> stopReason, OrderedJson content = nullptr) {
  OrderedJson line = record("assistant", uuid, parent, time);
  // Null stands for "not given" here, so a test cannot use this helper to write a record whose
  // content is null.
  if (content.is_null()) content = OrderedJson::array({{{"type", "text"}, {"text", "Done."}}});
  line["message"] = {{"role", "assistant"},
                     {"content", content},
                     {"stop_reason", stopReason ? OrderedJson(*stopReason) : OrderedJson(nullptr)}};
  return line;
}

// The default content is a plain string; tests that need blocks pass an array, which replaces it.
OrderedJson user(const char* uuid, std::optional<const char*> parent, const char* time,
                 OrderedJson content = "Please go on.") {
  OrderedJson line = record("user", uuid, parent, time);
  line["message"] = {{"role", "user"}, {"content", content}};
  return line;
}

// The record stops with "tool_use", so it is no finished turn. The block's id, not the record's
// uuid, is what an answer refers to and what names the resulting interval.
OrderedJson question(const char* uuid, const char* parent, const char* time, const char* id) {
  return assistant(uuid, parent, time, "tool_use",
                   OrderedJson::array({{{"type", "tool_use"},
                                        {"id", id},
                                        {"name", "AskUserQuestion"},
                                        {"input", {{"questions", OrderedJson::array()}}}}}));
}

// An answer has two halves: the tool_result block names the question it belongs to, and
// toolUseResult on the record itself holds the chosen answers. Tests spoil one half at a time.
OrderedJson answer(const char* uuid, const char* parent, const char* time, const char* id,
                   OrderedJson answers = {{"Which one?", "The first"}}, bool isError = false) {
  OrderedJson block = {{"tool_use_id", id}, {"type", "tool_result"}, {"content", "answered"}};
  // The member is written only for errors, so an ordinary answer has no is_error at all rather
  // than a false one.
  if (isError) block["is_error"] = true;
  OrderedJson line = user(uuid, parent, time, OrderedJson::array({block}));
  line["toolUseResult"] = {{"questions", OrderedJson::array()}, {"answers", answers}};
  return line;
}

// Gives file contents, with a newline after the last record too. The in-memory helpers below hand
// over lines without their newline.
std::string text(const std::vector<OrderedJson>& lines) {
  std::string out;
  for (const OrderedJson& line : lines) out += dumpJson(line) + "\n";
  return out;
}

// The intervals of one transcript, through the line parser as the loader uses it.
Intervals parseLines(const std::vector<std::string>& lines, Date from = Date::distantPast(),
                     Date to = Date::distantFuture()) {
  // The parser holds only the range, while the state collects open turns, pending questions and
  // intervals. Both are new in each call, so a call acts like reading one separate file.
  ClaudeResponseHistory::LineParser parser(from, to);
  ClaudeResponseHistory::FileState state;
  for (const std::string& line : lines) parser.parseLine(line, state);
  return state.intervals;
}

// Records are dumped to text first, so the parser under test sees the same bytes a file would
// hold.
Intervals parse(const std::vector<OrderedJson>& records) {
  std::vector<std::string> lines;
  for (const OrderedJson& line : records) lines.push_back(dumpJson(line));
  return parseLines(lines);
}

// The id is the uuid of the user message that ended the wait, not that of the assistant record
// that began it.
ResponseInterval turn(const char* id, const char* start, const char* end) {
  return ResponseInterval{id, ResponseMetric::betweenTurns, at(start), at(end)};
}
// The id is the tool use id of the question; the uuids of the asking and answering records appear
// nowhere in the interval.
ResponseInterval asked(const char* id, const char* start, const char* end) {
  return ResponseInterval{id, ResponseMetric::questions, at(start), at(end)};
}

// Both "end_turn" and "stop_sequence" finish a turn. The wait runs from the assistant record's
// time to the user's, here 10:00 to 10:04, which is 240 seconds.
TEST(ClaudeResponseHistoryTest, UserMessageAfterFinishedTurnIsOneWait) {
  const Intervals intervals =
      parse({assistant("a1", "u0", "10:00:00.000", "end_turn"), user("u1", "a1", "10:04:00.000")});
  ASSERT_THAT(intervals, testing::ElementsAre(turn("u1", "10:00:00.000", "10:04:00.000")));
  EXPECT_EQ(intervals[0].duration(), 240);
  EXPECT_THAT(parse({assistant("a1", "u0", "10:00:00.000", "stop_sequence"),
                     user("u1", "a1", "10:01:00.000")}),
              testing::ElementsAre(turn("u1", "10:00:00.000", "10:01:00.000")));
}

TEST(ClaudeResponseHistoryTest, WhiteSpaceAroundARecordIsAllowed) {
  // A carriage return stays on the line (files written with CRLF); it is JSON white space.
  EXPECT_EQ(parseLines({dumpJson(assistant("a1", "u0", "10:00:00.000", "end_turn")) + "\r",
                        " \t" + dumpJson(user("u1", "a1", "10:04:00.000")) + " \r"})
                .size(),
            1u);
}

// The reply reaches its turn by parent links: u1 to t1, t1 to s1, s1 to a1. The wait still starts
// at a1's 10:00:00, not at the 10:00:01 or 10:03:00 of the records passed on the way.
TEST(ClaudeResponseHistoryTest, WaitPassesThroughStopHookSummaryAndAttachment) {
  OrderedJson summary = record("system", "s1", "a1", "10:00:01.000");
  summary["subtype"] = "stop_hook_summary";
  OrderedJson attachment = record("attachment", "t1", "s1", "10:03:00.000");
  EXPECT_THAT(parse({assistant("a1", "u0", "10:00:00.000", "end_turn"), summary, attachment,
                     user("u1", "t1", "10:04:00.000")}),
              testing::ElementsAre(turn("u1", "10:00:00.000", "10:04:00.000")));
  // A system record of another subtype is not passed through.
  summary["subtype"] = "informational";
  // The attachment is left out and u1 names s1 directly, so the subtype alone breaks the link to
  // a1.
  EXPECT_TRUE(parse({assistant("a1", "u0", "10:00:00.000", "end_turn"), summary,
                     user("u1", "s1", "10:04:00.000")})
                  .empty());
}

// The walk along parent links is bounded: a finished turn behind 64 passed records is found, one
// behind 65 is not.
TEST(ClaudeResponseHistoryTest, ChainOfMoreThan64TransparentRecordsEndsTheSearch) {
  auto chain = [](int length) {
    std::vector<OrderedJson> lines = {assistant("a1", "u0", "10:00:00.000", "end_turn")};
    std::string previous = "a1";
    std::vector<std::string> ids;
    for (int i = 0; i < length; ++i) ids.push_back("t" + std::to_string(i));
    // Each attachment names the one before it as parent. With length 64 the reply hangs on t63,
    // and the search must pass t63 down to t0 before it meets a1.
    for (const std::string& id : ids) {
      lines.push_back(record("attachment", id.c_str(), previous.c_str(), "10:01:00.000"));
      previous = id;
    }
    lines.push_back(user("u1", previous.c_str(), "10:02:00.000"));
    return parse(lines).size();
  };
  EXPECT_EQ(chain(64), 1u);
  EXPECT_EQ(chain(65), 0u);
}

// The finished turn is the same in each case and the reply follows it directly, so the count
// depends on the reply's own content and flags.
TEST(ClaudeResponseHistoryTest, OnlyOwnUserMessagesAfterFinishedTurnsCount) {
  // `count` is 1 where the reply must end the wait and 0 where it must be passed over; `name` is
  // shown when a case fails.
  struct Case {
    const char* name;
    OrderedJson reply;
    std::size_t count;
  };
  OrderedJson meta = user("u1", "a1", "10:04:00.000");
  meta["isMeta"] = true;
  OrderedJson compact = user("u1", "a1", "10:04:00.000");
  compact["isCompactSummary"] = true;
  OrderedJson metaNumber = user("u1", "a1", "10:04:00.000");
  metaNumber["isMeta"] = 1;  // not the Boolean true
  // Command markup is recognised behind leading white space, and the ideographic space U+3000
  // counts as white space, so neither of those replies is a message. An image needs no text beside
  // it to count. A bare string inside the content array rules the reply out, and so does content
  // made up of tool results alone.
  const Case cases[] = {
      {"plain sentence", user("u1", "a1", "10:04:00.000"), 1},
      {"command markup", user("u1", "a1", "10:04:00.000", " \n\t<command-name>/clear"), 0},
      {"white space only", user("u1", "a1", "10:04:00.000", " \u3000\n"), 0},
      {"text block",
       user("u1", "a1", "10:04:00.000", OrderedJson::array({{{"type", "text"}, {"text", "hi"}}})),
       1},
      {"image block", user("u1", "a1", "10:04:00.000", OrderedJson::array({{{"type", "image"}}})),
       1},
      {"tool results only",
       user("u1", "a1", "10:04:00.000",
            OrderedJson::array({{{"type", "tool_result"}, {"tool_use_id", "x"}}})),
       0},
      {"array with a non-object",
       user("u1", "a1", "10:04:00.000", OrderedJson::array({{{"type", "text"}}, "loose"})), 0},
      {"meta", meta, 0},
      {"compact summary", compact, 0},
      {"meta as a number", metaNumber, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse({assistant("a1", "u0", "10:00:00.000", "end_turn"), c.reply}).size(), c.count)
        << c.name;
  }
}

// The first two cases have the same timing and links as a normal wait and differ only in the stop
// reason: "tool_use" and null both leave the turn unfinished.
TEST(ClaudeResponseHistoryTest, TurnsThatDidNotFinishStartNoWait) {
  EXPECT_TRUE(
      parse({assistant("a1", "u0", "10:00:00.000", "tool_use"), user("u1", "a1", "10:04:00.000")})
          .empty());
  EXPECT_TRUE(
      parse({assistant("a1", "u0", "10:00:00.000", std::nullopt), user("u1", "a1", "10:04:00.000")})
          .empty());
  EXPECT_TRUE(parse({user("u1", "a1", "10:04:00.000")}).empty());  // parent never seen
}

// The wait lasts from the asking record to the answering one, 10:00 to 10:02, so 120 seconds, and
// is filed under the questions metric.
TEST(ClaudeResponseHistoryTest, AnsweredQuestionIsOneWait) {
  const Intervals intervals =
      parse({question("a1", "u0", "10:00:00.000", "q1"), answer("u1", "a1", "10:02:00.000", "q1")});
  ASSERT_THAT(intervals, testing::ElementsAre(asked("q1", "10:00:00.000", "10:02:00.000")));
  EXPECT_EQ(intervals[0].duration(), 120);
}

TEST(ClaudeResponseHistoryTest, UnacceptedAnswersLeaveTheQuestionPending) {
  // One refusal for each condition: the answers are an empty object, the tool result is marked as
  // an error, or the answers are an array instead of an object.
  const OrderedJson refusals[] = {
      answer("u1", "a1", "10:01:00.000", "q1", OrderedJson::object()),
      answer("u1", "a1", "10:01:00.000", "q1", {{"Which one?", "x"}}, true),
      answer("u1", "a1", "10:01:00.000", "q1", OrderedJson::array({"x"})),
  };
  // The refusal comes at 10:01 and a good answer at 10:03. Had the refusal closed the question,
  // the interval would end at 10:01; had it discarded the question, there would be no interval.
  for (const OrderedJson& refusal : refusals) {
    EXPECT_THAT(parse({question("a1", "u0", "10:00:00.000", "q1"), refusal,
                       answer("u2", "u1", "10:03:00.000", "q1")}),
                testing::ElementsAre(asked("q1", "10:00:00.000", "10:03:00.000")))
        << dumpJson(refusal);
  }
  // The tool_result block still names q1 here, but without the answers on the record it does not
  // close the question.
  OrderedJson withoutResult = answer("u1", "a1", "10:01:00.000", "q1");
  withoutResult.erase("toolUseResult");
  EXPECT_TRUE(parse({question("a1", "u0", "10:00:00.000", "q1"), withoutResult}).empty());
  // A question never answered in its file gives nothing.
  EXPECT_TRUE(parse({question("a1", "u0", "10:00:00.000", "q1")}).empty());
}

// The id is the key for pending questions, so asking q1 again at 10:01 replaces the 10:00 entry.
// The wait is 60 seconds, not 120, and there is only one.
TEST(ClaudeResponseHistoryTest, QuestionAskedTwiceKeepsTheLaterTime) {
  EXPECT_THAT(
      parse({question("a1", "u0", "10:00:00.000", "q1"), question("a2", "a1", "10:01:00.000", "q1"),
             answer("u1", "a2", "10:02:00.000", "q1")}),
      testing::ElementsAre(asked("q1", "10:01:00.000", "10:02:00.000")));
}

TEST(ClaudeResponseHistoryTest, AnswerIsNeverAlsoAnOwnMessage) {
  OrderedJson both = answer("u1", "a1", "10:02:00.000", "q1");
  // Now a single record holds an accepted tool result and a text block; the expected list has the
  // question's interval and no between-turns wait for u1.
  both["message"]["content"].push_back({{"type", "text"}, {"text", "and also this"}});
  EXPECT_THAT(parse({question("a1", "u0", "10:00:00.000", "q1"), both}),
              testing::ElementsAre(asked("q1", "10:00:00.000", "10:02:00.000")));
}

// The flag works on both ends. A sidechain turn is not remembered, so the reply finds no parent,
// and a sidechain reply does not end the wait of an ordinary turn.
TEST(ClaudeResponseHistoryTest, SidechainRecordsAreIgnoredEntirely) {
  OrderedJson side = assistant("a1", "u0", "10:00:00.000", "end_turn");
  side["isSidechain"] = true;
  EXPECT_TRUE(parse({side, user("u1", "a1", "10:04:00.000")}).empty());
  OrderedJson sideReply = user("u1", "a1", "10:04:00.000");
  sideReply["isSidechain"] = true;
  EXPECT_TRUE(parse({assistant("a1", "u0", "10:00:00.000", "end_turn"), sideReply}).empty());
}

// A usable time is a string with fractional seconds. "2025-01-15T10:00:00Z" names a valid instant
// but is refused for lack of a fraction, and the number is refused although it is the same instant
// in seconds since 1970.
TEST(ClaudeResponseHistoryTest, RecordsWithoutUsableTimeAreIgnored) {
  OrderedJson whole = assistant("a1", "u0", "10:00:00.000", "end_turn");
  whole["timestamp"] = "2025-01-15T10:00:00Z";
  OrderedJson missing = assistant("a1", "u0", "10:00:00.000", "end_turn");
  missing.erase("timestamp");
  OrderedJson number = assistant("a1", "u0", "10:00:00.000", "end_turn");
  number["timestamp"] = 1736935200;
  for (const OrderedJson& finished : {whole, missing, number}) {
    EXPECT_TRUE(parse({finished, user("u1", "a1", "10:04:00.000")}).empty()) << dumpJson(finished);
  }
  // The same rule on the replying side: a whole-second time leaves the wait without an end.
  OrderedJson lateReply = user("u1", "a1", "10:04:00.000");
  lateReply["timestamp"] = "2025-01-15T10:04:00Z";
  EXPECT_TRUE(parse({assistant("a1", "u0", "10:00:00.000", "end_turn"), lateReply}).empty());
}

// Both ends of the range are inclusive: records exactly at 10:00:00.000 and 10:04:00.000 still
// form a wait.
TEST(ClaudeResponseHistoryTest, RecordsOutsideTheRangeAreIgnored) {
  const std::vector<std::string> lines = {
      dumpJson(assistant("a1", "u0", "10:00:00.000", "end_turn")),
      dumpJson(user("u1", "a1", "10:04:00.000"))};
  EXPECT_EQ(parseLines(lines, at("10:00:00.000"), at("10:04:00.000")).size(), 1u);
  // One millisecond is enough to lose a record. Starting at 10:00:00.001 drops the turn and leaves
  // the reply without a parent; ending at 10:03:59.999 drops the reply.
  EXPECT_TRUE(parseLines(lines, at("10:00:00.001"), Date::distantFuture()).empty());
  EXPECT_TRUE(parseLines(lines, Date::distantPast(), at("10:03:59.999")).empty());
}

// Each broken line would be a finished turn but for its fault, and the reply after it is good. An
// empty result therefore means that the broken line was refused as a whole, even when the fault
// sits in a member that plays no part in the intervals.
TEST(ClaudeResponseHistoryTest, LinesThatAreNotJsonRecordsAreIgnored) {
  const std::string finished = dumpJson(assistant("a1", "u0", "10:00:00.000", "end_turn"));
  const std::string reply = dumpJson(user("u1", "a1", "10:04:00.000"));
  // Cuts off the closing brace and adds the member as raw text, so `tru` ends the line as
  // "extra":tru}. Building it through the JSON type would not allow invalid values.
  auto withExtra = [&](const std::string& member) {
    return finished.substr(0, finished.size() - 1) + ",\"extra\":" + member + "}";
  };
  // Besides bad literals and numbers, the list has 257 nested arrays, a raw control character in a
  // string, a byte that is not valid UTF-8, a record wrapped in an array and a line that is only a
  // string.
  const std::string broken[] = {
      finished + " trailing", finished.substr(0, finished.size() - 1),
      withExtra("tru"),       withExtra("[1,2,]"),
      withExtra("01"),        withExtra(std::string(257, '[') + std::string(257, ']')),
      withExtra("\"\x01\""),  withExtra("\"\xff\""),
      "[" + finished + "]",   "\"timestamp\"",
      // Escapes, literals and numbers deep inside values the reader never uses.
      withExtra("{\"a\":[\"\\q\"]}"), withExtra("[\"\\u12G4\"]"),
      withExtra("{\"a\":[nul]}"), withExtra("[-]"), withExtra("[1.]"), withExtra("1e400"),
      withExtra("{\"a\" 1}"), withExtra("[1,2}"),
      // A line the parser refuses twice: once for what is rewritten, once for a real fault.
      withExtra("[123456789012345678901234567890,01]"),
      withExtra("[\"\\ud800\",\"\\x\"]"),
  };
  for (const std::string& line : broken) {
    EXPECT_TRUE(parseLines({line, reply}).empty()) << line.substr(0, 200);
  }
  // Nesting up to the limit is fine.
  EXPECT_EQ(parseLines({withExtra(std::string(255, '[') + std::string(255, ']')), reply}).size(),
            1u);
}

// These lines are valid JSON, so they must count even where the parser cannot take a number or
// surrogate as written.
TEST(ClaudeResponseHistoryTest, ValidJsonBeyondTheParsersNumbersAndSurrogatesCounts) {
  const std::string finished = dumpJson(assistant("a1", "u0", "10:00:00.000", "end_turn"));
  const std::string reply = dumpJson(user("u1", "a1", "10:04:00.000"));
  auto withExtra = [](const std::string& line, const std::string& member) {
    return line.substr(0, line.size() - 1) + ",\"extra\":" + member + "}";
  };
  // Integers beyond 64 bits, unpaired surrogates and ordinary values the parser takes anyway.
  const std::string valid[] = {
      "123456789012345678901234567890",
      "-98765432109876543210987",
      "18446744073709551616",
      "[-9223372036854775809,1e-400,-0,1.5E+3,0.1234567890123456789012]",
      "\"cut emoji \\ud83d\"",
      "[\"\\udc00\",\"\\ud83d\\ud83d\\ude00\",\"\\\\ud800\"]",
      "{\"\\ud800\":18446744073709551616000}",
  };
  // Each member is tried once on the finished turn and once on the reply, because losing either
  // record would lose the interval.
  for (const std::string& member : valid) {
    EXPECT_EQ(parseLines({withExtra(finished, member), reply}).size(), 1u) << member;
    EXPECT_EQ(parseLines({finished, withExtra(reply, member)}).size(), 1u) << member;
  }
  // Rewriting for the parser leaves strings alone: digits in an id stay the id.
  const std::string digitsID = "12345678901234567890123456";
  // The id has 26 digits, more than 64 bits can hold. Only the parent's line also carries an
  // oversized number, so the child's link matches only if the rewriting of that line leaves the
  // quoted digits as they were.
  std::string parent = dumpJson(assistant(digitsID.c_str(), "u0", "10:00:00.000", "end_turn"));
  std::string child = dumpJson(user("u1", digitsID.c_str(), "10:04:00.000"));
  EXPECT_THAT(parseLines({withExtra(parent, "123456789012345678901234567890"), child}),
              testing::ElementsAre(turn("u1", "10:00:00.000", "10:04:00.000")));
  // An unpaired surrogate in a message the reader looks at is read as U+FFFD.
  std::string own = dumpJson(user("u1", "a1", "10:04:00.000", "PLACEHOLDER"));
  // An unpaired surrogate has no UTF-8 form, so its escape is spliced into the dumped text; 11 is
  // the length of the word it replaces.
  own.replace(own.find("PLACEHOLDER"), 11, "\\ud83d sent");
  EXPECT_EQ(parseLines({finished, own}).size(), 1u);
}

// For a member that occurs twice the last one wins, which is tested at the top level of the record
// from both sides: a later value can spoil a good record or restore a spoiled one.
TEST(ClaudeResponseHistoryTest, LaterDuplicateMembersReplaceEarlierOnes) {
  const std::string finished = dumpJson(assistant("a1", "u0", "10:00:00.000", "end_turn"));
  const std::string reply = dumpJson(user("u1", "a1", "10:04:00.000"));
  auto withExtra = [](const std::string& line, const std::string& member) {
    return line.substr(0, line.size() - 1) + "," + member + "}";
  };
  EXPECT_TRUE(parseLines({withExtra(finished, "\"type\":\"system\""), reply}).empty());
  // The later message replaces the earlier one entirely. Nothing is merged, so the stop reason of
  // the first is gone and the turn is not finished.
  EXPECT_TRUE(parseLines({withExtra(finished, "\"message\":[]"), reply}).empty());
  EXPECT_TRUE(parseLines({finished, withExtra(reply, "\"isMeta\":true")}).empty());
  EXPECT_EQ(parseLines({withExtra(finished, "\"\\u0074ype\":\"assistant\""), reply}).size(), 1u);
  // A key written with escapes is the same key.
  EXPECT_TRUE(parseLines({withExtra(finished, "\"\\u0074ype\":\"user\""), reply}).empty());
  std::string earlyMeta = reply;
  // Position 1 is just behind the opening brace, so isMeta comes before the other members. The
  // reply is then meta, until a second isMeta at the end of the line sets it back to false.
  earlyMeta.insert(1, "\"isMeta\":true,");
  EXPECT_TRUE(parseLines({finished, earlyMeta}).empty());
  EXPECT_EQ(parseLines({finished, withExtra(earlyMeta, "\"isMeta\":false")}).size(), 1u);
}

TEST(ClaudeResponseHistoryTest, PrefilteredLinesAreNeverParsed) {
  const std::string reply = dumpJson(user("u1", "a1", "10:04:00.000"));
  // An API request record, even one that would read as a finished turn.
  std::string request = dumpJson(assistant("a1", "u0", "10:00:00.000", "end_turn"));
  // Removing the old opening brace puts the new type first and leaves "assistant" as the later
  // duplicate. By the rule that the last member wins, a full parse would see a finished turn, so
  // an empty result shows that the head of the line was judged before parsing.
  request = "{\"type\":\"api-request\"," + request.substr(1);
  EXPECT_TRUE(parseLines({request, reply}).empty());
  // A finished turn longer than 8 MiB never reaches the parser through the line reader.
  test::TemporaryDirectory root;
  OrderedJson huge = assistant("a1", "u0", "10:00:00.000", "end_turn");
  // The padding alone is as long as the limit, so with its other members the line is certain to
  // exceed it.
  huge["padding"] = std::string(TranscriptLineReader::kMaxLineBytes, 'x');
  const fs::path file = root / "projects/p/s.jsonl";
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read.
  std::ofstream(file) << text({huge, user("u1", "a1", "10:04:00.000")});
  auto result = ClaudeResponseHistory::fileIntervals(file, Date::distantPast(),
                                                     Date::distantFuture(), std::stop_token());
  // The value must be present but empty: the file was readable, the long line was skipped, and the
  // reply found no turn to measure from.
  ASSERT_TRUE(result.value);
  EXPECT_TRUE(result.value->empty());
  // A tool result line after a long head is still an answer while a question is pending.
  OrderedJson longAnswer = answer("u1", "a1", "10:02:00.000", "q1");
  // cwd is written before type and message, so 600 characters there push both the record's type
  // and its tool result far from the start of the line.
  longAnswer["cwd"] = std::string(600, 'c');
  // Opening the stream again truncates the file, so the records of the first half are gone.
  std::ofstream(file) << text({question("a1", "u0", "10:00:00.000", "q1"), longAnswer});
  result = ClaudeResponseHistory::fileIntervals(file, Date::distantPast(), Date::distantFuture(),
                                                std::stop_token());
  EXPECT_THAT(*result.value, testing::ElementsAre(asked("q1", "10:00:00.000", "10:02:00.000")));
}

TEST(ClaudeResponseHistoryTest, ParseResultDoesNotDependOnChunkBoundaries) {
  // Long records cross chunk boundaries and go through the head filter; the outcome equals
  // parsing each line on its own.
  std::vector<OrderedJson> records;
  // The text grows by 997 bytes each round, from 40,000 to 78,883, so line ends fall at ever
  // different offsets instead of repeating one alignment.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    const std::string a = "a" + n, u = "u" + n, q = "q" + n, t = "t" + n;
    OrderedJson finished = assistant(a.c_str(), "x", "10:00:00.000", "end_turn");
    finished["message"]["content"][0]["text"] = std::string(40'000 + i * 997, 'w');
    records.push_back(finished);
    // This long tool result names "z", an id no question here has, so it must give nothing. It
    // also hangs on the finished turn without using it up: the user message after it still
    // measures from 10:00:00.
    OrderedJson result = user(t.c_str(), a.c_str(), "10:00:30.000",
                              OrderedJson::array({{{"type", "tool_result"},
                                                   {"tool_use_id", "z"},
                                                   {"content", std::string(70'000, 'r')}}}));
    records.push_back(result);
    records.push_back(user(u.c_str(), a.c_str(), "10:01:00.000"));
    records.push_back(question(q.c_str(), u.c_str(), "10:02:00.000", q.c_str()));
    records.push_back(answer(("v" + n).c_str(), q.c_str(), "10:03:00.000", q.c_str()));
  }
  test::TemporaryDirectory root;
  const fs::path file = root / "t.jsonl";
  std::ofstream(file) << text(records);
  auto result = ClaudeResponseHistory::fileIntervals(file, Date::distantPast(),
                                                     Date::distantFuture(), std::stop_token());
  ASSERT_TRUE(result.value);
  EXPECT_EQ(*result.value, parse(records));
  // Each of the 40 rounds gives one wait between turns and one answered question, so 80. Without
  // this count the comparison above would also pass if both sides were empty.
  EXPECT_EQ(result.value->size(), 80u);
}

// Gives each test its own root with transcripts under "projects", the folder the loader looks for
// below the root.
class ClaudeRootTest : public testing::Test {
 protected:
  // `relative` is a path below "projects"; its folders are made as needed, and a file already
  // there is overwritten.
  void transcript(const std::string& relative, const std::vector<OrderedJson>& records) {
    const fs::path file = root_ / "projects" / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text(records);
  }
  // Uses the unbounded range, the one for which the cache is consulted, and two threads. The whole
  // result is returned so that tests can tell an absent value, an empty list and a cancelled read
  // apart.
  CancellableResult<Intervals> load(ResponseHistoryCache* cache = nullptr,
                                    std::stop_token stop = {}) {
    return ClaudeResponseHistory::intervals(root_.path(), Date::distantPast(),
                                            Date::distantFuture(), cache, stop, 2);
  }

  // googletest builds a new fixture object for each test, so no test sees the transcripts of
  // another.
  test::TemporaryDirectory root_;
};

// Without a projects folder there is no value, which is different from an empty list: once the
// folder exists, even with nothing in it, the list is present.
TEST_F(ClaudeRootTest, RootWithoutProjectsIsAbsentAndEmptyProjectsAnEmptyList) {
  auto result = load();
  EXPECT_FALSE(result.value);
  EXPECT_FALSE(result.cancelled);
  fs::create_directories(root_ / "projects");
  result = load();
  ASSERT_TRUE(result.value);
  EXPECT_TRUE(result.value->empty());
}

// The file b is written before a, yet a's interval must come first, whatever the order of writing.
TEST_F(ClaudeRootTest, FilesAreReadInPathOrderAndNeverLinked) {
  transcript("p/b.jsonl",
             {assistant("a1", "u0", "10:00:00.000", "end_turn"), user("u1", "a1", "10:04:00.000")});
  transcript("p/a.jsonl", {question("a2", "u0", "09:00:00.000", "q1"),
                           answer("u2", "a2", "09:01:00.000", "q1")});
  // Its parent lies in another file: nothing.
  transcript("p/c.jsonl", {user("u3", "a1", "10:05:00.000")});
  // This file holds a complete wait, so u9 would show up in the result if the subagents folder
  // were read.
  transcript("p/s/subagents/agent.jsonl",
             {assistant("a9", "u0", "10:00:00.000", "end_turn"), user("u9", "a9", "10:04:00.000")});
  auto result = load();
  ASSERT_TRUE(result.value);
  EXPECT_THAT(*result.value, testing::ElementsAre(asked("q1", "09:00:00.000", "09:01:00.000"),
                                                  turn("u1", "10:00:00.000", "10:04:00.000")));
}

TEST_F(ClaudeRootTest, CacheServesUnchangedFilesAndOnlyTheWholeRange) {
  transcript("p/a.jsonl",
             {assistant("a1", "u0", "10:00:00.000", "end_turn"), user("u1", "a1", "10:04:00.000")});
  const fs::path location = root_ / "cache.json";
  {
    // The inner block ends the first cache after saving, so the one below can know the entry only
    // from the file.
    ResponseHistoryCache cache(location);
    ASSERT_EQ(load(&cache).value->size(), 1u);
    cache.save();
  }
  ResponseHistoryCache cache(location);
  // Entries are keyed by the transcript's full path behind a fixed prefix; the file's revision is
  // kept with the entry, not in the key.
  const std::string key = "claude:file:" + (root_ / "projects/p/a.jsonl").string();
  ASSERT_EQ(cache.entries().count(key), 1u);
  // A stored entry is believed while the revision matches.
  cache.store(key, *ResponseHistoryCache::revision(root_ / "projects/p/a.jsonl"),
              {turn("cached", "10:00:00.000", "10:00:01.000")});
  // No transcript contains an id "cached", so getting it back proves that the file was not parsed
  // again.
  EXPECT_THAT(*load(&cache).value,
              testing::ElementsAre(turn("cached", "10:00:00.000", "10:00:01.000")));
  // A bounded range reads the files and leaves the cache alone.
  ResponseHistoryCache untouched(location);
  // Bounding one end is enough to bypass the cache. The stored entry would give this same
  // interval, so it is the empty used() that shows it was not consulted.
  auto bounded = ClaudeResponseHistory::intervals(root_.path(), at("00:00:00.000"),
                                                  Date::distantFuture(), &untouched, {}, 1);
  EXPECT_THAT(*bounded.value, testing::ElementsAre(turn("u1", "10:00:00.000", "10:04:00.000")));
  EXPECT_TRUE(untouched.used().empty());
  EXPECT_FALSE(untouched.changed());
}

// A value is absent when no transcript at all could be read; a single readable one makes it
// present, whether or not it gives intervals.
TEST_F(ClaudeRootTest, NoReadableTranscriptIsAbsentAndOneReadableIsEnough) {
  transcript("p/a.jsonl",
             {assistant("a1", "u0", "10:00:00.000", "end_turn"), user("u1", "a1", "10:04:00.000")});
  transcript("p/b.jsonl", {user("u2", "x", "10:05:00.000")});
  // The folders must be open to other users, or the unprivileged read would fail on the way and
  // not at the files' own permissions. The empty name stands for the root itself.
  for (const char* folder : {"", "projects", "projects/p"}) {
    fs::permissions(root_ / folder, fs::perms(0755));
  }
  fs::permissions(root_ / "projects/p/a.jsonl", fs::perms::none);
  // Mode bits do not stop the root user, so the read runs without privileges. The outcome comes
  // back as a number: 0 as expected, 1 for a value wrongly present or absent, 2 for a cancelled
  // read.
  auto expectRead = [&](bool readable) {
    return test::runUnprivileged([&] {
      auto result = ClaudeResponseHistory::intervals(root_.path(), Date::distantPast(),
                                                     Date::distantFuture(), nullptr, {}, 2);
      if (result.cancelled) return 2;
      return result.value.has_value() == readable ? 0 : 1;
    });
  };
  fs::permissions(root_ / "projects/p/b.jsonl", fs::perms(0644));
  EXPECT_EQ(expectRead(true), 0);  // b is read, even without intervals
  // Now both files are closed, so the value is absent although the projects folder exists and can
  // be listed.
  fs::permissions(root_ / "projects/p/b.jsonl", fs::perms::none);
  EXPECT_EQ(expectRead(false), 0);
}

TEST_F(ClaudeRootTest, CancellationIsReportedApartFromNoData) {
  transcript("p/a.jsonl", {user("u1", "a1", "10:04:00.000")});
  std::stop_source stop;
  // Stopping before the load starts makes the outcome independent of timing. The value is absent
  // just as for a missing folder, and only the flag tells the two apart.
  stop.request_stop();
  auto result = load(nullptr, stop.get_token());
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.value);
}

TEST(ClaudeCorpusTest, WriterLeavesTranscriptsItDidNotMakeAlone) {
  test::TemporaryDirectory root;
  const fs::path own = root / "projects/p/session.jsonl";
  fs::create_directories(own.parent_path());
  // A session file already in place makes the corpus writer throw instead of writing, and the file
  // must still exist afterwards.
  std::ofstream(own) << "{}\n";
  bench::TranscriptCorpusOptions options;
  options.totalBytes = 1 << 20;
  options.hugeLines = false;
  EXPECT_THROW(bench::writeTranscriptCorpus(root.path(), options), std::runtime_error);
  EXPECT_TRUE(fs::exists(own));
}

TEST(ClaudeCorpusTest, ThreadsGiveTheSameIntervalsAndCacheFileAsOneThread) {
  test::TemporaryDirectory root;
  bench::TranscriptCorpusOptions options;
  options.totalBytes = 6 << 20;
  options.hugeLines = false;
  const auto corpus = bench::writeTranscriptCorpus(root.path(), options);
  // With at least 20 files, even the run with eight threads has more than two files for each.
  ASSERT_GE(corpus.files, 20u);

  // Saving after each load puts the entries on disk for the comparisons below. An absent value
  // turns into an empty list here, which the check on the sequential run's size would catch.
  auto load = [&](unsigned threads, const fs::path& location) {
    ResponseHistoryCache cache(location);
    auto result = ClaudeResponseHistory::intervals(root.path(), Date::distantPast(),
                                                   Date::distantFuture(), &cache, {}, threads);
    cache.save();
    return result.value.value_or(Intervals{});
  };
  const std::vector<std::string> skipped = {"subagents", "tool-results"};
  // Counts the transcripts separately, with the two skipped folder names given explicitly, to
  // check below that the cache has one entry for each.
  const std::size_t transcripts =
      ResponseHistory::transcriptFiles(root / "projects", Date::distantPast(), skipped)->size();
  const Intervals sequential = load(1, root / "one.json");
  EXPECT_GT(sequential.size(), 20u);
  for (unsigned threads : {2u, 4u, 8u}) {
    // Each thread count has its own cache file, so its first load starts without entries and
    // really reads the transcripts.
    const fs::path location = root / ("threads-" + std::to_string(threads) + ".json");
    EXPECT_EQ(load(threads, location), sequential) << threads;
    // `auto` makes a copy, which is needed because the cache object is a temporary that ends with
    // this statement.
    const auto one = ResponseHistoryCache(root / "one.json").entries();
    const auto many = ResponseHistoryCache(location).entries();
    EXPECT_EQ(many, one) << threads;
    // The saved files must match byte for byte, so the order in which threads finish must not show
    // in the file.
    EXPECT_EQ(readFileCapped(location, 64 << 20).contents,
              readFileCapped(root / "one.json", 64 << 20).contents);
    EXPECT_EQ(many.size(), transcripts) << "one entry per transcript";
    // Served from the cache, the same again.
    EXPECT_EQ(load(threads, location), sequential) << threads;
  }
}

}  // namespace
}  // namespace qm
