/*
 * Checks how the state of a Codex session is derived from the end of its rollout file, which holds
 * one JSON record per line. The first half builds records with small helpers, joins them oldest
 * first and passes them to snapshot(), whose flag says whether the window was cut out of a larger
 * file. Two text filters, isIgnorableLine() and isRelevantLine(), are tested separately. The last
 * part writes real files and goes through readSnapshot(), which opens only the file with the
 * expected device and inode, and tries a larger window when the first does not settle the turn.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "observers/codex/codex_rollout_observer.h"
#include "support/temporary_directory.h"

namespace qm {

// Found by gtest through argument-dependent lookup, so it lives in the type's namespace.
void PrintTo(const CodexRolloutObserver::Snapshot& s, std::ostream* os) {
  *os << toString(s.status) << " turn=" << s.turnID.value_or("-")
      << " status=" << s.turnStatus.value_or("-") << " ids={";
  // Every ID is followed by a comma, so an empty set prints as {} and a set with one empty ID as
  // {,}.
  for (const auto& id : s.attentionIDs) *os << id << ",";
  *os << "} missingStart=" << s.missingTurnStart;
}

namespace {

using Snapshot = CodexRolloutObserver::Snapshot;
using test::TemporaryDirectory;

// ---- Rollout lines as Codex writes them ----

std::string line(const std::string& type, const Json& payload) {
  // Wraps a payload in the outer record that all the helpers below share. The newline is part of
  // the result because a line counts only once it is ended; tests that need an unfinished record
  // cut this last byte off.
  Json record = Json::object();
  record["timestamp"] = "2025-05-07T17:24:21.123Z";
  record["type"] = type;
  record["payload"] = payload;
  return dumpJson(record) + "\n";
}

std::string started(const std::string& turn) {
  return line("event_msg", {{"type", "task_started"}, {"turn_id", turn}});
}
// Without an ID the turn still counts as running, but the snapshot then has no turnID.
std::string startedWithoutTurn() { return line("event_msg", {{"type", "task_started"}}); }
// The message decides the turn status: with text the turn is reported as "completed", while an
// empty or null message leaves the status unset. The session is idle in both cases, unless
// questions are still open.
std::string complete(const std::string& turn, const std::string& message = "Done.") {
  return line("event_msg",
              {{"type", "task_complete"}, {"turn_id", turn}, {"last_agent_message", message}});
}
std::string completeWithoutMessage(const std::string& turn) {
  return line("event_msg",
              {{"type", "task_complete"}, {"turn_id", turn}, {"last_agent_message", nullptr}});
}
// The missing ID is not filled in from an earlier start, so after started("t1") the snapshot is
// idle without a turn and without a status.
std::string completeWithoutTurn() {
  return line("event_msg", {{"type", "task_complete"}, {"last_agent_message", "Done."}});
}
std::string aborted(const std::string& turn) {
  return line("event_msg",
              {{"type", "turn_aborted"}, {"turn_id", turn}, {"reason", "interrupted"}});
}
// Unlike a completion without an ID, this one keeps its status: the snapshot says "interrupted"
// with no turnID.
std::string abortedWithoutTurn() {
  return line("event_msg", {{"type", "turn_aborted"}, {"reason", "interrupted"}});
}
// An open request shows up in attentionIDs under its call ID with a prefix, so "call_9" becomes
// "rollout-call:call_9".
std::string inputRequest(const std::string& call) {
  return line("response_item", {{"type", "function_call"},
                                {"name", "request_user_input"},
                                {"arguments", "{\"questions\":[]}"},
                                {"call_id", call}});
}
// The same call made through a namespace. The default "mcp" must not count as a question to the
// user, although the function has the same name; "message_user" must.
std::string namespacedInputRequest(const std::string& call,
                                  const std::string& nameSpace = "mcp") {
  return line("response_item", {{"type", "function_call"},
                                {"name", "request_user_input"},
                                {"namespace", nameSpace},
                                {"call_id", call}});
}
// It contains the text "function_call" and so gets past the line filter, but its name keeps it
// from being taken for a request.
std::string shellCall(const std::string& call) {
  return line("response_item", {{"type", "function_call"},
                                {"name", "shell"},
                                {"arguments", "{\"command\":[\"ls\"]}"},
                                {"call_id", call}});
}
// Closes a request that has the same call ID and stands earlier in the file. An output that comes
// before its request answers nothing.
std::string callOutput(const std::string& call) {
  return line("response_item",
              {{"type", "function_call_output"}, {"call_id", call}, {"output", "ok"}});
}
// Each question gets an ID made from the item and its position, so three questions of "m1" become
// m1#0, m1#1 and m1#2. They count only with the delivery "async" and only for the turn that the
// snapshot reports.
std::string asyncQuestions(const std::string& turn, const std::string& item, int count,
                           const std::string& delivery = "async") {
  // Starting from an array keeps a count of 0 an empty list; a default Json value would be null.
  Json questions = Json::array();
  for (int i = 0; i < count; ++i) questions.push_back({{"question", "Which one?"}});
  return line("event_msg", {{"type", "item_completed"},
                            {"turn_id", turn},
                            {"item",
                             {{"type", "AgentMessage"},
                              {"id", item},
                              {"delivery", delivery},
                              {"questions", questions}}}});
}
std::string replyText(const std::string& item, int index) {
  // The item ID is itself JSON text, placed as a string inside the JSON of the answer. For item
  // "m1" and index 1 it reads ["request_user_input_async","m1",1], and a reader has to parse twice
  // to reach the question m1#1.
  const std::string itemID = dumpJson(Json::array({"request_user_input_async", item, index}));
  return "<send_user_message_question_reply>" +
         dumpJson(Json::array({{{"questionItemId", itemID}, {"answer", "B"}}})) +
         "</send_user_message_question_reply>";
}
// The answer arrives as an ordinary user message, and only the tag within its text sets it apart.
// It must stand later in the file than the question it answers.
std::string questionReply(const std::string& item, int index) {
  return line(
      "response_item",
      {{"type", "message"},
       {"role", "user"},
       {"content", Json::array({{{"type", "input_text"}, {"text", replyText(item, index)}}})}});
}
// A record that says nothing about turns and contains none of the texts the filter looks for. The
// size can be set so that the file tests can fill large files with it.
std::string assistantMessage(std::size_t textBytes = 40) {
  return line("response_item",
              {{"type", "message"},
               {"role", "assistant"},
               {"content",
                Json::array({{{"type", "output_text"}, {"text", std::string(textBytes, 'a')}}})}});
}

// Builds the expected value. The defaults describe the common case without open questions and with
// the start of the turn in view, so a test states only what departs from it.
Snapshot result(SessionStatus status, std::optional<std::string> turn = std::nullopt,
                std::optional<std::string> turnStatus = std::nullopt,
                std::set<std::string> ids = {}, bool missingTurnStart = false) {
  // The values are assigned by position, so this order must follow the order of the members in
  // Snapshot.
  return Snapshot{status, std::move(turn), std::move(turnStatus), std::move(ids), missingTurnStart};
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// ---- Decoding whole windows ----

struct TailCase {
  // Also used as the name of the generated test, so it must be unique and may hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> lines;  // oldest first
  Snapshot expected;
};

// Runs the table below, one generated test for each TailCase.
class TailDecodingTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(TailDecodingTest, DecidesTheLatestTurn) {
  const auto& c = GetParam();
  // With false the bytes count as the start of the file, so the first line is examined too.
  EXPECT_EQ(CodexRolloutObserver::snapshot(join(c.lines), false), c.expected) << c.name;
}

// What a readable window gives when it holds no usable turn record. This is a real snapshot and
// differs from the empty optional that readSnapshot() returns for a file it refuses.
const Snapshot kUnknown = result(SessionStatus::unknown);

// The newest turn record decides. A completion reports a missing start unless the nearest older
// turn record is the start of the same turn: after started t1, complete t1, complete t2, the start
// of t2 is missing. Ending a turn drops its open input requests but not its asynchronous
// questions, so an idle turn can still need attention. A line that cannot be decoded is passed
// over whole, even when one part of it would be usable, and the search goes on to older lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, TailDecodingTest,
    ::testing::Values(
        TailCase{"empty", {}, kUnknown},
        TailCase{"no_turn_records", {assistantMessage(), shellCall("c0")}, kUnknown},
        TailCase{"running_turn",
                 {started("t1"), assistantMessage()},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"started_without_turn_id",
                 {startedWithoutTurn()},
                 result(SessionStatus::working, std::nullopt, "inProgress")},
        // Input requests.
        TailCase{
            "open_input_request",
            {started("t1"), inputRequest("call_9")},
            result(SessionStatus::needsAttention, "t1", "inProgress", {"rollout-call:call_9"})},
        TailCase{"answered_input_request",
                 {started("t1"), inputRequest("call_9"), callOutput("call_9")},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{
            "output_older_than_request_does_not_answer_it",
            {started("t1"), callOutput("call_9"), inputRequest("call_9")},
            result(SessionStatus::needsAttention, "t1", "inProgress", {"rollout-call:call_9"})},
        TailCase{"namespaced_request_is_not_counted",
                 {started("t1"), namespacedInputRequest("call_9")},
                 result(SessionStatus::working, "t1", "inProgress")},
        // Codex 0.177 asks through its "message_user" namespace.
        TailCase{"message_user_request_needs_attention",
                 {started("t1"), namespacedInputRequest("call_9", "message_user")},
                 result(SessionStatus::needsAttention, "t1", "inProgress",
                        {"rollout-call:call_9"})},
        TailCase{"answered_message_user_request_is_not_open",
                 {started("t1"), namespacedInputRequest("call_9", "message_user"),
                  callOutput("call_9")},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"other_tool_call_is_not_a_request",
                 {started("t1"), shellCall("call_1")},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"request_older_than_the_newest_start_is_not_counted",
                 {started("t0"), inputRequest("call_9"), started("t1")},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"finished_turn_drops_open_requests",
                 {started("t1"), inputRequest("call_9"), complete("t1")},
                 result(SessionStatus::idle, "t1", "completed")},
        // Finished turns.
        TailCase{"completed_with_its_start",
                 {started("t1"), assistantMessage(), complete("t1")},
                 result(SessionStatus::idle, "t1", "completed")},
        TailCase{"completed_with_empty_message",
                 {started("t1"), complete("t1", "")},
                 result(SessionStatus::idle, "t1")},
        TailCase{"completed_with_null_message",
                 {started("t1"), completeWithoutMessage("t1")},
                 result(SessionStatus::idle, "t1")},
        TailCase{"completed_without_turn_id",
                 {started("t1"), completeWithoutTurn()},
                 result(SessionStatus::idle)},
        TailCase{"completed_without_start_in_range",
                 {assistantMessage(), complete("t1")},
                 result(SessionStatus::idle, "t1", "completed", {}, true)},
        TailCase{"two_completions_without_a_start_between",
                 {started("t1"), complete("t1"), complete("t2")},
                 result(SessionStatus::idle, "t2", "completed", {}, true)},
        TailCase{"completion_after_another_turns_start",
                 {started("t1"), complete("t2")},
                 result(SessionStatus::idle, "t2", "completed", {}, true)},
        TailCase{"completion_after_an_abort",
                 {started("t1"), aborted("t1"), complete("t2")},
                 result(SessionStatus::idle, "t2", "completed", {}, true)},
        TailCase{"completion_after_a_start_without_turn_id",
                 {startedWithoutTurn(), complete("t2")},
                 result(SessionStatus::idle, "t2", "completed", {}, true)},
        // Interrupted turns.
        TailCase{"aborted",
                 {started("t1"), aborted("t1")},
                 result(SessionStatus::idle, "t1", "interrupted")},
        TailCase{"aborted_without_turn_id",
                 {started("t1"), abortedWithoutTurn()},
                 result(SessionStatus::idle, std::nullopt, "interrupted")},
        TailCase{"started_after_abort",
                 {aborted("t1"), started("t2")},
                 result(SessionStatus::working, "t2", "inProgress")},
        // Asynchronous questions.
        TailCase{
            "three_async_questions",
            {started("t1"), asyncQuestions("t1", "m1", 3)},
            result(SessionStatus::needsAttention, "t1", "inProgress", {"m1#0", "m1#1", "m1#2"})},
        TailCase{"newer_reply_answers_one",
                 {started("t1"), asyncQuestions("t1", "m1", 3), questionReply("m1", 1)},
                 result(SessionStatus::needsAttention, "t1", "inProgress", {"m1#0", "m1#2"})},
        TailCase{
            "older_reply_answers_nothing",
            {started("t1"), questionReply("m1", 1), asyncQuestions("t1", "m1", 3)},
            result(SessionStatus::needsAttention, "t1", "inProgress", {"m1#0", "m1#1", "m1#2"})},
        TailCase{"questions_of_another_turn",
                 {started("t2"), asyncQuestions("t1", "m1", 2)},
                 result(SessionStatus::working, "t2", "inProgress")},
        TailCase{"synchronous_delivery_asks_nothing",
                 {started("t1"), asyncQuestions("t1", "m1", 2, "sync")},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"no_questions_asks_nothing",
                 {started("t1"), asyncQuestions("t1", "m1", 0)},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{
            "questions_and_request_together",
            {started("t1"), asyncQuestions("t1", "m1", 1), inputRequest("c1")},
            result(SessionStatus::needsAttention, "t1", "inProgress", {"m1#0", "rollout-call:c1"})},
        TailCase{"finished_turn_with_unanswered_question",
                 {started("t1"), asyncQuestions("t1", "m1", 1), complete("t1")},
                 result(SessionStatus::needsAttention, "t1", "completed", {"m1#0"})},
        TailCase{"finished_turn_with_unanswered_question_no_message",
                 {started("t1"), asyncQuestions("t1", "m1", 1), complete("t1", "")},
                 result(SessionStatus::needsAttention, "t1", std::nullopt, {"m1#0"})},
        TailCase{
            "finished_turn_whose_question_was_answered",
            {started("t1"), asyncQuestions("t1", "m1", 1), complete("t1"), questionReply("m1", 0)},
            result(SessionStatus::idle, "t1", "completed")},
        TailCase{"finished_turn_with_question_but_start_out_of_range",
                 {asyncQuestions("t1", "m1", 2), complete("t1")},
                 result(SessionStatus::needsAttention, "t1", "completed", {"m1#0", "m1#1"}, true)},
        // Framing and undecodable lines.
        TailCase{"unterminated_last_line_is_ignored",
                 {started("t1"), complete("t1"), started("t2").substr(0, started("t2").size() - 1)},
                 result(SessionStatus::idle, "t1", "completed")},
        TailCase{"only_an_unterminated_line",
                 {started("t1").substr(0, started("t1").size() - 1)},
                 kUnknown},
        TailCase{"blank_lines",
                 {"\n", started("t1"), "\n", "\n"},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{
            "invalid_json_is_passed_over",
            {started("t1"), "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_complete\"\n"},
            result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"record_without_payload_is_passed_over",
                 {started("t1"), "{\"type\":\"event_msg\",\"task_complete\":1}\n"},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"payload_key_of_wrong_type_is_passed_over",
                 {started("t1"), line("event_msg", {{"type", "task_complete"}, {"turn_id", 7}})},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"payload_that_is_not_an_object_is_passed_over",
                 {started("t1"), "{\"type\":\"event_msg\",\"payload\":\"task_complete\"}\n"},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{"content_element_that_is_not_an_object_spoils_the_line",
                 {started("t1"), asyncQuestions("t1", "m1", 1),
                  line("response_item",
                       {{"type", "message"},
                        {"role", "user"},
                        {"content",
                         Json::array({"plain text",
                                      {{"type", "input_text"}, {"text", replyText("m1", 0)}}})}})},
                 result(SessionStatus::needsAttention, "t1", "inProgress", {"m1#0"})},
        TailCase{"item_without_id_spoils_the_line",
                 {started("t1"), line("event_msg", {{"type", "item_completed"},
                                                    {"turn_id", "t1"},
                                                    {"item",
                                                     {{"type", "AgentMessage"},
                                                      {"delivery", "async"},
                                                      {"questions", Json::array({1})}}}})},
                 result(SessionStatus::working, "t1", "inProgress")},
        TailCase{
            "question_elements_are_not_examined",
            {started("t1"), line("event_msg", {{"type", "item_completed"},
                                               {"turn_id", "t1"},
                                               {"item",
                                                {{"type", "AgentMessage"},
                                                 {"id", "m1"},
                                                 {"delivery", "async"},
                                                 {"questions", Json::array({1, "x", nullptr})}}}})},
            result(SessionStatus::needsAttention, "t1", "inProgress", {"m1#0", "m1#1", "m1#2"})},
        TailCase{"null_optional_keys_count_as_absent",
                 {line("event_msg", {{"type", "task_started"}, {"turn_id", nullptr}})},
                 result(SessionStatus::working, std::nullopt, "inProgress")},
        TailCase{
            "record_type_must_match",
            {started("t1"), line("response_item", {{"type", "task_complete"}, {"turn_id", "t1"}})},
            result(SessionStatus::working, "t1", "inProgress")}),
    [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

TEST(RolloutTailDecoderTest, AWindowCutFromALargerFileNeverReadsItsFirstLine) {
  const std::string bytes = started("t1") + assistantMessage();
  EXPECT_EQ(CodexRolloutObserver::snapshot(bytes, false),
            result(SessionStatus::working, "t1", "inProgress"));
  // The first line happens to be whole here, but a cut window gives no way to tell, so everything
  // up to the first newline is dropped. It held the only turn record, which leaves nothing to
  // report.
  EXPECT_EQ(CodexRolloutObserver::snapshot(bytes, true), kUnknown);
  // Cut anywhere inside the first line: still not examined.
  EXPECT_EQ(CodexRolloutObserver::snapshot(bytes.substr(5), true), kUnknown);
  // The line after the cut one is examined.
  EXPECT_EQ(CodexRolloutObserver::snapshot(assistantMessage() + started("t2"), true),
            result(SessionStatus::working, "t2", "inProgress"));
  // A completion whose start lies in the cut line is missing its start.
  EXPECT_EQ(CodexRolloutObserver::snapshot(started("t1") + complete("t1"), true),
            result(SessionStatus::idle, "t1", "completed", {}, true));
}

TEST(RolloutTailDecoderTest, AnEmptyViewWithoutStorageIsUnknown) {
  // A default view has no data pointer at all; nothing may be searched through it.
  EXPECT_EQ(CodexRolloutObserver::snapshot(std::string_view(), false), kUnknown);
  // With the cut flag set the search for the first newline comes into play as well, so both values
  // are tried.
  EXPECT_EQ(CodexRolloutObserver::snapshot(std::string_view(), true), kUnknown);
  // The filters are called directly too, since snapshot() could return before it reaches them.
  EXPECT_FALSE(CodexRolloutObserver::isRelevantLine(std::string_view()));
  EXPECT_FALSE(CodexRolloutObserver::isIgnorableLine(std::string_view()));
}

// ---- Line filters ----

std::string recordHead(const std::string& type, const std::string& payloadType) {
  return "{\"timestamp\":\"2025-05-07T17:24:21.123Z\",\"type\":\"" + type +
         "\",\"payload\":{\"type\":\"" + payloadType + "\"";
}

// Completes a head into valid JSON. The 5000 letters push the line past 4096 bytes, from where on
// its head is examined, and the inner text places a chosen word in the body.
std::string longLine(const std::string& head, const std::string& inner) {
  return head + ",\"text\":\"" + inner + std::string(5000, 'z') + "\"}}";
}

TEST(RolloutTailDecoderTest, IgnorableLines) {
  struct Case {
    std::string line;
    bool ignorable;
  };
  // Both types have to match: "reasoning" is ignorable under response_item but not under
  // event_msg. The payload type must also match to its closing quote, or "reasoning_summary" would
  // be skipped along with "reasoning". In the case with 180 zeros the text before them takes 14
  // bytes, so the record type begins after byte 194 and lies outside the examined part.
  const std::vector<Case> cases = {
      {recordHead("response_item", "reasoning"), true},
      {recordHead("response_item", "custom_tool_call"), true},
      {recordHead("response_item", "custom_tool_call_output"), true},
      {recordHead("response_item", "function_call"), false},
      {recordHead("response_item", "message"), false},
      {recordHead("response_item", "reasoning_summary"), false},
      {recordHead("event_msg", "reasoning"), false},
      {"{\"timestamp\":\"2025\",\"type\":\"compacted\",\"payload\":{\"message\":\"\"}}", true},
      {"{\"timestamp\":\"2025\",\"type\":\"world_state\",\"payload\":{\"x\":1}}", true},
      {"{\"timestamp\":\"2025\",\"type\":\"turn_context\",\"payload\":{}}", false},
      // Another key order or spacing is not recognised.
      {"{\"type\":\"compacted\",\"timestamp\":\"2025\",\"payload\":{}}", false},
      {"{\"timestamp\": \"2025\",\"type\":\"compacted\",\"payload\":{}}", false},
      // Only the first 192 bytes count.
      {"{\"timestamp\":\"" + std::string(180, '0') + "\",\"type\":\"compacted\",\"payload\":{}}",
       false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodexRolloutObserver::isIgnorableLine(c.line), c.ignorable) << c.line;
  }
}

TEST(RolloutTailDecoderTest, RelevantLines) {
  const std::string reasoningHead = recordHead("response_item", "reasoning");
  // The word "task_started" stands in the text of the record only. A short line passes on that
  // alone, as the filter may let too much through but must not hold back a real turn record.
  const std::string shortReasoning = reasoningHead + ",\"text\":\"task_started\"}}";
  const std::string longReasoning = longLine(reasoningHead, "task_started");
  // Just as long as the reasoning line, but with a head that is not ignorable, so the word in its
  // body still counts.
  const std::string longMessage = longLine(recordHead("response_item", "message"), "task_started");
  // Guards the premise of the checks below: a shorter line would skip the head test and prove
  // nothing.
  ASSERT_GE(longReasoning.size(), 4096u);

  EXPECT_TRUE(CodexRolloutObserver::isRelevantLine(shortReasoning));
  EXPECT_FALSE(CodexRolloutObserver::isRelevantLine(longReasoning));
  EXPECT_TRUE(CodexRolloutObserver::isRelevantLine(longMessage));
  // A line just under 4096 bytes is never given the head test.
  std::string justShort = longReasoning.substr(0, 4000) + "\"}}";
  EXPECT_TRUE(CodexRolloutObserver::isRelevantLine(justShort));

  // The surrounding letters show that the text is found anywhere in the line, not just at its
  // start.
  for (const char* marker : {"function_call", "task_started", "task_complete", "turn_aborted",
                             "\"questions\"", "<send_user_message_question_reply>"}) {
    EXPECT_TRUE(CodexRolloutObserver::isRelevantLine(std::string("xx") + marker + "yy")) << marker;
  }
  // The quotes belong to the text searched for, so that the plain word in a message does not make
  // the line relevant.
  EXPECT_FALSE(CodexRolloutObserver::isRelevantLine("questions"));
  EXPECT_FALSE(CodexRolloutObserver::isRelevantLine(assistantMessage()));
  EXPECT_FALSE(CodexRolloutObserver::isRelevantLine(""));
}

TEST(RolloutTailDecoderTest, LongIgnorableRecordsArePassedOverEvenWhenTheyMentionATurn) {
  // Its head says reasoning, but with repeated keys the record would decode as a running turn if
  // it were read at all.
  const std::string longReasoning =
      recordHead("response_item", "reasoning") + ",\"text\":\"" + std::string(5000, 'z') +
      "\"},\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\",\"turn_id\":\"t9\"}}\n";
  ASSERT_GE(longReasoning.size(), 4096u);
  // The record must be valid JSON; otherwise it would be passed over as broken, and the test would
  // pass without the head test.
  ASSERT_TRUE(parseJsonValue(longReasoning));
  const std::string bytes = started("t1") + complete("t1") + longReasoning;
  EXPECT_EQ(CodexRolloutObserver::snapshot(bytes, false),
            result(SessionStatus::idle, "t1", "completed"));
  // The same record in a shorter line is decoded.
  const std::string shortLine = recordHead("response_item", "reasoning") +
                                ",\"text\":\"\"},\"type\":\"event_msg\",\"payload\":{\"type\":"
                                "\"task_started\",\"turn_id\":\"t9\"}}\n";
  // This shows that the content would change the answer: once the record is decoded, its later
  // keys win and t9 is the running turn. Only the length kept the record above from being read.
  EXPECT_EQ(CodexRolloutObserver::snapshot(started("t1") + complete("t1") + shortLine, false),
            result(SessionStatus::working, "t9", "inProgress"));
}

// ---- Reading files ----

class RolloutFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given, since the tests depend on exact sizes. The stream is a
  // temporary that is closed at the end of its statement, so the file is complete when the path is
  // returned.
  std::string write(const std::string& name, const std::string& contents) {
    const auto path = directory_ / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  // The device and inode number name the file itself, not its path. stat() follows symbolic links,
  // so a link gives the identity of its target.
  static std::pair<std::uint64_t, std::uint64_t> identity(const std::string& path) {
    struct stat status {};
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function with
    // a result. If stat() fails, the zeroed structure gives the pair 0, 0.
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return {status.st_dev, status.st_ino};
  }

  // Takes the identity just before reading, so the check always matches here. The tests about
  // refusals call readSnapshot() themselves with an identity of their choice.
  static std::optional<Snapshot> read(const std::string& path) {
    const auto [device, inode] = identity(path);
    return CodexRolloutObserver::readSnapshot(path, device, inode);
  }

  // Lines without any marker, `bytes` long in all (each line ends with a newline).
  static std::string filler(std::size_t bytes) {
    const std::string one = assistantMessage(900);
    std::string out;
    out.reserve(bytes + one.size());
    while (out.size() + one.size() <= bytes) out += one;
    // The rest is shorter than one record and becomes a line of spaces that includes its newline.
    // A rest of one byte becomes a bare newline, so the total is exact in every case.
    if (out.size() < bytes) out += std::string(bytes - out.size() - 1, ' ') + "\n";
    return out;
  }

  TemporaryDirectory directory_;
};

TEST_F(RolloutFileTest, ASmallFileIsReadFromItsFirstByte) {
  const auto path = write("small.jsonl", started("t1") + filler(4000));
  // The file is smaller than the first window, so nothing is cut and the start in the first line
  // counts.
  EXPECT_EQ(read(path), result(SessionStatus::working, "t1", "inProgress"));
}

TEST_F(RolloutFileTest, AnEmptyFileIsUnknown) {
  // An empty file can be read, so the result is an unknown snapshot and not an empty optional.
  EXPECT_EQ(read(write("empty.jsonl", "")), kUnknown);
}

TEST_F(RolloutFileTest, ALastLineWithoutNewlineIsNotRead) {
  const std::string last = started("t2");
  const auto path =
      write("open.jsonl", started("t1") + complete("t1") + last.substr(0, last.size() - 1));
  // Codex may still be writing the last line. Until its newline arrives the turn before it stays
  // the latest, so t2 is not reported yet.
  EXPECT_EQ(read(path), result(SessionStatus::idle, "t1", "completed"));
}

TEST_F(RolloutFileTest, ATurnStartedBeforeTheFirstWindowIsFoundInTheSecond) {
  // The start lies 1 MiB before the end: outside 512 KiB, inside 8 MiB.
  const auto path =
      write("long.jsonl", filler(2 << 20) + started("t1") + filler(1 << 20) + complete("t1"));
  // The first window sees the completion alone and would report a missing start; the second covers
  // the whole file of a little over 3 MiB and clears that up.
  EXPECT_EQ(read(path), result(SessionStatus::idle, "t1", "completed"));
}

TEST_F(RolloutFileTest, ATurnStartedBeforeBothWindowsKeepsItsStartMissing) {
  const auto path = write("huge.jsonl", started("t1") + asyncQuestions("t1", "m1", 1) +
                                            filler(9 << 20) + complete("t1"));
  // 9 MiB of filler put the start and the question beyond the larger window too. The open question
  // is therefore not reported, and the last value, true, is the only sign that the range was too
  // short to be sure.
  EXPECT_EQ(read(path), result(SessionStatus::idle, "t1", "completed", {}, true));
}

TEST_F(RolloutFileTest, AWindowWithoutAnyTurnRecordTriesTheLargerWindow) {
  const auto path = write("quiet.jsonl", started("t1") + filler(3 << 20));
  EXPECT_EQ(read(path), result(SessionStatus::working, "t1", "inProgress"));
  const auto silent = write("silent.jsonl", filler(3 << 20));
  // The larger window covers this whole file, and it still has no turn record, so trying again
  // ends with unknown.
  EXPECT_EQ(read(silent), kUnknown);
}

TEST_F(RolloutFileTest, OneByteOverTheFirstWindowCutsTheFirstLine) {
  // 512 KiB + 1 bytes whose first line is the only turn record: the first window cuts it, the
  // second reads the whole file from its first byte.
  const std::string first = started("t1");
  // The size of the first record is subtracted so that the file has exactly the intended length
  // whatever the helper writes.
  const auto path = write("edge.jsonl", first + filler((512 << 10) + 1 - first.size()));
  // Checks the arithmetic of the test itself: a byte less and the first window would not cut
  // anything.
  ASSERT_EQ(std::filesystem::file_size(path), (512u << 10) + 1);
  EXPECT_EQ(read(path), result(SessionStatus::working, "t1", "inProgress"));

  // Exactly 512 KiB: one window from the first byte.
  const auto exact = write("exact.jsonl", first + filler((512 << 10) - first.size()));
  ASSERT_EQ(std::filesystem::file_size(exact), 512u << 10);
  // readTail() is called directly with the first limit. Through readSnapshot() a wrongly cut first
  // line would go unnoticed, because the larger window would find the start after all.
  const int fd = ::open(exact.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  EXPECT_EQ(CodexRolloutObserver::readTail(fd, status, CodexRolloutObserver::kFirstTailLimit),
            result(SessionStatus::working, "t1", "inProgress"));
  ::close(fd);
}

TEST_F(RolloutFileTest, OnlyTheExpectedRegularFileOfTheUserIsRead) {
  const auto path = write("real.jsonl", started("t1"));
  const auto [device, inode] = identity(path);
  // The unchanged identity has to work first, or the refusals below could have any cause.
  EXPECT_TRUE(CodexRolloutObserver::readSnapshot(path, device, inode));
  // A number that is off by one is enough: device and inode are each compared, and a mismatch in
  // either gives an empty optional.
  EXPECT_FALSE(CodexRolloutObserver::readSnapshot(path, device, inode + 1));
  EXPECT_FALSE(CodexRolloutObserver::readSnapshot(path, device + 1, inode));
  EXPECT_FALSE(
      CodexRolloutObserver::readSnapshot((directory_ / "missing.jsonl").string(), device, inode));

  // A symbolic link to the very file is refused.
  const auto link = directory_ / "link.jsonl";
  std::filesystem::create_symlink(path, link);
  // The identity passed is that of the target and would match if the link were followed, so the
  // refusal is due to the link itself.
  EXPECT_FALSE(CodexRolloutObserver::readSnapshot(link.string(), device, inode));

  // A directory is not a regular file.
  const auto folder = directory_ / "folder.jsonl";
  std::filesystem::create_directory(folder);
  const auto [folderDevice, folderInode] = identity(folder.string());
  // The directory's own identity is passed, so a mismatch cannot be what refuses it.
  EXPECT_FALSE(CodexRolloutObserver::readSnapshot(folder.string(), folderDevice, folderInode));
}

TEST_F(RolloutFileTest, AFileOfAnotherUserIsNotRead) {
  const auto foreign = write("foreign.jsonl", started("t1"));
  // The group value -1 leaves the group as it is. Only the owner changes, to some user ID other
  // than that of the test.
  if (::chown(foreign.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "giving a file away needs root";
  }
  // Taken after the change of owner, and stat() needs no right to read the file, so the identity
  // matches and the owner remains the only reason to refuse.
  const auto [device, inode] = identity(foreign);
  EXPECT_FALSE(CodexRolloutObserver::readSnapshot(foreign, device, inode));
}

TEST_F(RolloutFileTest, AFileReplacedAfterItWasFoundIsNotRead) {
  const auto path = write("swap.jsonl", started("t1"));
  const auto [device, inode] = identity(path);
  // Both files exist at the same time, so the new one is sure to have another inode. Deleting the
  // first and writing it anew could reuse the number and make the test pass or fail by chance.
  const auto replacement = write("next.jsonl", started("t2"));
  std::filesystem::rename(replacement, path);
  // The path is valid and holds a readable record, but the file behind it is no longer the one
  // that was found. The result must be empty and not the state of t2.
  EXPECT_FALSE(CodexRolloutObserver::readSnapshot(path, device, inode));
}

}  // namespace
}  // namespace qm
