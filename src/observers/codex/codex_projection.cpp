#include "observers/codex/codex_projection.h"

#include <algorithm>
#include <variant>

#include "base/number_text.h"
#include "base/text.h"
#include "observers/codex/thread_json.h"
#include "sessions/observation_error.h"

namespace qm {

namespace {

constexpr std::array<std::string_view, 2> keptRuntimeStatusKeys = {"type", "activeFlags"};
constexpr std::array<std::string_view, 3> keptRequestKeys = {"id", "requestId", "method"};
constexpr std::array<std::string_view, 2> attentionFlags = {"waitingOnApproval",
                                                            "waitingOnUserInput"};

enum class PatchOp { add, replace, remove };

std::optional<PatchOp> patchOpFromJson(const Json* op) {
  if (op == nullptr || !op->is_string()) return std::nullopt;
  const std::string& text = op->get_ref<const std::string&>();
  if (text == "add") return PatchOp::add;
  if (text == "replace") return PatchOp::replace;
  if (text == "remove") return PatchOp::remove;
  return std::nullopt;
}

[[noreturn]] void failUpdate() { throw ObservationError::invalidUpdate(); }

bool isArrayOfObjects(const Json* value) {
  if (value == nullptr || !value->is_array()) return false;
  return std::all_of(value->begin(), value->end(), [](const Json& e) { return e.is_object(); });
}

template <std::size_t N>
Json keptKeys(const Json& object, const std::array<std::string_view, N>& keys) {
  Json result = Json::object();
  for (std::string_view key : keys) {
    if (const Json* value = jsonMember(object, key)) result[std::string(key)] = *value;
  }
  return result;
}

std::optional<Json> reducedRuntimeStatus(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  return keptKeys(*value, keptRuntimeStatusKeys);
}

std::optional<Json> reducedRequests(const Json* value) {
  if (!isArrayOfObjects(value)) return std::nullopt;
  Json requests = Json::array();
  for (const Json& request : *value) requests.push_back(keptKeys(request, keptRequestKeys));
  return requests;
}

// Replaces `fields[key]` by its reduced form, or drops it when there is none.
void storeReduced(Json& fields, std::string_view key, std::optional<Json> reduced) {
  if (reduced) {
    fields[std::string(key)] = std::move(*reduced);
  } else if (auto it = fields.find(key); it != fields.end()) {
    fields.erase(it);
  }
}

bool isAttentionRequest(const Json& request) {
  const Json* method = jsonMember(request, "method");
  std::string_view text;
  if (method != nullptr && method->is_string()) text = method->get_ref<const std::string&>();
  return containsIgnoringCase(text, "approval") || text == "item/tool/requestUserInput";
}

// --- Applying one operation in place, with an undo log ---

// How to take back one change to the kept tree. The container changed is reached from the root
// by the first `depth` components of the patch's path (the patches outlive the log).
struct UndoStep {
  enum class Kind { restoreKey, eraseKey, restoreIndex, eraseIndex, insertIndex, restoreAll };
  Kind kind;
  const Json* path = nullptr;
  std::size_t depth = 0;
  std::string key;
  std::size_t index = 0;
  Json old;
};

using UndoLog = std::vector<UndoStep>;

// Grows the log ahead of a change, so that logging it cannot fail once the change is made.
void makeRoomForStep(UndoLog& log) {
  if (log.size() == log.capacity()) log.reserve(std::max<std::size_t>(8, 2 * log.capacity()));
}

Json& containerAt(Json& root, const Json& path, std::size_t depth) {
  Json* node = &root;
  for (std::size_t i = 0; i < depth; ++i) {
    const Json& component = path[i];
    if (node->is_object()) {
      node = &node->find(component.get_ref<const std::string&>()).value();
    } else {
      node = &(*node)[static_cast<std::size_t>(*jsonInteger(component))];
    }
  }
  return *node;
}

void rollBack(UndoLog& log, Json& root) {
  for (auto step = log.rbegin(); step != log.rend(); ++step) {
    if (step->kind == UndoStep::Kind::restoreAll) {
      root = std::move(step->old);
      continue;
    }
    Json& container = containerAt(root, *step->path, step->depth);
    switch (step->kind) {
      case UndoStep::Kind::restoreKey:
        container[step->key] = std::move(step->old);
        break;
      case UndoStep::Kind::eraseKey:
        container.erase(step->key);
        break;
      case UndoStep::Kind::restoreIndex:
        container[step->index] = std::move(step->old);
        break;
      case UndoStep::Kind::eraseIndex:
        container.erase(step->index);
        break;
      case UndoStep::Kind::insertIndex:
        container.insert(container.begin() + static_cast<std::ptrdiff_t>(step->index),
                         std::move(step->old));
        break;
      case UndoStep::Kind::restoreAll:
        break;
    }
  }
  log.clear();
}

// Applies `op` at the non-empty `path` inside `root`, walking down without copying anything but
// the value written. Each change is logged in `undo` when given. A change that allocates is
// logged after it succeeded, one that moves an old value out before; the log has room for the
// step beforehand, so no old value can be lost half-way.
void applyInPlace(PatchOp op, const Json& path, Json value, Json& root, UndoLog* undo) {
  if (undo != nullptr) makeRoomForStep(*undo);
  auto record = [&](UndoStep::Kind kind, std::size_t depth, const std::string* key,
                    std::size_t index, Json* old) {
    if (undo == nullptr) return;
    UndoStep step{kind, &path, depth, key != nullptr ? *key : std::string(), index, Json()};
    if (old != nullptr) step.old = std::move(*old);
    undo->push_back(std::move(step));
  };
  Json* container = &root;
  const std::size_t last = path.size() - 1;
  for (std::size_t i = 0;; ++i) {
    const Json& component = path[i];
    if (container->is_object()) {
      if (!component.is_string()) failUpdate();
      const std::string& key = component.get_ref<const std::string&>();
      auto it = container->find(key);
      if (i < last) {
        if (it == container->end()) failUpdate();
        container = &it.value();
        continue;
      }
      if (it == container->end()) {
        if (op != PatchOp::add) failUpdate();
        container->emplace(key, std::move(value));
        record(UndoStep::Kind::eraseKey, i, &key, 0, nullptr);
      } else if (op == PatchOp::remove) {
        record(UndoStep::Kind::restoreKey, i, &key, 0, &it.value());
        container->erase(it);
      } else {
        record(UndoStep::Kind::restoreKey, i, &key, 0, &it.value());
        it.value() = std::move(value);
      }
      return;
    }
    if (container->is_array()) {
      std::optional<std::int64_t> signedIndex = jsonInteger(component);
      if (!signedIndex || *signedIndex < 0) failUpdate();
      const auto index = static_cast<std::uint64_t>(*signedIndex);
      const std::size_t count = container->size();
      if (i < last) {
        if (index >= count) failUpdate();
        container = &(*container)[index];
        continue;
      }
      if (op == PatchOp::add) {
        if (index > count) failUpdate();
        container->insert(container->begin() + static_cast<std::ptrdiff_t>(index),
                          std::move(value));
        record(UndoStep::Kind::eraseIndex, i, nullptr, index, nullptr);
      } else {
        if (index >= count) failUpdate();
        Json& element = (*container)[index];
        if (op == PatchOp::remove) {
          record(UndoStep::Kind::insertIndex, i, nullptr, index, &element);
          container->erase(index);
        } else {
          record(UndoStep::Kind::restoreIndex, i, nullptr, index, &element);
          element = std::move(value);
        }
      }
      return;
    }
    failUpdate();
  }
}

// --- Reducing only what a patch list touched ---

// One resolved path component: an object key or an array index.
using PathStep = std::variant<std::string, std::int64_t>;
using StepPath = std::vector<PathStep>;

// The places a patch list may have left out of reduced form. Every other part of the kept tree
// was reduced before and stays so (the reduction is idempotent), so reducing these places after
// the list gives the same result as reducing the whole state, at a cost that does not grow with
// the thread. Places are whole top-level fields, single turns and single items; the paths of
// turns and items are moved along when later patches of the list insert or remove before them.
class PendingReduction {
 public:
  void reset() { *this = PendingReduction(); }

