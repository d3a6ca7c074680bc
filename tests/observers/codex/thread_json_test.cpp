/*
 * Checks how Codex thread JSON is read and cut down. Small builders at the top make question item
 * IDs, replies and reply markup as text, and later ones make whole items and turns. The tests feed
 * these to the functions under test and compare exact results. Parsing of item IDs and markup
 * comes first, then the reduction that drops free text, then the patch paths that may touch the
 * reduced form, and last the set of questions still waiting for a reply. That set depends on both
 * earlier steps, so the closing test runs it on a thread before and after reduction.
 */
#include "observers/codex/thread_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ids = std::set<std::string>;

// The markup is this tag, a JSON array and the closing tag with nothing between them. The tests
// build both good and broken forms from these two constants.
const std::string openTag = "<send_user_message_question_reply>";
const std::string closeTag = "</send_user_message_question_reply>";

// The question item id Codex writes for question `index` of agent message `item`.
std::string itemID(const std::string& item, const Json& index) {
  // The result is JSON text, not a JSON value: item m1 and index 1 give
  // ["request_user_input_async","m1",1] as one string, which is escaped again when a reply holding
  // it is dumped. The index is a Json so that tests can also pass bad ones such as 0.5.
  return Json::array({"request_user_input_async", item, index}).dump();
}

std::string replyMarkup(const Json& replies) { return openTag + replies.dump() + closeTag; }

// The answer key is always written, even for nullptr, where it holds JSON null. A reply with no
// answer key at all has to be built by hand.
Json reply(const std::string& item, const Json& index, const Json& answer) {
  return {{"questionItemId", itemID(item, index)}, {"answer", answer}};
}

// --- Question-reply markup ---

struct ReplyCase {
  const char* name;
  // Kept as Json so that one table can hold text, null, numbers, Booleans and containers.
  Json answer;
  Ids replied;
  Ids answered;
};

class QuestionReplyAnswers : public ::testing::TestWithParam<ReplyCase> {};

// Line breaks, blanks and a tab surround the markup here, so whitespace at either end must not
// stop it from being recognized. The question ID is the item and the index joined by #, so
// reply("m1", 1, ...) becomes m1#1.
TEST_P(QuestionReplyAnswers, ReplyNamesTheQuestionAndAnswersOnlyWithARealAnswer) {
  const ReplyCase& c = GetParam();
  const std::string text = "\n" + replyMarkup(Json::array({reply("m1", 1, c.answer)})) + " \t\n";
  EXPECT_EQ(repliedQuestionIDs(text), c.replied);
  EXPECT_EQ(answeredQuestionIDs(text), c.answered);
}

