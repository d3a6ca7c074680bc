// The bookkeeping of Codex's asynchronous questions, shared by the database and rollout readers.

#include <algorithm>

#include "history/codex_response_history.h"
#include "observers/codex/thread_json.h"

namespace qm {

// Question items and answers are gathered in two separate maps while records are read and are
// matched only in intervals(), so an answer may be recorded before its question. The first
// presentation of an item and the earliest answer to each question win, which makes it harmless to
// see the same item or reply twice.
void CodexResponseHistory::Questions::present(std::string_view itemID, Date at,
                                              std::int64_t count) {
  if (count < 1 || presented.contains(itemID)) return;
  presented.emplace(std::string(itemID), Presentation{at, count});
}

void CodexResponseHistory::Questions::recordAnswersIn(std::string_view text, Date at) {
  for (const std::string& key : answeredQuestionIDs(text)) {
    auto [found, inserted] = answers.try_emplace(key, at);
    if (!inserted) found->second = std::min(found->second, at);
  }
}

void CodexResponseHistory::Questions::recordAnswersFromItem(const Json& item, Date at) {
  for (const char* key : {"input", "content"}) {
    const Json* parts = jsonArray(jsonMember(item, key));
    if (parts == nullptr || !std::all_of(parts->begin(), parts->end(),
                                         [](const Json& part) { return part.is_object(); })) {
      // One element that is not an object rules out this whole array, but the other key is still
      // tried.
      continue;
    }
    for (const Json& part : *parts) {
      if (const Json* text = jsonMember(part, "text"); text != nullptr && text->is_string()) {
        recordAnswersIn(text->get_ref<const std::string&>(), at);
      }
    }
  }
}

std::vector<ResponseInterval> CodexResponseHistory::Questions::intervals() const {
  std::vector<ResponseInterval> found;
  for (const auto& [itemID, presentation] : presented) {
    std::optional<Date> last;
    bool complete = true;
    for (std::int64_t index = 0; index < presentation.count && complete; ++index) {
      // An item "m1" with two questions, recorded at 10 s and answered by "m1#0" at 14 s and
      // "m1#1" at 12 s, gives 10 to 14. Without "m1#1", or with it at 9 s, the item gives nothing.
      const auto answer = answers.find(itemID + "#" + std::to_string(index));
      complete = answer != answers.end() && answer->second >= presentation.date;
      if (complete) last = last ? std::max(*last, answer->second) : answer->second;
    }
    if (complete && last) {
      found.push_back(
          ResponseInterval{itemID, ResponseMetric::questions, presentation.date, *last});
    }
  }
  return found;
}

}  // namespace qm