  // After a successful write at `path`, whose first component is a projection field key and
  // which passed the path filters.
  void noteWrite(PatchOp op, const Json& path) {
    const std::string& key = path[0].get_ref<const std::string&>();
    if (key == "threadRuntimeStatus") {
      runtimeStatus_ = true;
      return;
    }
    if (key == "requests") {
      requests_ = true;  // a short list; reduced whole
      return;
    }
    const std::size_t container = key == "turns" ? 0 : 1;
    const std::size_t base = turnBase(container);
    if (containers_[container]) return;
    const std::size_t count = path.size();
    if (count < base) {
      markWholeContainer(container);
      return;
    }
    StepPath steps;
    for (std::size_t i = 0; i < std::min(count, base + 2); ++i) steps.push_back(stepOf(path[i]));
    if (count <= base + 2) follow(container, op, steps);

    if (count == base) {
      if (op != PatchOp::remove) addUnit(container, std::move(steps));
    } else if (count == base + 1) {
      // A kept turn key holds any value unchanged; a new "items" list needs its turn reduced.
      if (std::get_if<std::string>(&steps[base]) != nullptr &&
          std::get<std::string>(steps[base]) == "items") {
        steps.resize(base);
        addUnit(container, std::move(steps));
      }
    } else if (count > base + 2 || op != PatchOp::remove) {
      addUnit(container, std::move(steps));  // the item
    }
  }

