/*
 * Checks CodexProjection, which holds a reduced copy of a Codex thread and moves it forward by
 * lists of add, replace and remove patches. The tests start with reducing a snapshot, go on to the
 * revision and owner rules, and then to lists that must take effect whole or leave fields and
 * revision as they were. Named tables pin single operations, single patches and status rules, and
 * a seeded random test compares whole lists with a plain model that works on copies. The last
 * tests read status, turns and notification evidence from the reduced state. Many sample values
 * contain the word "secret", so a search of the dumped state shows whether a text was kept.
 */
#include "observers/codex/codex_projection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "observers/codex/thread_json.h"
#include "sessions/observation_error.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ids = std::set<std::string>;

// The tags enclose a JSON array of answers in the text of a user message. A text built this way is
// reduced to the questions it answers, whereas a text such as "more secret prompt" is reduced to
// an empty string.
const std::string openTag = "<send_user_message_question_reply>";
const std::string closeTag = "</send_user_message_question_reply>";

// The identifier is itself JSON written out as a string: itemID("m1", 2) gives
// ["request_user_input_async","m1",2]. Inside replyText it is a string value of another JSON
// document, so the outer dump escapes its quotes.
std::string itemID(const std::string& item, int index) {
  return Json::array({"request_user_input_async", item, index}).dump();
}

// Builds a reply to exactly one question. The answer may be a JSON null, which the random
// generator also passes.
std::string replyText(const std::string& item, int index, const Json& answer) {
  return openTag + Json::array({{{"questionItemId", itemID(item, index)}, {"answer", answer}}}).dump() +
         closeTag;
}

// Without a value the "value" member is missing altogether, which is not the same as a null: a
// replace of the whole state without it is refused. Callers write paths as braced lists such as
// {"turns", 0}, which become JSON arrays because their elements are not key and value pairs.
Json patch(const char* op, Json path, std::optional<Json> value = std::nullopt) {
  Json p = {{"op", op}, {"path", std::move(path)}};
  if (value) p["value"] = std::move(*value);
  return p;
}

// A thread as the desktop app streams it, with texts and keys the projection must not keep.
Json sampleThread() {
  // Tests address this thread by position: turns 0 holds the user message at items 0 and the agent
  // message at items 1, each with one text part, and there is one request. Adding or reordering
  // elements here changes what those patch paths hit.
  return Json::parse(R"({
    "id": "conv-1",
    "title": "Refactor the parser",
    "threadRuntimeStatus": {"type": "active", "activeFlags": [], "since": 12},
    "requests": [{"id": 3, "method": "item/commandExecution/run", "params": {"cmd": "ls"}}],
    "turns": [
      {"turnId": "t1", "status": "completed", "turnStartedAtMs": 1000, "summary": "long",
       "items": [
         {"id": "u1", "type": "userMessage", "content": [{"type": "text", "text": "secret prompt"}]},
         {"id": "a1", "type": "agentMessage", "content": [{"type": "text", "text": "an answer"}]}
       ]}
    ],
    "turnHistory": {"cursor": 4, "history": {"entitiesByKey": {
      "k1": {"turnId": "t0", "status": "completed", "turnStartedAtMs": 500, "items": []}
    }}}
  })");
}

// The state comes from fromSnapshot, so it is already reduced when a test starts. Lists applied to
// it must name the given revision as their base and "client-A" as their owner, or they are refused
// before their patches matter.
CodexProjection sampleProjection(std::int64_t revision = 4) {
  return CodexProjection::fromSnapshot(revision, "client-A", sampleThread());
}

// Passes only if the action throws an ObservationError of kind invalidUpdate. Another kind fails
// at the check below, and another exception type is not caught here, so GoogleTest reports it as a
// failure of the running test.
void expectInvalidUpdate(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "expected invalidUpdate";
  } catch (const ObservationError& error) {
    EXPECT_EQ(error.kind(), ObservationError::Kind::invalidUpdate);
  }
}

// --- Creating and reducing ---

TEST(CodexProjectionSanitized, KeepsOnlyTheListedKeys) {
  // The title, "since", the request's "params", the turn's "summary" and the history's "cursor"
  // disappear, while a part's "text" stays as an empty string. Later patches can therefore still
  // replace that member, which would fail if it were missing.
  const CodexProjection projection = sampleProjection();
  EXPECT_EQ(projection.revision, 4);
  EXPECT_EQ(projection.owner, "client-A");
  EXPECT_EQ(projection.fields, Json::parse(R"({
    "threadRuntimeStatus": {"type": "active", "activeFlags": []},
    "requests": [{"id": 3, "method": "item/commandExecution/run"}],
    "turns": [
      {"turnId": "t1", "status": "completed", "turnStartedAtMs": 1000,
       "items": [
         {"id": "u1", "type": "userMessage", "content": [{"type": "text", "text": ""}]},
         {"id": "a1", "type": "agentMessage", "content": [{"type": "text", "text": ""}]}
       ]}
    ],
    "turnHistory": {"history": {"entitiesByKey": {
      "k1": {"turnId": "t0", "status": "completed", "turnStartedAtMs": 500, "items": []}
    }}}
  })"));
  // Reducing a reduced state changes nothing. Other tests lean on this when they compare fields
  // with sanitized(fields) to prove that nothing unreduced is left.
  EXPECT_EQ(CodexProjection::sanitized(projection.fields), projection.fields);
}

TEST(CodexProjectionSanitized, MistypedFieldsAreLeftOut) {
  // Mistyped members are not all treated alike. A status that is no object is dropped, one element
  // that is no object drops the whole request list, but "turns" of the wrong type becomes an empty
  // list.
  EXPECT_EQ(CodexProjection::sanitized({{"threadRuntimeStatus", "active"},
                                        {"requests", Json::array({{{"id", 1}}, 2})},
                                        {"turns", 5}}),
            (Json{{"turns", Json::array()}}));
  // Empty values of the right type are kept, so a missing member can be told apart from an empty
  // one.
  EXPECT_EQ(CodexProjection::sanitized({{"requests", Json::array()}, {"threadRuntimeStatus", Json::object()}}),
            (Json{{"requests", Json::array()}, {"threadRuntimeStatus", Json::object()}}));
  EXPECT_EQ(CodexProjection::sanitized(Json::array()), Json::object());
}

// --- Revisions and owners ---

struct RevisionCase {
  // Becomes the last part of the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P.
  // GoogleTest wants it unique within the suite and made of letters, digits and underscores only.
  const char* name;
  // The revision the list claims to start from. It must equal the held one, which is 4 in this
  // suite.
  std::int64_t baseRevision;
  std::int64_t revision;
  const char* owner;
  bool accepted;
};

class CodexProjectionRevisions : public ::testing::TestWithParam<RevisionCase> {};