// Each row counts as replied; only null and the empty string leave the question unanswered. Zero,
// false, an empty array and an empty object are real answers, so a plain truthiness test would get
// these rows wrong. The lambda turns the name field into the test name, which must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, QuestionReplyAnswers,
    ::testing::Values(ReplyCase{"text", "Blue", {"m1#1"}, {"m1#1"}},
                      ReplyCase{"null", nullptr, {"m1#1"}, {}},
                      ReplyCase{"emptyText", "", {"m1#1"}, {}},
                      ReplyCase{"emptyArray", Json::array(), {"m1#1"}, {"m1#1"}},
                      ReplyCase{"number", 0, {"m1#1"}, {"m1#1"}},
                      ReplyCase{"falseValue", false, {"m1#1"}, {"m1#1"}},
                      ReplyCase{"object", Json::object(), {"m1#1"}, {"m1#1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shares its suite name with the fixture above without a clash, because GoogleTest lists the
// parameterized runs under the prefix Answers/. A missing key must act like a null answer:
// replied, but not answered.
TEST(QuestionReplyAnswers, AReplyWithoutAnswerKeyIsNotAnswered) {
  const std::string text = replyMarkup(Json::array({{{"questionItemId", itemID("m1", 0)}}}));
  EXPECT_EQ(repliedQuestionIDs(text), Ids{"m1#0"});
  EXPECT_THAT(answeredQuestionIDs(text), IsEmpty());
}

// Takes one reply object instead of the whole text. A null answer, an item ID that is a number and
// a value that is no object each give nullopt, not an exception.
TEST(QuestionReplyAnswers, AnsweredQuestionIDOfOneReplyObject) {
  EXPECT_EQ(answeredQuestionID(reply("m2", 3, "yes")), "m2#3");
  EXPECT_EQ(answeredQuestionID(reply("m2", 3, nullptr)), std::nullopt);
  EXPECT_EQ(answeredQuestionID(Json{{"questionItemId", 5}, {"answer", "yes"}}), std::nullopt);
  EXPECT_EQ(answeredQuestionID(Json::array()), std::nullopt);
}

TEST(QuestionReplyPayload, ReadsTheReplyObjectsInOrder) {
  // The middle object has no item ID. The payload still returns all three objects, while
  // questionItemIDs skips that one and keeps the order of the other two.
  const Json replies = Json::array({reply("a", 0, "x"), {{"note", 1}}, reply("b", 2, nullptr)});
  EXPECT_EQ(questionReplyPayload(replyMarkup(replies)), replies.get<std::vector<Json>>());
  EXPECT_THAT(questionItemIDs(replyMarkup(replies)), ElementsAre(itemID("a", 0), itemID("b", 2)));
}

TEST(QuestionReplyPayload, AnythingButMarkupAroundAnArrayOfObjectsIsEmpty) {
  const std::string body = Json::array({reply("m1", 0, "x")}).dump();
  // The last two entries are spelled out as std::string because the loop deduces one element type
  // from the braced list, and a bare literal would not match the others.
  for (const std::string& text : {
           openTag + body,                                          // no closing tag
           body + closeTag,                                         // no opening tag
           openTag + R"({"questionItemId":"x"})" + closeTag,        // an object, not an array
           openTag + R"([{"questionItemId":"x"}, 3])" + closeTag,   // an element that is no object
           openTag + "[{" + closeTag,                               // broken JSON
           openTag + closeTag,                                      // nothing between the tags
           "Please " + openTag + body + closeTag,                   // text before the markup
           std::string("plain message"),
           std::string(),
       }) {
    // One element that is no object empties the whole payload, even beside a good one. The text is
    // streamed so that a failure shows which input caused it.
    EXPECT_THAT(questionReplyPayload(text), IsEmpty()) << text;
    EXPECT_THAT(repliedQuestionIDs(text), IsEmpty()) << text;
  }
  // An empty array is well formed, yet its result looks the same as that of malformed markup, so
  // callers can't tell the two apart by the payload.
  EXPECT_THAT(questionReplyPayload(openTag + "[]" + closeTag), IsEmpty());
}

TEST(QuestionReplyPayload, DeeplyNestedAnswersAreRefusedWithoutHarm) {
  // Builds 100000 nested arrays. The call must come back with an empty result, so parsing may not
  // use up the stack on such depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THAT(questionReplyPayload(openTag + deep + closeTag), IsEmpty());
}

struct ItemIDCase {
  const char* name;
  std::string itemID;
  // nullopt means the text must be refused.
  std::optional<std::string> questionID;
};

class QuestionIDFromItemID : public ::testing::TestWithParam<ItemIDCase> {};

TEST_P(QuestionIDFromItemID, ParsesOnlyTheThreeElementForm) {
  EXPECT_EQ(questionID(GetParam().itemID), GetParam().questionID);
}

// The index must be a number with an integral value: 2.0 is accepted and written as m7#2, while
// 1.5, the text "1" and true are refused. The marker has to be the first of exactly three
// elements. The finished form m7#1 is an output and is not accepted as input.
INSTANTIATE_TEST_SUITE_P(
    Forms, QuestionIDFromItemID,
    ::testing::Values(
        ItemIDCase{"integer", R"(["request_user_input_async","m7",1])", "m7#1"},
        ItemIDCase{"integralDouble", R"(["request_user_input_async","m7",2.0])", "m7#2"},
        ItemIDCase{"fraction", R"(["request_user_input_async","m7",1.5])", std::nullopt},
        ItemIDCase{"indexAsText", R"(["request_user_input_async","m7","1"])", std::nullopt},
        ItemIDCase{"indexBoolean", R"(["request_user_input_async","m7",true])", std::nullopt},
        ItemIDCase{"itemNotText", R"(["request_user_input_async",7,1])", std::nullopt},
        ItemIDCase{"fourElements", R"(["request_user_input_async","m7",1,2])", std::nullopt},
        ItemIDCase{"twoElements", R"(["request_user_input_async","m7"])", std::nullopt},
        ItemIDCase{"markerElsewhere", R"(["m7","request_user_input_async",1])", std::nullopt},
        ItemIDCase{"otherMarker", R"(["request_user_input","m7",1])", std::nullopt},
        ItemIDCase{"object", R"({"id":"m7"})", std::nullopt},
        ItemIDCase{"broken", R"(["request_user_input_async","m7",)", std::nullopt},
        ItemIDCase{"plainText", "m7#1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuestionReply, MalformedReplyObjectsAreLeftOutOfTheSets) {
  // All four elements are objects, so the payload as a whole is valid and each reply is judged
  // alone. The three bad ones have an ID that is not JSON, a fractional index and no ID; they drop
  // out without taking ok#0 with them.
  const Json replies = Json::array({
      reply("ok", 0, "a"),
      {{"questionItemId", "not json"}, {"answer", "a"}},
      {{"questionItemId", itemID("frac", 0.5)}, {"answer", "a"}},
      {{"answer", "a"}},
  });
  EXPECT_EQ(repliedQuestionIDs(replyMarkup(replies)), Ids{"ok#0"});
  EXPECT_EQ(answeredQuestionIDs(replyMarkup(replies)), Ids{"ok#0"});
}

TEST(RedactedQuestionReply, NamesOnlyTheItemIDsAndReadsBack) {
  // No IDs give an empty string, not tags around an empty array.
  EXPECT_EQ(redactedQuestionReply({}), "");

  const std::string one = redactedQuestionReply({itemID("m1", 1)});
  ASSERT_TRUE(one.starts_with(openTag));
  ASSERT_TRUE(one.ends_with(closeTag));
  // Cuts off both tags by their lengths so that the body can be compared as JSON, whatever its key
  // order or spacing.
  const Json body =
      Json::parse(one.substr(openTag.size(), one.size() - openTag.size() - closeTag.size()));
  EXPECT_EQ(body, Json::array({{{"questionItemId", itemID("m1", 1)}}}));

  // The middle ID is not in the three-element form and holds quotes and a non-ASCII character. It
  // must come back unchanged, which shows that IDs are escaped properly and are not checked when
  // written or read here.
  const std::vector<std::string> ids = {itemID("a", 0), "free \"text\" ✓", itemID("b", 3)};
  EXPECT_EQ(questionItemIDs(redactedQuestionReply(ids)), ids);
}

// --- Reduction ---

TEST(SanitizedPart, KeepsTheTypeAndEmptiesOrdinaryText) {
  // The result has exactly the keys type and text. Unknown keys go, and a type that is missing or
  // no string becomes an empty string, so later code finds both keys present as strings.
  EXPECT_EQ(sanitizedPart({{"type", "text"}, {"text", "secret plans"}, {"extra", 1}}),
            (Json{{"type", "text"}, {"text", ""}}));
  EXPECT_EQ(sanitizedPart({{"type", 4}, {"text", 4}}), (Json{{"type", ""}, {"text", ""}}));
  EXPECT_EQ(sanitizedPart(Json::object()), (Json{{"type", ""}, {"text", ""}}));
}

TEST(SanitizedPart, AQuestionReplyKeepsOnlyTheItemIDs) {
  const Json part = {{"type", "input_text"},
                     {"text", replyMarkup(Json::array({reply("m1", 0, "my secret answer")}))}};
  const Json reduced = sanitizedPart(part);
  // The text of a reply is rebuilt from its item IDs instead of being emptied, since the replied
  // set is worked out from it later. The answer must be gone.
  EXPECT_EQ(reduced["text"], redactedQuestionReply({itemID("m1", 0)}));
  EXPECT_EQ(reduced["text"].get<std::string>().find("secret"), std::string::npos);
  EXPECT_EQ(repliedQuestionIDs(reduced["text"].get<std::string>()), Ids{"m1#0"});
  // Reducing twice must equal reducing once, so a part that is already reduced can go through
  // again without losing its IDs.
  EXPECT_EQ(sanitizedPart(reduced), reduced);
}

TEST(SanitizedItem, KeepsIdentifiersCountsAndParts) {
  // Status 3 keeps its value although it is no string. The three questions become three empty
  // objects, because their number and positions are what question IDs are built from. The input
  // list has an element that is no object and is absent from the expected result, while content,
  // with one proper part, stays.
  const Json item = {{"id", "i1"},
                     {"type", "agentMessage"},
                     {"delivery", "async"},
                     {"status", 3},
                     {"text", "hello"},
                     {"questions", Json::array({{{"q", "a?"}}, "b?", 3})},
                     {"content", Json::array({{{"type", "text"}, {"text", "hi"}}})},
                     {"input", Json::array({{{"type", "text"}}, "not a part"})}};
  EXPECT_EQ(sanitizedItem(item),
            (Json{{"id", "i1"},
                  {"type", "agentMessage"},
                  {"delivery", "async"},
                  {"status", 3},
                  {"questions", Json::array({Json::object(), Json::object(), Json::object()})},
                  {"content", Json::array({{{"type", "text"}, {"text", ""}}})}}));
  EXPECT_EQ(sanitizedItem("text"), Json::object());
  // Lists of the wrong type are dropped, not replaced by empty ones.
  EXPECT_EQ(sanitizedItem({{"questions", "three"}, {"content", "text"}}), Json::object());
}

TEST(SanitizedTurn, AlwaysHasItems) {
  // Identifiers, status and start time pass through with their JSON types, so the id stays the
  // number 9. The summary goes, and items is added as an empty array although the input has none.
  EXPECT_EQ(sanitizedTurn({{"turnId", "t1"},
                           {"id", 9},
                           {"status", "completed"},
                           {"turnStartedAtMs", 1712345678901},
                           {"summary", "long text"}}),
            (Json{{"turnId", "t1"},
                  {"id", 9},
                  {"status", "completed"},
                  {"turnStartedAtMs", 1712345678901},
                  {"items", Json::array()}}));
  EXPECT_EQ(sanitizedTurn(5), (Json{{"items", Json::array()}}));
  EXPECT_EQ(sanitizedTurn({{"items", "x"}}), (Json{{"items", Json::array()}}));
  // An item that is no object becomes an empty object instead of being removed, so the items after
  // it keep their indices.
  EXPECT_EQ(sanitizedTurn({{"items", Json::array({1, Json{{"id", "a"}, {"x", 1}}})}}),
            (Json{{"items", Json::array({Json::object(), Json{{"id", "a"}}})}}));
}

TEST(SanitizedTurnContainer, TurnsBecomeAnArrayOfReducedTurns) {
  // The stray 3 becomes a turn with empty items, which keeps the array's length and positions.
  EXPECT_EQ(sanitizedTurnContainer("turns", Json::array({{{"id", "t"}}, 3})),
            Json::array({{{"id", "t"}, {"items", Json::array()}}, {{"items", Json::array()}}}));
  EXPECT_EQ(sanitizedTurnContainer("turns", Json::object()), Json::array());
}

TEST(SanitizedTurnContainer, TurnHistoryKeepsOnlyTheEntities) {
  // The smallest reduced history. Input that is empty, of the wrong type or mistyped inside must
  // still give this full nesting, so the path down to entitiesByKey exists.
  const Json empty = {{"history", {{"entitiesByKey", Json::object()}}}};
  EXPECT_EQ(sanitizedTurnContainer("turnHistory", Json::object()), empty);
  EXPECT_EQ(sanitizedTurnContainer("turnHistory", 7), empty);
  const Json mistyped = {{"history", {{"entitiesByKey", 1}}}};
  EXPECT_EQ(sanitizedTurnContainer("turnHistory", mistyped), empty);
  // The cursor and the order list go, while the keys k1 and k2 stay. The value 1 under k2 is
  // reduced to a turn with empty items, like any turn of the wrong type.
  const Json history = Json::parse(R"({
    "cursor": "abc",
    "history": {"order": [], "entitiesByKey": {"k1": {"id": "t", "text": "x"}, "k2": 1}}
  })");
  EXPECT_EQ(sanitizedTurnContainer("turnHistory", history), Json::parse(R"({
    "history": {"entitiesByKey": {"k1": {"id": "t", "items": []}, "k2": {"items": []}}}
  })"));
}

// --- Patch paths ---

struct PathCase {
  Json path;
  bool allowed;
};

class AllowedTurnPatchPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(AllowedTurnPatchPath, AcceptsOnlyPathsIntoTheKeptForm) {
  // The path is streamed on failure because the rows have no names of their own.
  EXPECT_EQ(isAllowedTurnPatchPath(GetParam().path), GetParam().allowed) << GetParam().path;
}

const Json entity = Json::array({"turnHistory", "history", "entitiesByKey", "k"});

// Appends to a copy, so the shared prefix stays as it is. The arguments "items" and 0 give the
// six-element path turnHistory, history, entitiesByKey, k, items, 0.
Json underEntity(std::initializer_list<Json> rest) {
  Json path = entity;
  for (const Json& c : rest) path.push_back(c);
  return path;
}

// A path is allowed if it ends on something the reduced form keeps. Fields such as status or
// delivery are leaves, so a further step is refused. Questions may be addressed up to the single
// element but not inside it; content and input go one step deeper, to type and text. Note the
// braces: "turns" alone is a JSON string and is refused, while {"turns"} is an array of one step.
INSTANTIATE_TEST_SUITE_P(
    Paths, AllowedTurnPatchPath,
    ::testing::Values(
        PathCase{Json::array(), false},
        PathCase{"turns", false},
        PathCase{{"requests", 0}, false},
        PathCase{{0, "turns"}, false},
        PathCase{{"turns"}, true},
        PathCase{{"turns", 0}, true},
        PathCase{{"turns", "anything"}, true},
        PathCase{{"turns", 0, "status"}, true},
        PathCase{{"turns", 0, "turnId"}, true},
        PathCase{{"turns", 0, "status", 1}, false},
        PathCase{{"turns", 0, "summary"}, false},
        PathCase{{"turns", 0, 1}, false},
        PathCase{{"turns", 0, "items"}, true},
        PathCase{{"turns", 0, "items", 2}, true},
        PathCase{{"turns", 0, "items", 2, "delivery"}, true},
        PathCase{{"turns", 0, "items", 2, "delivery", 0}, false},
        PathCase{{"turns", 0, "items", 2, "text"}, false},
        PathCase{{"turns", 0, "items", 2, 0}, false},
        PathCase{{"turns", 0, "items", 2, "questions"}, true},
        PathCase{{"turns", 0, "items", 2, "questions", 0}, true},
        PathCase{{"turns", 0, "items", 2, "questions", 0, "text"}, false},
        PathCase{{"turns", 0, "items", 2, "content"}, true},
        PathCase{{"turns", 0, "items", 2, "content", 0}, true},
        PathCase{{"turns", 0, "items", 2, "content", 0, "text"}, true},
        PathCase{{"turns", 0, "items", 2, "input", 0, "type"}, true},
        PathCase{{"turns", 0, "items", 2, "content", 0, "annotations"}, false},
        PathCase{{"turns", 0, "items", 2, "content", 0, 0}, false},
        PathCase{{"turns", 0, "items", 2, "content", 0, "text", 0}, false},
        PathCase{{"turnHistory"}, true},
        PathCase{{"turnHistory", "history"}, true},
        PathCase{{"turnHistory", "order"}, false},
        PathCase{{"turnHistory", 0}, false},
        PathCase{{"turnHistory", "history", "entitiesByKey"}, true},
        PathCase{{"turnHistory", "history", "order"}, false},
        PathCase{{"turnHistory", "history", "entitiesByKey", "k"}, true},
        PathCase{{"turnHistory", "history", "entitiesByKey", 3}, true},
        PathCase{underEntity({"turnStartedAtMs"}), true},
        PathCase{underEntity({"turnStartedAtMs", "x"}), false},
        PathCase{underEntity({"items", 0, "content", 1, "text"}), true},
        PathCase{underEntity({"items", 0, "questions", 1}), true},
        PathCase{underEntity({"items", 0, "summary"}), false}));

// --- Pending asynchronous questions ---

Json asyncAsk(const std::string& id, int questions) {
  // Round brackets matter in the questions value: they select the constructor that repeats an
  // empty object the given number of times. Braces would make a two-element array of the count and
  // the object. With 3 questions the IDs run from m1#0 to m1#2.
  return {{"id", id},
          {"type", "agentMessage"},
          {"delivery", "async"},
          {"questions", Json(static_cast<std::size_t>(questions), Json::object())}};
}

// A null status leaves the key out altogether. The last parameter chooses which list of the item
// carries the markup, content or input.
Json userReply(const std::string& type, const Json& replies, const Json& status = nullptr,
               const char* partList = "content") {
  Json item = {{"type", type},
               {partList, Json::array({{{"type", "text"}, {"text", replyMarkup(replies)}}})}};
  if (!status.is_null()) item["status"] = status;
  return item;
}

// The defaults describe a running turn, so tests name a start time or status only where it decides
// the result.
Json turnWith(Json items, const Json& startedAt = 1, const Json& status = "inProgress") {
  return {{"id", "t"}, {"status", status}, {"turnStartedAtMs", startedAt}, {"items", std::move(items)}};
}

TEST(PendingAsyncQuestionIDs, UnrepliedQuestionsOfTheLatestTurn) {
  const Json thread = {{"turns", Json::array({turnWith(Json::array(
                                     {asyncAsk("m1", 3), userReply("userMessage",
                                                                   Json::array({reply("m1", 1, nullptr)}))}))})}};
  // A reply without an answer still replies.
  EXPECT_EQ(pendingAsyncQuestionIDs(thread), (Ids{"m1#0", "m1#2"}));
}

TEST(PendingAsyncQuestionIDs, RepliesComeFromUserAndAcceptedSteeringMessages) {
  // One question is open in each case, so the pending set is empty if the reply counts and holds
  // m1#0 if it doesn't. A steering message counts with the status accepted, but not with pending
  // or with no status. The last case has a number as its text and must be passed over without an
  // exception.
  const Json replies = Json::array({reply("m1", 0, "x")});
  struct Case {
    Json reply;
    Ids pending;
  } cases[] = {
      {userReply("userMessage", replies), {}},
      {userReply("userMessage", replies, nullptr, "input"), {}},
      {userReply("steeringUserMessage", replies, "accepted"), {}},
      {userReply("steeringUserMessage", replies, "pending"), {"m1#0"}},
      {userReply("steeringUserMessage", replies), {"m1#0"}},
      {userReply("agentMessage", replies), {"m1#0"}},
      {Json{{"type", "userMessage"}, {"content", Json::array({{{"text", 5}}})}}, {"m1#0"}},
  };
  for (const Case& c : cases) {
    const Json thread = {{"turns", Json::array({turnWith(Json::array({asyncAsk("m1", 1), c.reply}))})}};
    EXPECT_EQ(pendingAsyncQuestionIDs(thread), c.pending) << c.reply;
  }
}

TEST(PendingAsyncQuestionIDs, OnlyAsyncAgentMessagesWithAnIDAsk) {
  // Each of the first four items breaks one condition: no id, a delivery other than async,
  // questions that are no array, and a type that is no string. They are skipped one by one, so m5
  // in the same turn is still found.
  Json noID = asyncAsk("m1", 2);
  noID.erase("id");
  Json notAsync = asyncAsk("m2", 2);
  notAsync["delivery"] = "sync";
  Json questionsNotArray = asyncAsk("m3", 0);
  questionsNotArray["questions"] = 2;
  Json untyped = asyncAsk("m4", 1);
  untyped["type"] = 1;
  const Json thread = {{"turns", Json::array({turnWith(Json::array(
                                     {noID, notAsync, questionsNotArray, untyped, asyncAsk("m5", 1)}))})}};
  EXPECT_EQ(pendingAsyncQuestionIDs(thread), Ids{"m5#0"});
}

TEST(PendingAsyncQuestionIDs, AnEndedLatestTurnHidesItsQuestions) {
  for (const char* status : {"interrupted", "failed"}) {
    const Json thread = {{"turns", Json::array({turnWith(Json::array({asyncAsk("m1", 2)}), 5, status)})}};
    EXPECT_THAT(pendingAsyncQuestionIDs(thread), IsEmpty()) << status;
  }
  // A status that is no string does not count as ended, so the question stays pending.
  const Json thread = {{"turns", Json::array({turnWith(Json::array({asyncAsk("m1", 1)}), 5, 7)})}};
  EXPECT_EQ(pendingAsyncQuestionIDs(thread), Ids{"m1#0"});
}

TEST(PendingAsyncQuestionIDs, OnlyTheLatestTurnCounts) {
  // The start time decides, not the position: 200 beats 100 in both orders below.
  const Json older = turnWith(Json::array({asyncAsk("old", 1)}), 100);
  const Json newer = turnWith(Json::array({asyncAsk("new", 1)}), 200);
  EXPECT_EQ(pendingAsyncQuestionIDs({{"turns", Json::array({older, newer})}}), Ids{"new#0"});
  EXPECT_EQ(pendingAsyncQuestionIDs({{"turns", Json::array({newer, older})}}), Ids{"new#0"});

  // Equal start times keep the earlier turn; turns come before the history's entities.
  const Json tie = turnWith(Json::array({asyncAsk("tie", 1)}), 100);
  EXPECT_EQ(pendingAsyncQuestionIDs({{"turns", Json::array({older, tie})}}), Ids{"old#0"});
  EXPECT_EQ(pendingAsyncQuestionIDs(
                {{"turns", Json::array({older})},
                 {"turnHistory", {{"history", {{"entitiesByKey", {{"k", tie}}}}}}}}),
            Ids{"old#0"});
  // An entity of the history wins over the turns list when its start is strictly later, 200
  // against 100 here.
  EXPECT_EQ(pendingAsyncQuestionIDs(
                {{"turns", Json::array({older})},
                 {"turnHistory", {{"history", {{"entitiesByKey", {{"k", newer}}}}}}}}),
            Ids{"new#0"});

  // Start times that are not numbers count as 0; a Boolean true as 1.
  const Json textStart = turnWith(Json::array({asyncAsk("text", 1)}), "500");
  const Json trueStart = turnWith(Json::array({asyncAsk("true", 1)}), true);
  const Json zeroStart = turnWith(Json::array({asyncAsk("zero", 1)}), 0);
  EXPECT_EQ(pendingAsyncQuestionIDs({{"turns", Json::array({zeroStart, textStart})}}), Ids{"zero#0"});
  EXPECT_EQ(pendingAsyncQuestionIDs({{"turns", Json::array({zeroStart, trueStart})}}), Ids{"true#0"});
}

TEST(PendingAsyncQuestionIDs, MistypedContainersGiveNothing) {
  const Json turn = turnWith(Json::array({asyncAsk("m1", 1)}));
  EXPECT_THAT(pendingAsyncQuestionIDs(Json::object()), IsEmpty());
  // One element of the wrong type voids its whole container, even though the turn beside it has an
  // open question. The same holds for the entities and for a turn's items below.
  EXPECT_THAT(pendingAsyncQuestionIDs({{"turns", Json::array({turn, 1})}}), IsEmpty());
  EXPECT_THAT(pendingAsyncQuestionIDs(
                  {{"turnHistory", {{"history", {{"entitiesByKey", {{"a", turn}, {"b", 1}}}}}}}}),
              IsEmpty());
  EXPECT_THAT(pendingAsyncQuestionIDs({{"turns", Json::array({turnWith(Json::array({asyncAsk("m1", 1), 1}))})}}),
              IsEmpty());
  // The same turn without the bad neighbour does give its question, which shows that the empty
  // results above come from the mistyped element.
  EXPECT_EQ(pendingAsyncQuestionIDs(
                {{"turnHistory", {{"history", {{"entitiesByKey", {{"a", turn}}}}}}}}),
            Ids{"m1#0"});
}

TEST(PendingAsyncQuestionIDs, SurvivesTheReduction) {
  const Json thread = {{"turns", Json::array({turnWith(Json::array(
                                     {asyncAsk("m1", 2),
                                      userReply("userMessage", Json::array({reply("m1", 0, "secret")}))}))})}};
  // Reduction removes the answer but keeps what the calculation reads: the item's id, type and
  // delivery, the number of questions, the start time and the item IDs in the reply. Both forms
  // must therefore leave m1#1 pending. Dropping any of these fields in the reduction would break
  // this.
  Json reduced = {{"turns", sanitizedTurnContainer("turns", thread["turns"])}};
  EXPECT_EQ(pendingAsyncQuestionIDs(reduced), Ids{"m1#1"});
  EXPECT_EQ(pendingAsyncQuestionIDs(thread), Ids{"m1#1"});
}

}  // namespace
}  // namespace qm
