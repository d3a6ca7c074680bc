#pragma once
// Pure helpers over the JSON object with which Codex describes a conversation (a thread): its turns,
// the items of each turn and the parts of each message. They reduce the turn containers to the
// keys the observers read, decide which patch paths inside them may be applied, and read the
// question-reply markup with which Codex sends a user's answers to an agent's asynchronous
// questions.
//
// A question id names one asynchronous question: the asking agent message's item id, "#", and the
// question's zero-based index in decimal ("m7#1").
//
// Every helper is stateless and safe to call from several threads at once. None throws: a value
// of the wrong JSON type counts as absent and malformed input gives an empty result.

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qm {

// Whether `value` is one of the fixed texts of `set`.
template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Whether a JSON value (a key in a patch path, a flag) is a string among the fixed texts of `set`.
template <std::size_t N>
bool isStringIn(const Json& component, const std::array<std::string_view, N>& set) {
  return component.is_string() && isOneOf(set, component.get_ref<const std::string&>());
}

// The keys of a thread that hold turns.
inline constexpr std::array<std::string_view, 2> turnContainerKeys = {"turns", "turnHistory"};

inline constexpr std::string_view questionReplyOpeningTag = "<send_user_message_question_reply>";
inline constexpr std::string_view questionReplyClosingTag = "</send_user_message_question_reply>";

// The reply objects of a question-reply message; empty when `text` is not one.
std::vector<Json> questionReplyPayload(std::string_view text);
// The "questionItemId" strings of the reply objects, in order.
std::vector<std::string> questionItemIDs(std::string_view text);
// The question id named by a question item id (the JSON text of
// ["request_user_input_async", item id, index]), or absent.
std::optional<std::string> questionID(std::string_view questionItemID);
// Question ids named by the reply, answered or not.
std::set<std::string> repliedQuestionIDs(std::string_view text);
// The question id of one reply object when it carries a real answer (present, not null, not "").
std::optional<std::string> answeredQuestionID(const Json& reply);
// Question ids that the reply answers.
std::set<std::string> answeredQuestionIDs(std::string_view text);
// Question-reply markup naming only the given question item ids, without answers; "" for none.
std::string redactedQuestionReply(const std::vector<std::string>& questionItemIDs);

// The reduced form of one turn container ("turns" or "turnHistory"): identifiers, statuses, start
// times, items and parts, with every message text emptied except the ids inside a question reply.
Json sanitizedTurnContainer(std::string_view key, const Json& value);
Json sanitizedTurn(const Json& turn);
Json sanitizedItem(const Json& item);
Json sanitizedPart(const Json& part);

// Whether a patch at `path` (a JSON array of keys and indices, starting with a turn container key)
// reaches only what the reduced form keeps.
bool isAllowedTurnPatchPath(const Json& path);

// The asynchronous questions of the thread's latest turn that no user message has replied to.
std::set<std::string> pendingAsyncQuestionIDs(const Json& thread);

}  // namespace qm