  void reduce(Json& fields) const {
    if (runtimeStatus_) {
      storeReduced(fields, "threadRuntimeStatus",
                   reducedRuntimeStatus(jsonMember(fields, "threadRuntimeStatus")));
    }
    if (requests_) {
      storeReduced(fields, "requests", reducedRequests(jsonMember(fields, "requests")));
    }
    for (std::size_t container = 0; container < 2; ++container) {
      if (!containers_[container]) continue;
      std::string_view key = turnContainerKeys[container];
      if (auto it = fields.find(key); it != fields.end()) {
        it.value() = sanitizedTurnContainer(key, it.value());
      }
    }
    for (const StepPath& unit : units_) {
      Json* node = locate(fields, unit);
      if (node == nullptr) continue;  // cannot happen: every place is followed or dropped
      const std::size_t container = containerOf(unit);
      *node = unit.size() == turnBase(container) ? sanitizedTurn(*node) : sanitizedItem(*node);
    }
  }

 private:
  // Beyond this many separate places one list rewrites a whole container; that bounds the
  // bookkeeping of a huge list by its own length.
  static constexpr std::size_t maximumUnits = 64;

  static std::size_t turnBase(std::size_t container) { return container == 0 ? 2 : 4; }

  static std::size_t containerOf(const StepPath& unit) {
    return std::get<std::string>(unit[0]) == "turns" ? 0 : 1;
  }

  static PathStep stepOf(const Json& component) {
    if (component.is_string()) return component.get_ref<const std::string&>();
    return jsonInteger(component).value_or(-1);
  }

  static Json* locate(Json& root, const StepPath& unit) {
    Json* node = &root;
    for (const PathStep& step : unit) {
      if (const auto* key = std::get_if<std::string>(&step)) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(*key);
        if (it == node->end()) return nullptr;
        node = &it.value();
      } else {
        const std::int64_t index = std::get<std::int64_t>(step);
        if (!node->is_array() || index < 0 || static_cast<std::uint64_t>(index) >= node->size()) {
          return nullptr;
        }
        node = &(*node)[static_cast<std::size_t>(index)];
      }
    }
    return node;
  }

  void markWholeContainer(std::size_t container) {
    containers_[container] = true;
    std::erase_if(units_, [container](const StepPath& unit) { return containerOf(unit) == container; });
  }

  // Moves or drops the recorded places of `container` after a write at `steps` (the whole path)
  // changed the node that holds them: an insertion or removal in an array shifts the later
  // elements; a write or removal at a place's own ancestor supersedes it.
  void follow(std::size_t container, PatchOp op, const StepPath& steps) {
    const std::size_t last = steps.size() - 1;
    std::vector<StepPath> kept;
    kept.reserve(units_.size());
    for (StepPath& unit : units_) {
      if (containerOf(unit) == container && last < unit.size() &&
          std::equal(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(last),
                     unit.begin()) &&
          !followed(op, steps[last], unit[last])) {
        continue;  // superseded
      }
      kept.push_back(std::move(unit));
    }
    units_ = std::move(kept);
  }

  // Adjusts `held`, a place's component below the node written at `written`; false when the
  // place was overwritten or removed.
  static bool followed(PatchOp op, const PathStep& written, PathStep& held) {
    const auto* writtenIndex = std::get_if<std::int64_t>(&written);
    auto* heldIndex = std::get_if<std::int64_t>(&held);
    if (writtenIndex == nullptr || heldIndex == nullptr) return written != held;
    switch (op) {
      case PatchOp::add:
        if (*heldIndex >= *writtenIndex) ++*heldIndex;
        return true;
      case PatchOp::remove:
        if (*heldIndex == *writtenIndex) return false;
        if (*heldIndex > *writtenIndex) --*heldIndex;
        return true;
      case PatchOp::replace:
        return *heldIndex != *writtenIndex;
    }
    return true;
  }

