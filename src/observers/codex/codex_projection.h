#pragma once
// The monitor's copy of one Codex thread as the desktop app streams it: created from a snapshot,
// then advanced by patch lists, one revision at a time and only from the client that sent the
// snapshot. Only the keys the observers read are kept (see `sanitized`), so no message text is
// held and the size is bounded by the number of turns, items and parts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "sessions/notification_evidence.h"
#include "sessions/session_status.h"

namespace qm {

struct CodexProjection {
  // The only first path components a patch may touch.
  static constexpr std::array<std::string_view, 4> projectionFieldKeys = {
      "threadRuntimeStatus", "requests", "turns", "turnHistory"};

  std::int64_t revision = 0;  // the revision of the thread state reflected
  std::string owner;          // the desktop client whose stream created the projection
  Json fields = Json::object();  // always in reduced form

  // A projection of a snapshot: `conversationState` is reduced on the way in.
  static CodexProjection fromSnapshot(std::int64_t revision, std::string owner,
                                      const Json& conversationState);

  // Applies a patch list that turns revision `baseRevision` into `revision`, sent by `owner`.
  // All or nothing: throws ObservationError::invalidUpdate and leaves the projection exactly as
  // it was when the owner differs, the revisions do not continue the one held, or any patch
  // fails. Patches outside the kept keys are skipped. The work is proportional to the patches,
  // not to the size of the thread.
  void apply(const Json& patches, std::int64_t baseRevision, std::int64_t revision,
             const std::string& owner);

  // One patch operation ("add", "replace" or "remove") at `path` (keys and integral indices) in
  // `container`; an absent value counts as null. Returns the changed container; throws
  // ObservationError::invalidUpdate when the operation cannot be applied.
  static Json apply(std::string_view op, const Json& path, const std::optional<Json>& value,
                    Json container);

  // The reduced form of a thread state: "threadRuntimeStatus" with only "type" and "activeFlags",
  // "requests" with only "id", "requestId" and "method", and the reduced turn containers.
  static Json sanitized(const Json& state);

  // working, needsAttention, idle or unknown (never completed) for a reduced or raw state.
  static SessionStatus status(const Json& state);

  // The turns of a "turnHistory" entities object, in the object's order; a turn without "turnId"
  // and "id" gets its entity key as "turnId".
  static std::vector<Json> turns(const Json& entitiesByKey);

  SessionNotificationEvidence notificationEvidence() const;
};

}  // namespace qm
