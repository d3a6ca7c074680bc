/*
 * Reduces Codex turn data to a small fixed shape, decides which patch paths fit that shape, and
 * derives the questions still open from it. Reduction runs from container to turn, item and part,
 * where a part's text is parsed for reply markup and rebuilt from the ids found. The key tables
 * below serve both the copying and the path check, so the two agree on the scalar keys. The
 * reduced form keeps what the pending-question search reads, so that search works on it as well as
 * on a full thread.
 */
#include "observers/codex/thread_json.h"

#include <algorithm>

#include "base/text.h"

namespace qm {

namespace {

// Copied whole by sanitizedTurn and accepted as patch targets by isAllowedTurnPatchPath. The
// search for pending questions depends on "status" and "turnStartedAtMs" staying here.
constexpr std::array<std::string_view, 4> keptTurnKeys = {"turnId", "id", "status",
                                                          "turnStartedAtMs"};
constexpr std::array<std::string_view, 4> keptItemKeys = {"id", "type", "delivery", "status"};
constexpr std::array<std::string_view, 2> partListKeys = {"input", "content"};
constexpr std::array<std::string_view, 2> keptPartKeys = {"type", "text"};
// When the latest turn has one of these statuses nothing is pending; any other status, or none,
// leaves its questions open.
constexpr std::array<std::string_view, 2> endingTurnStatuses = {"interrupted", "failed"};

constexpr std::string_view asyncQuestionMarker = "request_user_input_async";

// The type test must come first: get_ref throws on a value of another type.
bool isString(const Json& component, std::string_view value) {
  return component.is_string() && component.get_ref<const std::string&>() == value;
}

// Accepts null, so a jsonMember result can be passed unchecked. An empty array passes, while a
// single non-object element rejects the whole list.
bool isArrayOfObjects(const Json* value) {
  if (value == nullptr || !value->is_array()) return false;
  return std::all_of(value->begin(), value->end(), [](const Json& e) { return e.is_object(); });
}

bool isObjectOfObjects(const Json* value) {
  if (value == nullptr || !value->is_object()) return false;
  return std::all_of(value->begin(), value->end(), [](const Json& e) { return e.is_object(); });
}

// The returned pointer refers into `object` and holds only while that value lives unchanged.
const std::string* stringMember(const Json& object, std::string_view key) {
  const Json* value = jsonMember(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A key missing from `from` stays missing in `to`; no null is written for it.
template <std::size_t N>
void copyKeys(const Json& from, Json& to, const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    if (const Json* value = jsonMember(from, key)) to[std::string(key)] = *value;
  }
}

// A turn's start time for picking the latest turn: a Boolean counts as 1 or 0, anything else
// that is not a number as 0.
double startTimeForPendingQuestions(const Json& turn) {
  const Json* value = jsonMember(turn, "turnStartedAtMs");
  if (value == nullptr) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  return jsonNumber(value).value_or(0);
}

bool isStatusAccepted(const std::string* status) {
  return status != nullptr && *status == "accepted";
}

}  // namespace

std::vector<Json> questionReplyPayload(std::string_view text) {
  // Most texts are ordinary messages (or already emptied); spare them the Unicode trimming.
  if (text.find(questionReplyOpeningTag) == std::string_view::npos) return {};
  const std::string trimmed = trimmedWhitespace(text);
  // `rest` is a view into `trimmed`, which must therefore stay alive until parsing is done.
  std::string_view rest = trimmed;
  if (!rest.starts_with(questionReplyOpeningTag) || !rest.ends_with(questionReplyClosingTag)) {
    return {};
  }
  rest.remove_prefix(questionReplyOpeningTag.size());
  // Removing more than the view holds would be undefined behaviour, hence the bound by the
  // remaining size.
  rest.remove_suffix(std::min(rest.size(), questionReplyClosingTag.size()));
  std::optional<Json> parsed = parseJsonValue(rest);
  if (!parsed || !isArrayOfObjects(&*parsed)) return {};
  return std::vector<Json>(std::make_move_iterator(parsed->begin()),
                           std::make_move_iterator(parsed->end()));
}

std::vector<std::string> questionItemIDs(std::string_view text) {
  std::vector<std::string> ids;
  for (const Json& reply : questionReplyPayload(text)) {
    // Replies without a string id are skipped, so there may be fewer ids than reply objects.
    if (const std::string* id = stringMember(reply, "questionItemId")) ids.push_back(*id);
  }
  return ids;
}

std::optional<std::string> questionID(std::string_view questionItemID) {
  std::optional<Json> parsed = parseJsonValue(questionItemID);
  if (!parsed || !parsed->is_array() || parsed->size() != 3) return std::nullopt;
  const Json& array = *parsed;
  if (!isString(array[0], asyncQuestionMarker) || !array[1].is_string()) return std::nullopt;
  std::optional<std::int64_t> index = jsonInteger(array[2]);
  if (!index) return std::nullopt;
  // Must match the form pendingAsyncQuestionIDs builds, because the two are compared as text:
  // ["request_user_input_async", "m7", 1] gives "m7#1".
  return array[1].get_ref<const std::string&>() + "#" + std::to_string(*index);
}

std::set<std::string> repliedQuestionIDs(std::string_view text) {
  std::set<std::string> ids;
  for (const std::string& itemID : questionItemIDs(text)) {
    if (auto id = questionID(itemID)) ids.insert(std::move(*id));
  }
  return ids;
}

// Only null and the empty string are ruled out by value: false, 0 or an empty array still counts
// as an answer.
std::optional<std::string> answeredQuestionID(const Json& reply) {
  const Json* answer = jsonMember(reply, "answer");
  if (answer == nullptr || answer->is_null()) return std::nullopt;
  if (answer->is_string() && answer->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string* itemID = stringMember(reply, "questionItemId");
  if (itemID == nullptr) return std::nullopt;
  return questionID(*itemID);
}

std::set<std::string> answeredQuestionIDs(std::string_view text) {
  std::set<std::string> ids;
  for (const Json& reply : questionReplyPayload(text)) {
    if (auto id = answeredQuestionID(reply)) ids.insert(std::move(*id));
  }
  return ids;
}

// The result reads back through questionItemIDs as the same ids, so reducing an already reduced
// part changes nothing. One id that cannot be serialized empties the whole result, not just its
// own entry.
std::string redactedQuestionReply(const std::vector<std::string>& questionItemIDs) {
  if (questionItemIDs.empty()) return {};
  Json replies = Json::array();
  for (const std::string& id : questionItemIDs) replies.push_back({{"questionItemId", id}});
  std::string body;
  try {
    body = replies.dump();
  } catch (const Json::exception&) {
    return {};  // an id that is not valid UTF-8
  }
  std::string markup;
  markup.reserve(questionReplyOpeningTag.size() + body.size() + questionReplyClosingTag.size());
  markup.append(questionReplyOpeningTag).append(body).append(questionReplyClosingTag);
  return markup;
}

// Any key but "turns" is handled as the keyed history shape. A value of the wrong type still gives
// the full skeleton with no turns in it.
Json sanitizedTurnContainer(std::string_view key, const Json& value) {
  if (key == "turns") {
    Json turns = Json::array();
    if (value.is_array()) {
      // A malformed turn becomes one with empty items instead of being dropped, so the indices
      // used in patch paths keep their meaning.
      for (const Json& turn : value) turns.push_back(sanitizedTurn(turn));
    }
    return turns;
  }
  Json entities = Json::object();
  if (const Json* source = jsonObject(jsonMember(jsonMember(value, "history"), "entitiesByKey"))) {
    for (auto it = source->begin(); it != source->end(); ++it) {
      entities[it.key()] = sanitizedTurn(it.value());
    }
  }
  return Json{{"history", Json{{"entitiesByKey", std::move(entities)}}}};
}

Json sanitizedTurn(const Json& turn) {
  Json result = Json::object();
  copyKeys(turn, result, keptTurnKeys);
  Json items = Json::array();
  if (const Json* source = jsonArray(jsonMember(turn, "items"))) {
    for (const Json& item : *source) items.push_back(sanitizedItem(item));
  }
  result["items"] = std::move(items);
  return result;
}

Json sanitizedItem(const Json& item) {
  Json result = Json::object();
  copyKeys(item, result, keptItemKeys);
  if (const Json* questions = jsonArray(jsonMember(item, "questions"))) {
    // Only how many questions there are matters.
    result["questions"] = Json(questions->size(), Json::object());
  }
  for (std::string_view key : partListKeys) {
    const Json* parts = jsonMember(item, key);
    // Unlike a turn's items, a missing or mixed part list leaves its key out.
    if (!isArrayOfObjects(parts)) continue;
    Json reduced = Json::array();
    for (const Json& part : *parts) reduced.push_back(sanitizedPart(part));
    result[std::string(key)] = std::move(reduced);
  }
  return result;
}

Json sanitizedPart(const Json& part) {
  const std::string* type = stringMember(part, "type");
  const std::string* text = stringMember(part, "text");
  // Both keys are always written. Ordinary text such as "hello" yields no ids and so becomes "".
  return Json{{"type", type != nullptr ? *type : std::string()},
              {"text", redactedQuestionReply(questionItemIDs(text != nullptr ? *text : ""))}};
}

// Judges the path alone, not the value to be put there; a short path such as ["turns", 3] passes
// and stands for a whole turn. Turn keys and list indices are not examined. For ["turns", 3,
// "items", 0, "content", 1, "text"], base is 2, "content" sits at base + 2, and the count of 7
// equals base + 5, so it passes.
bool isAllowedTurnPatchPath(const Json& path) {
  if (!path.is_array() || path.empty() || !isStringIn(path[0], turnContainerKeys)) return false;
  const std::size_t count = path.size();
  std::size_t base = 2;  // index of the first component below the turn prefix
  if (isString(path[0], "turnHistory")) {
    if (count >= 2 && !isString(path[1], "history")) return false;
    if (count >= 3 && !isString(path[2], "entitiesByKey")) return false;
    base = 4;
  }
  if (count <= base) return true;

  const Json& turnKey = path[base];
  // Exact length: the value may be replaced whole, but nothing below it can be addressed.
  if (isStringIn(turnKey, keptTurnKeys)) return count == base + 1;
  if (!isString(turnKey, "items")) return false;
  if (count <= base + 2) return true;

  const Json& itemKey = path[base + 2];
  if (isStringIn(itemKey, keptItemKeys)) return count == base + 3;
  // The list or one element may be patched, nothing deeper, since reduced questions are empty
  // objects.
  if (isString(itemKey, "questions")) return count <= base + 4;
  if (isStringIn(itemKey, partListKeys)) {
    if (count <= base + 4) return true;
    return count == base + 5 && isStringIn(path[base + 4], keptPartKeys);
  }
  return false;
}

std::set<std::string> pendingAsyncQuestionIDs(const Json& thread) {
  std::vector<const Json*> turns;
  if (const Json* list = jsonMember(thread, "turns"); isArrayOfObjects(list)) {
    for (const Json& turn : *list) turns.push_back(&turn);
  }
  const Json* entities = jsonMember(jsonMember(jsonMember(thread, "turnHistory"), "history"),
                                    "entitiesByKey");
  if (isObjectOfObjects(entities)) {
    for (const Json& turn : *entities) turns.push_back(&turn);
  }
  if (turns.empty()) return {};

  const Json* latest = turns.front();
  double latestStart = startTimeForPendingQuestions(*latest);
  for (const Json* turn : turns) {
    double start = startTimeForPendingQuestions(*turn);
    // The strict comparison keeps the earlier candidate on a tie, with "turns" ahead of the
    // history: starts 5, 9, 9 pick the second. With no start times at all, the first turn wins.
    if (start > latestStart) {
      latest = turn;
      latestStart = start;
    }
  }
  if (const std::string* status = stringMember(*latest, "status");
      status != nullptr && isOneOf(endingTurnStatuses, *status)) {
    return {};
  }

  const Json* items = jsonMember(*latest, "items");
  if (!isArrayOfObjects(items)) return {};
  std::set<std::string> asked;
  std::set<std::string> replied;
  for (const Json& item : *items) {
    const std::string* type = stringMember(item, "type");
    if (type == nullptr) continue;
    if (*type == "agentMessage") {
      const std::string* delivery = stringMember(item, "delivery");
      const std::string* id = stringMember(item, "id");
      const Json* questions = jsonArray(jsonMember(item, "questions"));
      if (delivery == nullptr || *delivery != "async" || id == nullptr || questions == nullptr) {
        continue;
      }
      for (std::size_t index = 0; index < questions->size(); ++index) {
        asked.insert(*id + "#" + std::to_string(index));
      }
    } else if (*type == "userMessage" || (*type == "steeringUserMessage" &&
                                          isStatusAccepted(stringMember(item, "status")))) {
      for (std::string_view key : partListKeys) {
        const Json* parts = jsonMember(item, key);
        if (!isArrayOfObjects(parts)) continue;
        for (const Json& part : *parts) {
          if (const std::string* text = stringMember(part, "text")) {
            // Naming a question is enough, with or without an answer, which is why reduced replies
            // can omit the answers.
            replied.merge(repliedQuestionIDs(*text));
          }
        }
      }
    }
  }
  // Subtracting after the loop makes the order of items irrelevant. If "m7" asks two questions and
  // a reply names index 1, "m7#0" remains.
  for (const std::string& id : replied) asked.erase(id);
  return asked;
}

}  // namespace qm