  void addUnit(std::size_t container, StepPath unit) {
    for (const StepPath& held : units_) {
      if (held.size() <= unit.size() &&
          std::equal(held.begin(), held.end(), unit.begin())) {
        return;  // already covered
      }
    }
    // A turn covers the items recorded under it.
    std::erase_if(units_, [&](const StepPath& held) {
      return held.size() > unit.size() && std::equal(unit.begin(), unit.end(), held.begin());
    });
    if (units_.size() >= maximumUnits) {
      markWholeContainer(container);
      return;
    }
    units_.push_back(std::move(unit));
  }

  bool runtimeStatus_ = false;
  bool requests_ = false;
  std::array<bool, 2> containers_{};  // indexed like turnContainerKeys
  std::vector<StepPath> units_;
};

bool isProjectionFieldKey(std::string_view key) {
  return isOneOf(CodexProjection::projectionFieldKeys, key);
}

// Whether a patch at `path` (first component `key`, a projection field key) reaches something
// the reduced form keeps; other patches are skipped.
bool isKeptPatchPath(std::string_view key, const Json& path) {
  if (key == "requests") return path.size() < 3 || isStringIn(path[2], keptRequestKeys);
  if (key == "threadRuntimeStatus") {
    return path.size() < 2 || isStringIn(path[1], keptRuntimeStatusKeys);
  }
  return isAllowedTurnPatchPath(path);
}

// A turn's start time for the evidence: only real numbers count.
std::optional<double> evidenceStartTime(const Json& turn) {
  return jsonNumber(jsonMember(turn, "turnStartedAtMs"));
}

// The status rules that follow the pending questions, so that callers holding them need not
// walk the latest turn again.
SessionStatus statusAfterQuestions(const Json& state, const std::set<std::string>& pendingQuestions) {
  if (!pendingQuestions.empty()) return SessionStatus::needsAttention;

  const Json* runtimeStatus = jsonObject(jsonMember(state, "threadRuntimeStatus"));
  if (const Json* flags = jsonArray(jsonMember(runtimeStatus, "activeFlags"));
      flags != nullptr &&
      std::all_of(flags->begin(), flags->end(), [](const Json& f) { return f.is_string(); }) &&
      std::any_of(flags->begin(), flags->end(),
                  [](const Json& f) { return isStringIn(f, attentionFlags); })) {
    return SessionStatus::needsAttention;
  }

  if (const Json* requests = jsonMember(state, "requests");
      isArrayOfObjects(requests) &&
      std::any_of(requests->begin(), requests->end(), isAttentionRequest)) {
    return SessionStatus::needsAttention;
  }

  const std::optional<std::string> type = jsonString(jsonMember(runtimeStatus, "type"));
  if (type == "active") return SessionStatus::working;
  if (type == "idle" || type == "notLoaded") return SessionStatus::idle;
  return SessionStatus::unknown;
}

}  // namespace

CodexProjection CodexProjection::fromSnapshot(std::int64_t revision, std::string owner,
                                              const Json& conversationState) {
  return CodexProjection{revision, std::move(owner), sanitized(conversationState)};
}

void CodexProjection::apply(const Json& patches, std::int64_t baseRevision,
                            std::int64_t revision, const std::string& owner) {
  if (owner != this->owner || baseRevision != this->revision || this->revision >= revision) {
    failUpdate();
  }
  if (!patches.is_array()) failUpdate();

  // Patches change the kept tree in place; a failure takes back what the list already did, so
  // the cost follows the patches and not the size of the thread.
  UndoLog undo;
  PendingReduction pending;
  try {
    for (const Json& patch : patches) {
      const Json* path = jsonArray(jsonMember(patch, "path"));
      const std::optional<PatchOp> op = patchOpFromJson(jsonMember(patch, "op"));
      if (path == nullptr || !op) failUpdate();
      const Json* value = jsonMember(patch, "value");

      if (path->empty()) {
        if (*op == PatchOp::remove || value == nullptr || !value->is_object()) failUpdate();
        Json replacement = sanitized(*value);
        makeRoomForStep(undo);
        undo.push_back({UndoStep::Kind::restoreAll, nullptr, 0, {}, 0, std::move(fields)});
        fields = std::move(replacement);
        pending.reset();
        continue;
      }

      const Json& first = (*path)[0];
      if (!first.is_string()) failUpdate();
      const std::string& key = first.get_ref<const std::string&>();
      if (!isProjectionFieldKey(key) || !isKeptPatchPath(key, *path)) continue;

      Json written = *op != PatchOp::remove && value != nullptr ? *value : Json();
      applyInPlace(*op, *path, std::move(written), fields, &undo);
      pending.noteWrite(*op, *path);
    }
  } catch (...) {
    rollBack(undo, fields);
    throw;
  }
  pending.reduce(fields);
  this->revision = revision;
}