// Each case sends the same valid patch, so only the revisions and the owner decide the outcome. A
// refused list must leave both revision and fields alone, or the next correct list would meet a
// state its sender does not expect.
TEST_P(CodexProjectionRevisions, PatchesMustContinueTheHeldRevisionFromTheSameClient) {
  const RevisionCase& c = GetParam();
  CodexProjection projection = sampleProjection(4);
  const CodexProjection before = projection;
  const Json patches = Json::array({patch("replace", {"threadRuntimeStatus", "type"}, "idle")});
  if (c.accepted) {
    projection.apply(patches, c.baseRevision, c.revision, c.owner);
    EXPECT_EQ(projection.revision, c.revision);
    EXPECT_EQ(projection.fields["threadRuntimeStatus"]["type"], "idle");
    EXPECT_EQ(projection.owner, "client-A");
  } else {
    expectInvalidUpdate([&] { projection.apply(patches, c.baseRevision, c.revision, c.owner); });
    EXPECT_EQ(projection.revision, before.revision);
    EXPECT_EQ(projection.fields, before.fields);
  }
}

// The new revision has to be greater than the base but need not be the next one: 4 to 9 is
// accepted, 4 to 4 and 4 to 3 are not. A base of 3 or 5 does not match the held 4, and a list from
// "client-B" is refused even though its revisions fit.
INSTANTIATE_TEST_SUITE_P(
    Rules, CodexProjectionRevisions,
    ::testing::Values(RevisionCase{"next", 4, 5, "client-A", true},
                      RevisionCase{"jump", 4, 9, "client-A", true},
                      RevisionCase{"olderBase", 3, 5, "client-A", false},
                      RevisionCase{"newerBase", 5, 6, "client-A", false},
                      RevisionCase{"noAdvance", 4, 4, "client-A", false},
                      RevisionCase{"backwards", 4, 3, "client-A", false},
                      RevisionCase{"otherOwner", 4, 5, "client-B", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list is a valid step. If it did not move the revision from 4 to 5, the sender's next
// list, based on 5, would be refused.
TEST(CodexProjectionApply, AnEmptyListOnlyMovesTheRevision) {
  CodexProjection projection = sampleProjection(4);
  const Json fields = projection.fields;
  projection.apply(Json::array(), 4, 5, "client-A");
  EXPECT_EQ(projection.revision, 5);
  EXPECT_EQ(projection.fields, fields);
}

TEST(CodexProjectionApply, ARuntimeTypePatchChangesTheStatus) {
  // Filled in directly instead of through fromSnapshot, so nothing is reduced on the way in and
  // the fields have to be given in reduced form.
  CodexProjection projection{1, "c", {{"threadRuntimeStatus", {{"type", "idle"}}}}};
  ASSERT_EQ(CodexProjection::status(projection.fields), SessionStatus::idle);
  projection.apply(Json::array({patch("replace", {"threadRuntimeStatus", "type"}, "active")}), 1, 2, "c");
  EXPECT_EQ(CodexProjection::status(projection.fields), SessionStatus::working);
  // A key outside the kept ones is skipped and changes nothing.
  projection.apply(Json::array({patch("add", {"threadRuntimeStatus", "reason"}, "waitingOnApproval")}), 2, 3, "c");
  EXPECT_EQ(projection.fields, (Json{{"threadRuntimeStatus", {{"type", "active"}}}}));
  EXPECT_EQ(CodexProjection::status(projection.fields), SessionStatus::working);
}

// --- All or nothing ---

struct FailingListCase {
  const char* name;
  Json first;  // succeeds on its own
};

class CodexProjectionAtomicity : public ::testing::TestWithParam<FailingListCase> {};

// Pairs every first patch with several second patches that fail for different reasons. The same
// base revision 4 can be used again and again because a refused list does not advance it.
TEST_P(CodexProjectionAtomicity, AFailedLaterPatchLeavesTheEarlierOnesUnapplied) {
  CodexProjection projection = sampleProjection(4);
  const CodexProjection before = projection;
  {
    // Applies the first patch by itself to a copy. If it changed nothing, the checks below would
    // pass even when a failed list left its earlier patches in place.
    CodexProjection alone = projection;
    alone.apply(Json::array({GetParam().first}), 4, 5, "client-A");
    ASSERT_NE(alone.fields, before.fields) << "the first patch must change something";
  }
  // In turn: an index that stays past the end of "turns" whatever the first patch did, an
  // operation that does not exist, a path that starts with a number, and a path that leads into
  // the text of a request's method.
  for (const Json& second : {patch("remove", {"turns", 7}), patch("move", {"turns"}), patch("add", {0}),
                             patch("add", {"requests", 0, "method", 1}, "x")}) {
    expectInvalidUpdate([&] { projection.apply(Json::array({GetParam().first, second}), 4, 5, "client-A"); });
    EXPECT_EQ(projection.fields, before.fields) << second;
    EXPECT_EQ(projection.revision, 4);
  }
}

// Covers each place a change can land: a value, a new or removed key, an inserted, appended,
// removed or replaced element, and the whole state. "deepText" changes a part's type and not its
// text, because a new plain text is reduced to the empty string already there and the check that
// the first patch changes something would fail.
INSTANTIATE_TEST_SUITE_P(
    FirstPatches, CodexProjectionAtomicity,
    ::testing::Values(
        FailingListCase{"replaceValue", patch("replace", {"threadRuntimeStatus", "type"}, "idle")},
        FailingListCase{"addKey", patch("add", {"threadRuntimeStatus", "activeFlags"},
                                        Json::array({"waitingOnApproval"}))},
        FailingListCase{"removeKey", patch("remove", {"threadRuntimeStatus"})},
        FailingListCase{"insertElement", patch("add", {"turns", 0}, Json{{"turnId", "t9"}})},
        FailingListCase{"appendElement", patch("add", {"requests", 1}, Json{{"id", 4}})},
        FailingListCase{"removeElement", patch("remove", {"turns", 0, "items", 0})},
        FailingListCase{"replaceElement", patch("replace", {"turns", 0, "items", 1}, 5)},
        FailingListCase{"deepText", patch("replace", {"turns", 0, "items", 0, "content", 0, "type"}, "image")},
        FailingListCase{"wholeState", patch("replace", Json::array(), Json{{"turns", Json::array()}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexProjectionApply, AFailureAfterSeveralChangesRestoresTheExactState) {
  CodexProjection projection = sampleProjection(4);
  const Json fields = projection.fields;
  // The list adds turn t2 with item x, removes the first item of t1, gives x its questions, and
  // then replaces the whole state by an empty request list. The last patch fails because it steps
  // into the string "x" of the new request. Getting back means crossing the whole-state
  // replacement, after which the turns changed earlier are no longer in the state at all.
  const Json patches = Json::array({
      patch("add", {"turns", 1}, Json{{"turnId", "t2"}, {"items", Json::array({{{"id", "x"}}})}}),
      patch("remove", {"turns", 0, "items", 0}),
      patch("add", {"turns", 1, "items", 0, "questions"}, Json::array({1, 2})),
      patch("replace", Json::array(), Json{{"requests", Json::array()}}),
      patch("add", {"requests", 0}, Json{{"id", 1}, {"method", "x"}}),
      patch("add", {"requests", 0, "method", 1}, "boom"),
  });
  expectInvalidUpdate([&] { projection.apply(patches, 4, 5, "client-A"); });
  EXPECT_EQ(projection.fields, fields);
}

// --- One operation ---

struct OperationCase {
  const char* name;
  const char* op;
  Json path;
  // An absent value differs from a null one only in the call: an add without a value stores null.
  std::optional<Json> value;
  // The value the operation works on. It need not look like a thread.
  Json container;
  std::optional<Json> result;  // absent: fails
};

class CodexProjectionOperation : public ::testing::TestWithParam<OperationCase> {};

// Exercises the static overload, which carries out one operation on the given container and
// returns the result. It does not filter keys or reduce anything, so a key such as "z" is stored
// as it is. Skipping and reducing belong to the member function that takes a list.
TEST_P(CodexProjectionOperation, AppliesOrFails) {
  const OperationCase& c = GetParam();
  if (c.result) {
    EXPECT_EQ(CodexProjection::apply(c.op, c.path, c.value, c.container), *c.result);
  } else {
    expectInvalidUpdate([&] { CodexProjection::apply(c.op, c.path, c.value, c.container); });
  }
}

// The list at b, c has two elements, and the index cases below count from that length.
const Json object = {{"a", 1}, {"b", {{"c", Json::array({1, 2})}}}};

// On an array, add takes an index from 0 up to the length, so 2 appends to [1, 2] and 3 fails,
// while replace and remove stop at the last element. An index of 2.0 counts as 2, but 0.5, false
// and the string "0" are refused. On an object, add overwrites an existing key, whereas replace
// and remove need the key to be there. Each step before the last must exist, and an empty path
// makes the value itself the result.
INSTANTIATE_TEST_SUITE_P(
    Operations, CodexProjectionOperation,
    ::testing::Values(
        OperationCase{"emptyPathGivesValue", "replace", Json::array(), 5, object, 5},
        OperationCase{"emptyPathWithoutValue", "add", Json::array(), std::nullopt, object, nullptr},
        OperationCase{"addNewKey", "add", {"z"}, 1, object, Json{{"a", 1}, {"b", object["b"]}, {"z", 1}}},
        OperationCase{"addOverwrites", "add", {"a"}, 2, object, Json{{"a", 2}, {"b", object["b"]}}},
        OperationCase{"addWithoutValueStoresNull", "add", {"a"}, std::nullopt, object,
                      Json{{"a", nullptr}, {"b", object["b"]}}},
        OperationCase{"replaceKey", "replace", {"a"}, "x", object, Json{{"a", "x"}, {"b", object["b"]}}},
        OperationCase{"replaceMissingKey", "replace", {"z"}, 1, object, std::nullopt},
        OperationCase{"removeKey", "remove", {"a"}, std::nullopt, object, Json{{"b", object["b"]}}},
        OperationCase{"removeMissingKey", "remove", {"z"}, std::nullopt, object, std::nullopt},
        OperationCase{"throughMissingKey", "add", {"z", "y"}, 1, object, std::nullopt},
        OperationCase{"integerOnObject", "add", {0}, 1, object, std::nullopt},
        OperationCase{"insertInArray", "add", {"b", "c", 0}, 0, object,
                      Json{{"a", 1}, {"b", {{"c", Json::array({0, 1, 2})}}}}},
        OperationCase{"appendAtLength", "add", {"b", "c", 2}, 3, object,
                      Json{{"a", 1}, {"b", {{"c", Json::array({1, 2, 3})}}}}},
        OperationCase{"integralDoubleIndex", "add", {"b", "c", 2.0}, 3, object,
                      Json{{"a", 1}, {"b", {{"c", Json::array({1, 2, 3})}}}}},
        OperationCase{"addBeyondLength", "add", {"b", "c", 3}, 3, object, std::nullopt},
        OperationCase{"fractionalIndex", "add", {"b", "c", 0.5}, 3, object, std::nullopt},
        OperationCase{"booleanIndex", "add", {"b", "c", false}, 3, object, std::nullopt},
        OperationCase{"replaceElement", "replace", {"b", "c", 1}, 9, object,
                      Json{{"a", 1}, {"b", {{"c", Json::array({1, 9})}}}}},
        OperationCase{"replaceAtLength", "replace", {"b", "c", 2}, 9, object, std::nullopt},
        OperationCase{"removeElement", "remove", {"b", "c", 0}, std::nullopt, object,
                      Json{{"a", 1}, {"b", {{"c", Json::array({2})}}}}},
        OperationCase{"removeNegative", "remove", {"b", "c", -1}, std::nullopt, object, std::nullopt},
        OperationCase{"removeAtLength", "remove", {"b", "c", 2}, std::nullopt, object, std::nullopt},
        OperationCase{"stringOnArray", "add", {"b", "c", "0"}, 1, object, std::nullopt},
        OperationCase{"throughElementBeyondEnd", "add", {"b", "c", 2, "x"}, 1, object, std::nullopt},
        OperationCase{"intoScalar", "add", {"a", "x"}, 1, object, std::nullopt},
        OperationCase{"unknownOp", "move", {"a"}, 1, object, std::nullopt},
        OperationCase{"pathNotArray", "add", "a", 1, object, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Patch lists: what is applied, skipped or refused ---

struct PatchCase {
  const char* name;
  // Held as plain JSON because some cases are malformed on purpose, such as a patch that is a
  // string or has a number as its "op".
  Json patch;
  std::optional<Json> expected;  // the resulting fields; absent: the list fails
};

class CodexProjectionPatches : public ::testing::TestWithParam<PatchCase> {};

// Already in reduced form, so a skipped patch must leave exactly this value. With one request,
// index 1 appends and index 2 is past the end; with no turns, a kept path through turns 0 has
// nothing to lead to.
Json smallState() {
  return Json::parse(R"({
    "threadRuntimeStatus": {"type": "idle", "activeFlags": []},
    "requests": [{"id": 1, "method": "item/commandExecution/requestApproval"}],
    "turns": []
  })");
}

// A JSON pointer used with operator[] creates what is missing. "/requests/1" therefore extends the
// one-element list by a second entry, and "/turnHistory" adds a new key, so expected results can
// be written as small differences from smallState().
Json with(const char* pointer, const Json& value) {
  Json state = smallState();
  state[Json::json_pointer(pointer)] = value;
  return state;
}

// A skipped patch counts as success: the fields stay the same but the revision still moves from 1
// to 2. Only a refused list keeps revision 1.
TEST_P(CodexProjectionPatches, AppliesOrSkipsOrFails) {
  const PatchCase& c = GetParam();
  CodexProjection projection{1, "c", smallState()};
  if (c.expected) {
    projection.apply(Json::array({c.patch}), 1, 2, "c");
    EXPECT_EQ(projection.fields, *c.expected);
    EXPECT_EQ(projection.revision, 2);
  } else {
    expectInvalidUpdate([&] { projection.apply(Json::array({c.patch}), 1, 2, "c"); });
    EXPECT_EQ(projection.fields, smallState());
    EXPECT_EQ(projection.revision, 1);
  }
}

// The operation is checked before the path, so "copy" fails even on a path that would be skipped.
// A skipped path is never followed: turns 0 "summary" passes although there is no turn 0, while
// turns 0 "status" is a kept path and fails. Replacing the whole state needs an object and reduces
// it, so "turns": [1] becomes one turn with an empty item list. A request that is no object costs
// the whole request list, but a turn that is no object only becomes an empty turn.
INSTANTIATE_TEST_SUITE_P(
    Patches, CodexProjectionPatches,
    ::testing::Values(
        PatchCase{"unknownOp", patch("copy", {"threadRuntimeStatus", "type"}, "x"), std::nullopt},
        PatchCase{"unknownOpOnSkippedPath", patch("copy", {"title"}, "x"), std::nullopt},
        PatchCase{"opNotText", Json{{"op", 1}, {"path", {"title"}}}, std::nullopt},
        PatchCase{"pathNotArray", Json{{"op", "add"}, {"path", "/title"}}, std::nullopt},
        PatchCase{"patchNotObject", Json("add"), std::nullopt},
        PatchCase{"otherFieldSkipped", patch("add", {"title"}, "x"), smallState()},
        PatchCase{"otherFieldDeepSkipped", patch("remove", {"title", 0, "missing"}), smallState()},
        PatchCase{"firstComponentInteger", patch("add", {0}, "x"), std::nullopt},
        PatchCase{"wholeStateReplaced", patch("replace", Json::array(),
                                              Json{{"title", "t"}, {"turns", Json::array({1})}}),
                  Json{{"turns", Json::array({{{"items", Json::array()}}})}}},
        PatchCase{"wholeStateAdded", patch("add", Json::array(), Json::object()), Json::object()},
        PatchCase{"wholeStateRemoved", patch("remove", Json::array()), std::nullopt},
        PatchCase{"wholeStateNotObject", patch("replace", Json::array(), Json::array()), std::nullopt},
        PatchCase{"wholeStateWithoutValue", patch("replace", Json::array()), std::nullopt},
        PatchCase{"statusType", patch("replace", {"threadRuntimeStatus", "type"}, "active"),
                  with("/threadRuntimeStatus/type", "active")},
        PatchCase{"statusReasonSkipped", patch("add", {"threadRuntimeStatus", "reason"}, "x"), smallState()},
        PatchCase{"statusIndexSkipped", patch("add", {"threadRuntimeStatus", 0}, "x"), smallState()},
        PatchCase{"statusFlagAppended", patch("add", {"threadRuntimeStatus", "activeFlags", 0}, "waitingOnUserInput"),
                  with("/threadRuntimeStatus/activeFlags", Json::array({"waitingOnUserInput"}))},
        PatchCase{"statusReplacedReduced",
                  patch("replace", {"threadRuntimeStatus"}, Json{{"type", "active"}, {"reason", "r"}}),
                  with("/threadRuntimeStatus", Json{{"type", "active"}})},
        PatchCase{"statusReplacedByText", patch("replace", {"threadRuntimeStatus"}, "active"),
                  Json{{"requests", smallState()["requests"]}, {"turns", Json::array()}}},
        PatchCase{"requestParamsSkipped", patch("add", {"requests", 0, "params"}, Json::object()), smallState()},
        PatchCase{"requestMethodIntoString", patch("add", {"requests", 0, "method", 1}, "x"), std::nullopt},
        PatchCase{"requestInserted", patch("add", {"requests", 1}, Json{{"id", 2}, {"params", 1}}),
                  with("/requests/1", Json{{"id", 2}})},
        PatchCase{"requestIdReplaced", patch("replace", {"requests", 0, "id"}, "r-1"),
                  with("/requests/0/id", "r-1")},
        PatchCase{"requestRemoved", patch("remove", {"requests", 0}), with("/requests", Json::array())},
        PatchCase{"requestNotObjectDropsList", patch("add", {"requests", 0}, 7),
                  Json{{"threadRuntimeStatus", smallState()["threadRuntimeStatus"]}, {"turns", Json::array()}}},
        PatchCase{"requestBeyondEnd", patch("add", {"requests", 2}, Json::object()), std::nullopt},
        PatchCase{"addWithoutValueStoresNull", patch("add", {"threadRuntimeStatus", "type"}),
                  with("/threadRuntimeStatus/type", nullptr)},
        PatchCase{"turnSummarySkipped", patch("add", {"turns", 0, "summary"}, "x"), smallState()},
        PatchCase{"turnInsertedReduced",
                  patch("add", {"turns", 0},
                        Json{{"id", "t"}, {"summary", "s"},
                             {"items", Json::array({{{"type", "userMessage"},
                                                     {"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}}})}}),
                  with("/turns/0", Json{{"id", "t"},
                                        {"items", Json::array({{{"type", "userMessage"},
                                                                {"content", Json::array({{{"type", "text"}, {"text", ""}}})}}})}})},
        PatchCase{"turnInsertedNotObject", patch("add", {"turns", 0}, 3),
                  with("/turns/0", Json{{"items", Json::array()}})},
        PatchCase{"turnIntoMissingTurn", patch("add", {"turns", 0, "status"}, "x"), std::nullopt},
        PatchCase{"turnsReplacedByText", patch("replace", {"turns"}, "x"), with("/turns", Json::array())},
        PatchCase{"turnsRemoved", patch("remove", {"turns"}),
                  Json{{"threadRuntimeStatus", smallState()["threadRuntimeStatus"]},
                       {"requests", smallState()["requests"]}}},
        PatchCase{"historyAdded", patch("add", {"turnHistory"}, Json{{"x", 1}}),
                  with("/turnHistory", Json{{"history", {{"entitiesByKey", Json::object()}}}})},
        PatchCase{"historyOfMissingContainer", patch("add", {"turnHistory", "history"}, Json::object()),
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexProjectionApply, TextPatchesNeverKeepMessageText) {
  CodexProjection projection = sampleProjection(4);
  const Json base = {"turns", 0, "items", 0, "content", 0, "text"};
  projection.apply(Json::array({patch("replace", base, "more secret prompt")}), 4, 5, "client-A");
  EXPECT_EQ(projection.fields["turns"][0]["items"][0]["content"][0]["text"], "");

  // Of a question reply, only the identifiers of the answered questions survive; the answer is
  // dropped. They have to stay, because the evidence uses them to tell that a question is no
  // longer pending.
  projection.apply(Json::array({patch("replace", base, replyText("m1", 2, "secret answer"))}), 5, 6,
                   "client-A");
  const std::string kept = projection.fields["turns"][0]["items"][0]["content"][0]["text"];
  EXPECT_EQ(kept, redactedQuestionReply({itemID("m1", 2)}));

  // A part without "text" gets an empty one back; a mistyped "type" becomes empty.
  projection.apply(Json::array({patch("remove", {"turns", 0, "items", 0, "content", 0, "text"}),
                                patch("replace", {"turns", 0, "items", 0, "content", 0, "type"}, 3)}),
                   6, 7, "client-A");
  EXPECT_EQ(projection.fields["turns"][0]["items"][0]["content"][0], (Json{{"type", ""}, {"text", ""}}));
}

TEST(CodexProjectionApply, LaterPatchesOfAListSeeTheUnreducedState) {
  CodexProjection projection = sampleProjection(4);
  // The first patch stores a part list with a non-object element; the second still finds it.
  // Only the final state is reduced, and then the list is no list of parts and is left out.
  projection.apply(Json::array({
                       patch("add", {"turns", 0, "items", 1, "content"}, Json::array({"x", Json::object()})),
                       patch("remove", {"turns", 0, "items", 1, "content", 0}),
                   }),
                   4, 5, "client-A");
  // After the second patch the list is [{}], which is a valid list of parts, and its one element
  // is filled up with an empty type and text. What counts is the list as the last patch leaves it,
  // not the mixed one in between.
  EXPECT_EQ(projection.fields["turns"][0]["items"][1]["content"],
            Json::array({{{"type", ""}, {"text", ""}}}));

  // A text stored by the first patch is not emptied before the second patch, so a "replace" at a
  // part's missing text still fails within one list as it would on the raw state.
  CodexProjection other = sampleProjection(4);
  expectInvalidUpdate([&] {
    other.apply(Json::array({
                    patch("add", {"turns", 0, "items", 1, "content", 0}, Json{{"type", "image"}}),
                    patch("replace", {"turns", 0, "items", 1, "content", 0, "text"}, "x"),
                }),
                4, 5, "client-A");
  });
}

TEST(CodexProjectionApply, ReductionFollowsItemsMovedByLaterPatches) {
  CodexProjection projection = sampleProjection(4);
  // The first patch writes a text at turns 0, items 1. The second inserts an item before it and
  // the third a turn before that, so the text ends up at turns 1, items 2. Reducing at the path
  // named in the first patch would miss it, and the message text would stay in the fields.
  projection.apply(
      Json::array({
          patch("replace", {"turns", 0, "items", 1, "content", 0, "text"}, "secret"),
          patch("add", {"turns", 0, "items", 0}, Json{{"id", "new"}, {"text", "another secret"}}),
          patch("add", {"turns", 0}, Json{{"turnId", "t0"}, {"items", Json::array()}}),
      }),
      4, 5, "client-A");
  const std::string dumped = projection.fields.dump();
  EXPECT_EQ(dumped.find("secret"), std::string::npos) << dumped;
  EXPECT_EQ(projection.fields, CodexProjection::sanitized(projection.fields));
  // The inserted item moved along to turns 1. Its "text" is a member of the item itself, not of a
  // content part, so it is removed and not emptied.
  EXPECT_EQ(projection.fields["turns"][1]["items"][0], (Json{{"id", "new"}}));
}

TEST(CodexProjectionApply, AListTouchingManyItemsIsReducedWhole) {
  Json items = Json::array();
  // The parts have no "text" here. The snapshot's reduction adds an empty one to each, and without
  // that the replace patches below would fail on a missing key.
  for (int i = 0; i < 200; ++i) items.push_back({{"id", i}, {"content", Json::array({{{"type", "text"}}})}});
  CodexProjection projection =
      CodexProjection::fromSnapshot(1, "c", {{"turns", Json::array({{{"items", items}}})}});
  Json patches = Json::array();
  for (int i = 0; i < 200; ++i) {
    patches.push_back(patch("replace", {"turns", 0, "items", i, "content", 0, "text"}, "secret"));
  }
  projection.apply(patches, 1, 2, "c");
  EXPECT_EQ(projection.fields.dump().find("secret"), std::string::npos);
  EXPECT_EQ(projection.fields, CodexProjection::sanitized(projection.fields));
}

TEST(CodexProjectionApply, InsertingARequestNeedsTheEntriesBeforeIt) {
  CodexProjection empty{1, "c", {{"requests", Json::array()}}};
  expectInvalidUpdate([&] { empty.apply(Json::array({patch("add", {"requests", 1}, Json::object())}), 1, 2, "c"); });
  // The refused list left the projection at revision 1, so base 1 is still right here. Index 0
  // equals the length of the empty list and therefore appends, while index 1 above would have left
  // a gap.
  empty.apply(Json::array({patch("add", {"requests", 0}, Json{{"id", 5}})}), 1, 2, "c");
  EXPECT_EQ(empty.fields, (Json{{"requests", Json::array({{{"id", 5}}})}}));
}

// The projection's patch list must give exactly what the literal rule gives: apply every patch to
// a copy of the state and reduce the result. Random patch lists over a small thread compare both.
class ReferenceProjection {
 public:
  // Takes the state by value, so a list that fails halfway simply throws its copy away. An empty
  // result means the projection must refuse the same list.
  static std::optional<Json> apply(Json state, const Json& patches) {
    try {
      for (const Json& p : patches) {
        const Json* path = jsonArray(jsonMember(p, "path"));
        const std::optional<std::string> op = jsonString(p, "op");
        // These checks come before any skipping, so a bad operation refuses the list even when its
        // path leads to a member that is not kept.
        if (path == nullptr || !op || (*op != "add" && *op != "replace" && *op != "remove")) return std::nullopt;
        const Json* value = jsonMember(p, "value");
        if (path->empty()) {
          if (*op == "remove" || value == nullptr || !value->is_object()) return std::nullopt;
          // A new whole state is reduced at once, unlike the result of any other patch. Later
          // patches of the same list therefore see its reduced form, and the projection has to
          // behave the same way.
          state = CodexProjection::sanitized(*value);
          continue;
        }
        if (!(*path)[0].is_string()) return std::nullopt;
        const std::string key = (*path)[0];
        if (key == "turns" || key == "turnHistory") {
          if (!isAllowedTurnPatchPath(*path)) continue;
        } else if (key == "requests") {
          // Looks only at the third component. A path such as requests, 0, "method", 1 is thus not
          // skipped; it goes on to the operation and fails there on the string.
          if (path->size() >= 3 && !((*path)[2] == "id" || (*path)[2] == "requestId" || (*path)[2] == "method")) {
            continue;
          }
        } else if (key == "threadRuntimeStatus") {
          if (path->size() >= 2 && !((*path)[1] == "type" || (*path)[1] == "activeFlags")) continue;
        } else {
          continue;
        }
        // Passes on whether a value was present, since a missing one and a null are separate
        // inputs to the operation.
        state = CodexProjection::apply(*op, *path, value ? std::optional<Json>(*value) : std::nullopt, state);
      }
    } catch (const ObservationError&) {
      return std::nullopt;
    }
    // Reduced once, after the last patch. Doing it after each patch would, for example, give a
    // part an empty "text" that a later replace in the list could find.
    return CodexProjection::sanitized(state);
  }
};

// Produces threads, patch paths and matching values from one seeded generator. Each draw uses up a
// number, so adding, removing or reordering a call to below changes everything generated after it.
// Many generators sometimes return a value of the wrong type, so that mistyped input is compared
// as well.
class RandomPatches {
 public:
  explicit RandomPatches(std::uint32_t seed) : random_(seed) {}

  // Gives a number from 0 to n - 1; n must be greater than zero.
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  // One draw in four gives a question reply, one a number, and two a text containing "secret". The
  // replies never contain that word, because what is kept of them would otherwise be hard to tell
  // from a leaked text.
  Json text() {
    switch (below(4)) {
      case 0: return replyText("m" + std::to_string(below(3)), below(2), below(2) ? Json("a") : Json());
      case 1: return below(3);
      default: return "secret " + std::to_string(below(100));
    }
  }
  // One part in six is no object at all. The others carry an "extra" member that must vanish, a
  // type that is sometimes a number, and a text that is sometimes missing.
  Json part() {
    if (below(6) == 0) return below(2) ? Json(1) : Json("p");
    Json p = {{"type", below(4) ? Json("text") : Json(2)}, {"extra", "secret"}};
    if (below(4)) p["text"] = text();
    return p;
  }
  Json parts() {
    Json list = Json::array();
    for (int i = below(3); i > 0; --i) list.push_back(part());
    return below(8) ? list : Json("secret");
  }
  Json item() {
    if (below(8) == 0) return "secret item";
    static const char* types[] = {"agentMessage", "userMessage", "steeringUserMessage", "reasoning"};
    // The ids m0 to m2 are the same ones text() uses in its replies, so a generated reply can
    // answer a question of a generated item.
    Json i = {{"id", "m" + std::to_string(below(3))}, {"type", types[below(4)]}, {"summary", "secret"}};
    if (below(2)) i["delivery"] = "async";
    if (below(2)) i["status"] = below(2) ? "accepted" : "pending";
    // This constructor makes an array of 0 to 2 copies of the object; the first argument is the
    // count.
    if (below(2)) i["questions"] = Json(static_cast<std::size_t>(below(3)), Json{{"q", "secret?"}});
    if (below(2)) i["content"] = parts();
    if (below(3) == 0) i["input"] = parts();
    return i;
  }
  Json items() {
    Json list = Json::array();
    for (int i = below(4); i > 0; --i) list.push_back(item());
    return list;
  }
  Json turn() {
    if (below(10) == 0) return 4;
    Json t = {{"turnId", "t" + std::to_string(below(5))}, {"turnStartedAtMs", below(5)}, {"notes", "secret"}};
    if (below(2)) t["status"] = below(3) ? "inProgress" : "interrupted";
    if (below(6)) t["items"] = items();
    return t;
  }
  // Returns an unreduced thread, used both as a snapshot and as the value of a whole-state patch.
  // Its history has keys k1 and k2 at most, while the paths also draw k0, so some of them lead to
  // a missing turn.
  Json thread() {
    Json entities = Json::object();
    for (int i = below(3); i > 0; --i) entities["k" + std::to_string(i)] = turn();
    Json turns = Json::array();
    for (int i = below(4); i > 0; --i) turns.push_back(turn());
    return {{"threadRuntimeStatus", {{"type", "active"}, {"activeFlags", Json::array()}, {"x", 1}}},
            {"requests", Json::array({{{"id", 1}, {"method", "approval"}, {"params", 2}}})},
            {"turns", turns},
            {"turnHistory", {{"history", {{"entitiesByKey", entities}}}}},
            {"title", "secret"}};
  }

  // A path into the kept shape (sometimes past its end or into something else). Most paths of one
  // list go to the same turn, so that later patches move or replace what earlier ones wrote.
  Json path(const Json& focus) {
    Json turnPrefix = below(4) ? focus : turnPrefixAnywhere();
    Json p = turnPrefix;
    // Ten of the eighteen draws return right away with a short path, among them "title" and a
    // request's "params", which must be skipped. The other eight go on to an item of the chosen
    // turn.
    switch (below(18)) {
      case 0: return Json::array({turnPrefix[0]});
      case 1: return Json::array({"turnHistory", "history"});
      case 2: return Json::array({"threadRuntimeStatus", below(2) ? "type" : "activeFlags"});
      case 3: return Json::array({"threadRuntimeStatus"});
      case 4: return Json::array({"requests", below(3)});
      case 5: return Json::array({"requests", 0, below(2) ? "method" : "params"});
      case 6: return Json::array({"title"});
      case 7: return p;
      case 8: p.push_back(below(2) ? "status" : "turnStartedAtMs"); return p;
      case 9: p.push_back("items"); return p;
      default: break;
    }
    p.push_back("items");
    p.push_back(below(3));
    // Two draws in five go on into "content" or "input"; the rest end at the item, one of its
    // members or its questions.
    switch (below(5)) {
      case 0: return p;
      case 1: p.push_back(below(2) ? "id" : "status"); return p;
      case 2: p.push_back("questions"); if (below(2)) p.push_back(below(3)); return p;
      default: break;
    }
    p.push_back(below(3) ? "content" : "input");
    if (below(4) == 0) return p;
    p.push_back(below(2));
    if (below(3) == 0) return p;
    p.push_back(below(3) ? "text" : "type");
    return p;
  }

  Json turnPrefixAnywhere() {
    return below(3) ? Json::array({"turns", below(3)})
                    : Json::array({"turnHistory", "history", "entitiesByKey", "k" + std::to_string(below(3))});
  }

  // Chooses a value that suits the end of the path, so that many patches are meaningful and not
  // just refused or reduced away. An index as last component leaves `last` empty, and the one
  // before decides: content, 0 gets a part. Paths that match nothing, such as "turnHistory" alone,
  // get a text or a number. The path must not be empty, because its last component is read.
  Json valueFor(const Json& path) {
    const std::string last = path.back().is_string() ? path.back().get<std::string>() : "";
    const std::string before = path.size() >= 2 && path[path.size() - 2].is_string() ? path[path.size() - 2].get<std::string>() : "";
    // One value in ten is a plain string wherever it goes, which puts mistyped data at kept
    // places.
    if (below(10) == 0) return "mistyped";
    if (last == "threadRuntimeStatus") return Json{{"type", "idle"}, {"reason", "secret"}};
    if (last == "text") return text();
    if (last == "content" || last == "input") return parts();
    if (before == "content" || before == "input") return part();
    if (last == "items") return items();
    if (before == "items") return item();
    if (before == "turns" || before == "entitiesByKey") return turn();
    if (last == "turns") return Json::array({turn()});
    if (last == "questions") return Json::array({1, 2});
    if (before == "requests") return Json{{"id", below(5)}, {"method", "x"}, {"params", "secret"}};
    return below(2) ? Json("inProgress") : Json(below(9));
  }

  Json patchList() {
    Json list = Json::array();
    // Drawn once for each list, so its patches often meet at the same turn. Independent paths
    // would seldom touch what an earlier patch had moved or replaced.
    const Json focus = turnPrefixAnywhere();
    for (int i = 1 + below(5); i > 0; --i) {
      if (below(40) == 0) {
        list.push_back(patch("replace", Json::array(), thread()));
        continue;
      }
      static const char* ops[] = {"add", "replace", "remove"};
      Json p = path(focus);
      const char* op = ops[below(3)];
      list.push_back(std::string(op) == "remove" ? patch(op, p) : patch(op, p, valueFor(p)));
    }
    return list;
  }

 private:
  std::mt19937 random_;
};

TEST(CodexProjectionApply, MatchesApplyingEveryPatchToACopyAndReducingTheResult) {
  // The fixed seed repeats the same sequence of draws on each run, so a failing list can be
  // reproduced.
  RandomPatches random(20240611);
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    CodexProjection projection = CodexProjection::fromSnapshot(0, "c", random.thread());
    // The state carries over from step to step, so later lists work on the result of earlier ones.
    // A refused list leaves it unchanged and the next one starts from there, giving 150 times 20,
    // or 3000, lists in all.
    for (int step = 0; step < 20; ++step) {
      const Json patches = random.patchList();
      // Worked out from the projection's own fields before it applies the list, so each comparison
      // stands by itself and both sides start from the same state.
      const std::optional<Json> expected = ReferenceProjection::apply(projection.fields, patches);
      const Json before = projection.fields;
      const std::int64_t revision = projection.revision;
      if (expected) {
        ASSERT_NO_THROW(projection.apply(patches, revision, revision + 1, "c")) << patches;
        ASSERT_EQ(projection.fields, *expected) << "before: " << before << "\npatches: " << patches;
        ++accepted;
      } else {
        ASSERT_THROW(projection.apply(patches, revision, revision + 1, "c"), ObservationError) << patches;
        ASSERT_EQ(projection.fields, before) << patches;
        ASSERT_EQ(projection.revision, revision);
        ++refused;
      }
      // Checked after refused lists too, since a failed list could otherwise leave unreduced text
      // behind.
      ASSERT_EQ(projection.fields.dump().find("secret"), std::string::npos) << projection.fields;
    }
  }
  // Both outcomes must be exercised for the comparison to mean anything.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

// --- Status ---

struct StatusCase {
  const char* name;
  Json state;
  SessionStatus status;
};

class CodexProjectionStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CodexProjectionStatus, Classifies) {
  EXPECT_EQ(CodexProjection::status(GetParam().state), GetParam().status) << GetParam().state;
  // The same answer must come from the reduced state, which proves that reducing removes nothing
  // the status depends on.
  EXPECT_EQ(CodexProjection::status(CodexProjection::sanitized(GetParam().state)), GetParam().status);
}

Json runtime(const Json& type, const Json& flags = Json::array()) {
  return {{"threadRuntimeStatus", {{"type", type}, {"activeFlags", flags}}}};
}

Json withRequests(Json state, Json requests) {
  state["requests"] = std::move(requests);
  return state;
}

// An agent message with one question and no reply, which makes that question pending under the
// name m1#0. The runtime type is a parameter because a pending question must count even while the
// thread is idle.
Json asyncQuestionThread(const Json& runtimeType) {
  Json state = runtime(runtimeType);
  state["turns"] = Json::array({{{"turnStartedAtMs", 1},
                                 {"items", Json::array({{{"id", "m1"},
                                                         {"type", "agentMessage"},
                                                         {"delivery", "async"},
                                                         {"questions", Json::array({Json::object()})}}})}}});
  return state;
}

// A waiting flag, a request for approval or user input, or a pending question gives needsAttention
// whatever the runtime type; "approval" is found in any letter case. Otherwise "active" means
// working, "idle" and "notLoaded" mean idle, and anything else is unknown. A flag or request list
// with one element of the wrong type is ignored as a whole, so ["waitingOnApproval", 3] leaves an
// active thread working.
INSTANTIATE_TEST_SUITE_P(
    Rules, CodexProjectionStatus,
    ::testing::Values(
        StatusCase{"active", runtime("active"), SessionStatus::working},
        StatusCase{"idle", runtime("idle"), SessionStatus::idle},
        StatusCase{"notLoaded", runtime("notLoaded"), SessionStatus::idle},
        StatusCase{"otherType", runtime("systemError"), SessionStatus::unknown},
        StatusCase{"typeNotText", runtime(1), SessionStatus::unknown},
        StatusCase{"noStatus", Json::object(), SessionStatus::unknown},
        StatusCase{"idleWaitingOnApproval", runtime("idle", {"waitingOnApproval"}), SessionStatus::needsAttention},
        StatusCase{"activeWaitingOnUserInput", runtime("active", {"waitingOnUserInput"}),
                   SessionStatus::needsAttention},
        StatusCase{"flagsWithNonText", runtime("active", {"waitingOnApproval", 3}), SessionStatus::working},
        StatusCase{"otherFlag", runtime("active", {"thinking"}), SessionStatus::working},
        StatusCase{"approvalRequest",
                   withRequests(runtime("active"), Json::array({{{"id", 1}, {"method", "item/fileChange/requestApproval"}}})),
                   SessionStatus::needsAttention},
        StatusCase{"approvalAnyCase",
                   withRequests(runtime("active"), Json::array({{{"method", "execCommandAPPROVAL"}}})),
                   SessionStatus::needsAttention},
        StatusCase{"userInputRequest",
                   withRequests(runtime("active"), Json::array({{{"method", "item/tool/requestUserInput"}}})),
                   SessionStatus::needsAttention},
        StatusCase{"otherRequest",
                   withRequests(runtime("active"), Json::array({{{"method", "item/tool/call"}}, {{"id", 2}}})),
                   SessionStatus::working},
        StatusCase{"requestsNotAllObjects",
                   withRequests(runtime("notLoaded"), Json::array({{{"method", "approval"}}, 1})),
                   SessionStatus::idle},
        StatusCase{"pendingQuestion", asyncQuestionThread("active"), SessionStatus::needsAttention},
        StatusCase{"pendingQuestionWhileIdle", asyncQuestionThread("idle"), SessionStatus::needsAttention}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Turns of a history ---

TEST(CodexProjectionTurns, AddsTheEntityKeyOnlyWhenTheTurnHasNoIdentifier) {
  // Only "c" has neither "turnId" nor "id" and gets its key as "turnId". The numeric id of "b" is
  // enough to keep its key out, and the value 5 is passed through unchanged.
  const Json entities = {{"a", {{"turnId", "t1"}}},
                         {"b", {{"id", 7}}},
                         {"c", {{"status", "completed"}}},
                         {"d", 5}};
  EXPECT_THAT(CodexProjection::turns(entities),
              ElementsAre(Json{{"turnId", "t1"}}, Json{{"id", 7}},
                          Json{{"status", "completed"}, {"turnId", "c"}}, Json(5)));
  EXPECT_THAT(CodexProjection::turns(Json::array()), IsEmpty());
}

// --- Notification evidence ---

SessionNotificationEvidence evidenceOf(const Json& state) {
  // Reduces the state first, so the evidence is drawn from the same kind of fields a projection
  // holds after a snapshot.
  return CodexProjection{3, "client-A", CodexProjection::sanitized(state)}.notificationEvidence();
}

struct RequestIDCase {
  const char* name;
  Json request;
  Ids attentionIDs;
};

class CodexProjectionRequestEvidence : public ::testing::TestWithParam<RequestIDCase> {};

TEST_P(CodexProjectionRequestEvidence, NamesAttentionRequests) {
  EXPECT_EQ(evidenceOf(withRequests(runtime("active"), Json::array({GetParam().request}))).attentionIDs,
            GetParam().attentionIDs);
}

// Numbers are written as decimals, so 7 becomes "request:7.0". A "requestId" takes precedence over
// "id" merely by being present: when it is null, the id 3 is not used and the request gets no
// name. Such a request adds no attention id, although the status table shows that an approval
// request without identifiers still needs attention.
INSTANTIATE_TEST_SUITE_P(
    Requests, CodexProjectionRequestEvidence,
    ::testing::Values(
        RequestIDCase{"numberRequestId", {{"requestId", 7}, {"id", 1}, {"method", "approval"}}, {"request:7.0"}},
        RequestIDCase{"fractionRequestId", {{"requestId", 2.5}, {"method", "approval"}}, {"request:2.5"}},
        RequestIDCase{"textRequestId", {{"requestId", "abc"}, {"method", "approval"}}, {"request:abc"}},
        RequestIDCase{"nullRequestId", {{"requestId", nullptr}, {"id", 3}, {"method", "approval"}}, {}},
        RequestIDCase{"booleanRequestId", {{"requestId", true}, {"method", "approval"}}, {}},
        RequestIDCase{"idOnly", {{"id", 3}, {"method", "item/tool/requestUserInput"}}, {"request:3.0"}},
        RequestIDCase{"noIdentifier", {{"method", "approval"}}, {}},
        RequestIDCase{"notAttention", {{"id", 3}, {"method", "item/tool/call"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexProjectionEvidence, CarriesOwnerStatusQuestionsAndLatestTurn) {
  Json state = asyncQuestionThread("active");
  state["turns"][0]["turnId"] = "t1";
  state["turns"][0]["status"] = "inProgress";
  state = withRequests(state, Json::array({{{"id", 9}, {"method", "approval"}}}));
  const SessionNotificationEvidence evidence = evidenceOf(state);
  EXPECT_EQ(evidence.continuity, "client-A");
  EXPECT_EQ(evidence.sourceStatus, SessionStatus::needsAttention);
  // Both sources go into one set: m1#0 is question 0 of item m1, and the prefix "request:" marks
  // the pending request with id 9.
  EXPECT_EQ(evidence.attentionIDs, (Ids{"m1#0", "request:9.0"}));
  EXPECT_EQ(evidence.turnID, "t1");
  EXPECT_EQ(evidence.turnStatus, "inProgress");
}

TEST(CodexProjectionEvidence, PicksTheLatestTurnWithANumericStartTime) {
  // Adds the start time to the other members of a turn. It takes any JSON, so cases can also pass
  // a text or a boolean.
  auto turn = [](Json start, Json extra) {
    extra["turnStartedAtMs"] = std::move(start);
    return extra;
  };
  // Only numeric start times compete, so "999" loses to 1 and true gives no turn at all. The
  // listed turns win a tie, as with 2 against 2, and the history wins only when later, as with 5
  // against 2. The entity key stands in for a missing identifier, but a numeric id of 4 blocks it
  // and the turn has no usable id.
  struct Case {
    const char* name;
    Json turns;
    Json entities;
    std::optional<std::string> turnID;
    std::optional<std::string> turnStatus;
  } cases[] = {
      {"latestOfList", Json::array({turn(1, {{"turnId", "a"}}), turn(3, {{"turnId", "b"}, {"status", "completed"}})}),
       Json::object(), "b", "completed"},
      {"textStartNeverLatest", Json::array({turn(1, {{"turnId", "a"}}), turn("999", {{"turnId", "b"}})}),
       Json::object(), "a", std::nullopt},
      {"booleanStartNeverLatest", Json::array({turn(true, {{"turnId", "b"}})}), Json::object(), std::nullopt,
       std::nullopt},
      {"tieKeepsEarlier", Json::array({turn(2, {{"turnId", "a"}})}), Json{{"k", turn(2, {{"turnId", "b"}})}}, "a",
       std::nullopt},
      {"historyLater", Json::array({turn(2, {{"turnId", "a"}})}), Json{{"k", turn(5, {{"id", "b"}})}}, "b",
       std::nullopt},
      {"entityKeyAsTurnID", Json::array(), Json{{"entity-7", turn(5, {{"status", "failed"}})}}, "entity-7",
       "failed"},
      {"idNotTextGivesNone", Json::array(), Json{{"entity-7", turn(5, {{"id", 4}})}}, std::nullopt, std::nullopt},
      {"statusNotText", Json::array({turn(1, {{"id", "a"}, {"status", 2}})}), Json::object(), "a", std::nullopt},
      {"noTurns", Json::array(), Json::object(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json state = {{"turns", c.turns}, {"turnHistory", {{"history", {{"entitiesByKey", c.entities}}}}}};
    const SessionNotificationEvidence evidence = evidenceOf(state);
    EXPECT_EQ(evidence.turnID, c.turnID) << c.name;
    EXPECT_EQ(evidence.turnStatus, c.turnStatus) << c.name;
  }
}

TEST(CodexProjectionEvidence, ChangesWithAPatchThatAnswersAQuestion) {
  CodexProjection projection = CodexProjection::fromSnapshot(1, "client-A", asyncQuestionThread("active"));
  const SessionNotificationEvidence before = projection.notificationEvidence();
  EXPECT_EQ(before.attentionIDs, Ids{"m1#0"});
  // The reply names question 0 of item m1, the one pending. Its text is reduced when the list is
  // applied, so "yes" is gone before the evidence is read, and the identifier that remains is what
  // settles the question. With nothing left to attend to, the runtime type "active" decides the
  // status again.
  projection.apply(Json::array({patch("add", {"turns", 0, "items", 1},
                                      Json{{"type", "userMessage"},
                                           {"content", Json::array({{{"type", "text"},
                                                                     {"text", replyText("m1", 0, "yes")}}})}})}),
                   1, 2, "client-A");
  EXPECT_THAT(projection.notificationEvidence().attentionIDs, IsEmpty());
  EXPECT_EQ(CodexProjection::status(projection.fields), SessionStatus::working);
}

}  // namespace
}  // namespace qm