Json CodexProjection::apply(std::string_view op, const Json& path,
                            const std::optional<Json>& value, Json container) {
  const Json opText(op);
  const std::optional<PatchOp> parsed = patchOpFromJson(&opText);
  if (!parsed || !path.is_array()) failUpdate();
  Json written = value.value_or(Json());
  if (path.empty()) return written;
  applyInPlace(*parsed, path, std::move(written), container, nullptr);
  return container;
}

Json CodexProjection::sanitized(const Json& state) {
  Json result = Json::object();
  if (auto status = reducedRuntimeStatus(jsonMember(state, "threadRuntimeStatus"))) {
    result["threadRuntimeStatus"] = std::move(*status);
  }
  if (auto requests = reducedRequests(jsonMember(state, "requests"))) {
    result["requests"] = std::move(*requests);
  }
  for (std::string_view key : turnContainerKeys) {
    if (const Json* value = jsonMember(state, key)) {
      result[std::string(key)] = sanitizedTurnContainer(key, *value);
    }
  }
  return result;
}

SessionStatus CodexProjection::status(const Json& state) {
  return statusAfterQuestions(state, pendingAsyncQuestionIDs(state));
}


std::vector<Json> CodexProjection::turns(const Json& entitiesByKey) {
  std::vector<Json> result;
  if (!entitiesByKey.is_object()) return result;
  for (auto it = entitiesByKey.begin(); it != entitiesByKey.end(); ++it) {
    Json turn = it.value();
    if (turn.is_object() && !turn.contains("turnId") && !turn.contains("id")) {
      turn["turnId"] = it.key();
    }
    result.push_back(std::move(turn));
  }
  return result;
}

SessionNotificationEvidence CodexProjection::notificationEvidence() const {
  SessionNotificationEvidence evidence;
  evidence.continuity = owner;
  evidence.attentionIDs = pendingAsyncQuestionIDs(fields);
  evidence.sourceStatus = statusAfterQuestions(fields, evidence.attentionIDs);

  if (const Json* requests = jsonMember(fields, "requests"); isArrayOfObjects(requests)) {
    for (const Json& request : *requests) {
      if (!isAttentionRequest(request)) continue;
      const Json* id = jsonMember(request, "requestId");
      if (id == nullptr) id = jsonMember(request, "id");
      if (id == nullptr) continue;
      if (id->is_string()) {
        evidence.attentionIDs.insert("request:" + id->get_ref<const std::string&>());
      } else if (auto number = jsonNumber(id)) {
        evidence.attentionIDs.insert("request:" + numberText(*number));
      }
    }
  }

  // The latest turn, read in place: the same pick as over the list of "turns" followed by
  // `turns(in:)` of the history, without copying any turn. An entity turn that has neither
  // "turnId" nor "id" is known by its entity key.
  const Json* latest = nullptr;
  const std::string* latestKey = nullptr;
  double latestStart = 0;
  auto consider = [&](const Json& turn, const std::string* entityKey) {
    std::optional<double> start = evidenceStartTime(turn);
    if (!start || (latest != nullptr && *start <= latestStart)) return;
    latest = &turn;
    latestKey = entityKey;
    latestStart = *start;
  };
  if (const Json* list = jsonMember(fields, "turns"); isArrayOfObjects(list)) {
    for (const Json& turn : *list) consider(turn, nullptr);
  }
  if (const Json* entities = jsonObject(jsonMember(
          jsonMember(jsonMember(fields, "turnHistory"), "history"), "entitiesByKey"));
      entities != nullptr &&
      std::all_of(entities->begin(), entities->end(), [](const Json& t) { return t.is_object(); })) {
    for (auto it = entities->begin(); it != entities->end(); ++it) consider(it.value(), &it.key());
  }
  if (latest != nullptr) {
    if (auto turnID = jsonString(*latest, "turnId")) {
      evidence.turnID = std::move(turnID);
    } else if (auto id = jsonString(*latest, "id")) {
      evidence.turnID = std::move(id);
    } else if (latestKey != nullptr && !latest->contains("turnId") && !latest->contains("id")) {
      evidence.turnID = *latestKey;
    }
    evidence.turnStatus = jsonString(*latest, "status");
  }
  return evidence;
}

}  // namespace qm
