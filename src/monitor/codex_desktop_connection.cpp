/*
 * Keeps one socket stream to the desktop app and turns its JSON broadcasts into one projection per
 * catalog thread. connectDesktop opens the stream and ties its events to a generation number; the
 * ready event sends initialize, and a successful response follows the whole catalog. After that,
 * received decodes bytes into messages, handleDesktopMessage lets through broadcasts about local
 * catalog threads, and handleStateChange replaces or patches the projection. An unusable update
 * goes to invalidUpdate, which restarts that one thread's stream, while a broken stream goes to
 * lose, which drops them all. catalog_ is a reference, so catalogReplaced must run before its
 * contents change.
 */
#include "monitor/codex_desktop_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <utility>
#include <vector>

#include "base/tick_timing.h"
#include "base/uuid.h"
#include "sessions/observation_error.h"

namespace qm {

namespace {

constexpr std::string_view kSessionPrefix = "codex:";

// The follow / unfollow broadcast for one conversation.
Json followMessage(bool following, const std::string& sessionID) {
  // The prefix is cut off by length alone, so callers pass ids that start with it: "codex:abc"
  // gives "abc", and an id of six characters or fewer gives an empty one.
  const std::string conversationID =
      sessionID.size() > kSessionPrefix.size() ? sessionID.substr(kSessionPrefix.size()) : "";
  return Json{{"type", "broadcast"},
              {"method", "thread-stream-following-changed"},
              {"version", 1},
              {"params",
               {{"conversationId", conversationID}, {"hostId", "local"}, {"following", following}}}};
}

bool isSupportedVersion(const Json& message) {
  // Without a readable version the optional is empty and equals neither number, so such a message
  // counts as unsupported, as does version 12.
  const std::optional<std::int64_t> version = jsonInteger(message, "version");
  return version == 11 || version == 13;
}

// A list of patch objects, or null.
const Json* patchList(const Json& change) {
  const Json* patches = jsonArray(change, "patches");
  if (patches == nullptr) return nullptr;
  // One entry that is not an object rejects the whole list, so a patch set is never applied in
  // part. An empty array passes.
  for (const Json& patch : *patches) {
    if (!patch.is_object()) return nullptr;
  }
  return patches;
}

}  // namespace

CodexDesktopConnection::CodexDesktopConnection(std::filesystem::path codexHome,
                                               StreamConnector connector, const Clock& clock,
                                               const CodexCatalog::Sessions& catalog,
                                               std::function<void()> publish)
    : codexHome_(std::move(codexHome)),
      connector_(std::move(connector)),
      clock_(clock),
      catalog_(catalog),
      publish_(std::move(publish)) {}

// Members go in reverse order of declaration, so lifetime_, the last one, goes first. The weak
// pointers in the events have expired by the time connection_ is destroyed.
CodexDesktopConnection::~CodexDesktopConnection() = default;

std::filesystem::path CodexDesktopConnection::socketPath(const std::filesystem::path& codexHome) {
  return codexHome / "ipc" / "ipc.sock";
}

bool CodexDesktopConnection::isTrustedSocket(const std::filesystem::path& socket) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at this path fails the socket test even when
  // it points to a socket.
  if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
      info.st_uid != ::getuid()) {
    return false;
  }
  // The folder's own file type plays no part: only who owns it and who may write to it.
  struct stat folder {};
  // The mask 022 picks the write bits of group and others: a folder with mode 0755 passes, one
  // with 0775 leaves 020 and fails.
  return ::lstat(socket.parent_path().c_str(), &folder) == 0 && folder.st_uid == ::getuid() &&
         (folder.st_mode & 022) == 0;
}

// ---- The connection ----

void CodexDesktopConnection::connectDesktop() {
  const std::filesystem::path socket = socketPath(codexHome_);
  if (!isTrustedSocket(socket)) {
    state_.issue = std::string(kUnavailableIssue);
    return;
  }
  // The events below capture this number. Once it moves on, here or in disconnectDesktop, whatever
  // an earlier stream still reports is ignored.
  const std::uint64_t generation = ++generation_;
  // The events may outlive this object, so each one tests the weak pointer before it touches a
  // member through this.
  const std::weak_ptr<char> alive = lifetime_;
  StreamConnection::Events events;
  events.ready = [alive, this, generation] {
    if (!alive.expired()) connectionStateChanged(Change::ready, generation);
  };
  events.received = [alive, this, generation](std::string_view bytes) {
    if (!alive.expired()) received(bytes, generation);
  };
  events.ended = [alive, this, generation] {
    if (!alive.expired()) connectionStateChanged(Change::ended, generation);
  };
  events.failed = [alive, this, generation] {
    if (!alive.expired()) connectionStateChanged(Change::failed, generation);
  };
  state_.initializedAt = clock_.now();
  // A partial frame left from an earlier stream would otherwise be read as the start of this one.
  decoder_.buffer.clear();
  streaming_ = false;
  connection_ = connector_(socket.string(), std::move(events));
  // A connection that could not even be started is retried by the next tick.
  if (!connection_) {
    disconnectDesktop();
    return;
  }
  state_.connected = true;
}

void CodexDesktopConnection::disconnectDesktop() {
  // Raised before the reset, so that an event the old connection delivers while it closes is
  // already stale.
  ++generation_;
  connection_.reset();
  streaming_ = false;
  state_.connected = false;
  state_.ready = false;
  // codexObservation treats a missing start as a grace period still running, so the next
  // connection does not look settled before its threads are followed.
  state_.discoveryStartedAt.reset();
  // observedIDs is left alone: a thread seen before the loss stays observed, but without a
  // projection its desktop status becomes unknown.
  state_.projections.clear();
  state_.resyncAt.clear();
  decoder_.buffer.clear();
  state_.issue = std::string(kDisconnectedIssue);
}

void CodexDesktopConnection::connectionStateChanged(Change change, std::uint64_t generation) {
  if (generation != generation_) return;
  switch (change) {
    case Change::ready:
      streaming_ = true;
      // A new id for each connection, so that only the answer to this very request can make the
      // state ready.
      initializeID_ = Uuid::random().text();
      send(Json{{"type", "request"},
                {"requestId", initializeID_},
                {"method", "initialize"},
                {"version", 0},
                {"params", {{"clientType", "monitor-observer"}}}});
      break;
    case Change::ended:
      lose();
      break;
    case Change::failed:
      // Before the socket connected this is a failed attempt, which nobody had seen yet; after
      // it, a read or write error of a stream whose threads were shown.
      if (streaming_) {
        lose();
      } else {
        disconnectDesktop();
      }
      break;
  }
}

void CodexDesktopConnection::lose() {
  // Disconnecting comes first, so that the published observation already carries the disconnected
  // issue and no projections.
  disconnectDesktop();
  publish_();
}

void CodexDesktopConnection::received(std::string_view bytes, std::uint64_t generation) {
  if (generation != generation_) return;
  std::vector<Json> messages;
  try {
    // If append throws, messages stays empty, so frames decoded earlier in the same call are not
    // handled either. The stream is given up as a whole, not just the bad frame.
    messages = decoder_.append(bytes);
  } catch (const std::exception&) {
    lose();
    return;
  }
  // The messages are a local list, so a handler may change the connection's state without
  // disturbing the loop.
  for (const Json& message : messages) {
    try {
      handleDesktopMessage(message);
    } catch (const ObservationError&) {
      // Later messages of the same read belong to the connection that just failed.
      lose();
      return;
    }
  }
}

void CodexDesktopConnection::send(const Json& message) {
  // Without a connection the message is dropped, not queued. Follow requests need no queue,
  // because each successful initialize follows the whole catalog again.
  if (!connection_) return;
  // A write error comes back as the connection's failure.
  connection_->send(FrameDecoder::frame(dumpJson(message)));
}

void CodexDesktopConnection::setFollowing(bool following, const std::string& sessionID) {
  send(followMessage(following, sessionID));
}

// ---- Messages ----

void CodexDesktopConnection::handleDesktopMessage(const Json& message) {
  const std::optional<std::string> type = jsonString(message, "type");

  // The app asks which clients can handle a request: never this one, ready or not.
  if (type == "client-discovery-request") {
    const Json* requestID = jsonMember(message, "requestId");
    // The request id goes back as the JSON value it came as, whether text or number, so that the
    // app can match the answer.
    send(Json{{"type", "client-discovery-response"},
              {"requestId", requestID ? *requestID : Json("")},
              {"response", {{"canHandle", false}}}});
    return;
  }

  if (type == "response" && jsonString(message, "requestId") == initializeID_) {
    // A response without a result type counts as a refusal too. The exception ends in received,
    // which closes the connection.
    if (jsonString(message, "resultType") != "success") throw ObservationError::unavailable();
    state_.ready = true;
    state_.issue.reset();
    for (const auto& [id, session] : catalog_) setFollowing(true, id);
    state_.discoveryStartedAt = clock_.now();
    return;
  }

  // Responses to other requests end here, as do broadcasts that arrive before initialize was
  // accepted.
  if (!state_.ready || type != "broadcast") return;
  const Json* params = jsonObject(message, "params");
  if (params == nullptr || jsonString(*params, "hostId") != "local") return;
  const std::optional<std::string> conversationID = jsonString(*params, "conversationId");
  if (!conversationID) return;
  const std::string sessionID = std::string(kSessionPrefix) + *conversationID;
  // Drops late broadcasts for a thread that has left the catalog, so that they cannot bring its
  // projection back.
  if (!catalog_.contains(sessionID)) return;

  const std::optional<std::string> method = jsonString(message, "method");
  if (method == "thread-stream-following-status-requested") {
    setFollowing(true, sessionID);
  } else if (method == "thread-stream-state-changed") {
    handleStateChange(sessionID, *conversationID, message, *params);
  }
}

void CodexDesktopConnection::handleStateChange(const std::string& sessionID,
                                               const std::string& conversationID,
                                               const Json& message, const Json& params) {
  if (!isSupportedVersion(message)) {
    state_.projections.erase(sessionID);
    // The issue stays until a disconnect replaces it or a successful initialize clears it, and
    // meanwhile codexObservation counts the desktop as unusable. Unlike invalidUpdate, this path
    // does not restart the stream.
    state_.issue = std::string(kUnsupportedVersionIssue);
    publish_();
    return;
  }

  const Json* change = jsonObject(params, "change");
  const std::optional<std::int64_t> revision =
      change ? jsonInteger(*change, "revision") : std::nullopt;
  const std::optional<std::string> source = jsonString(message, "sourceClientId");
  if (!revision || !source) {
    invalidUpdate(sessionID);
    return;
  }
  auto held = state_.projections.find(sessionID);
  // Revisions are compared only within one client's stream, because another client's numbers say
  // nothing about the order.
  const bool fromOwner = held != state_.projections.end() && held->second.owner == *source;
  const std::optional<std::string> changeType = jsonString(*change, "type");

  if (changeType == "snapshot") {
    // An older snapshot from the same client; an equal revision or another client replaces.
    if (fromOwner && *revision < held->second.revision) return;
    const Json* conversation = jsonObject(*change, "conversationState");
    if (conversation == nullptr || jsonString(*conversation, "id") != conversationID) {
      invalidUpdate(sessionID);
      return;
    }
    state_.projections.insert_or_assign(
        sessionID, CodexProjection::fromSnapshot(*revision, *source, *conversation));
    state_.observedIDs.insert(sessionID);
    // The thread no longer waits for a snapshot: refollowWaiting skips it, and its next bad update
    // may restart the stream without the throttle.
    state_.resyncAt.erase(sessionID);
    publish_();
    return;
  }

  if (changeType == "patches") {
    // Patches need a snapshot to build on, so without one the stream is restarted to get it.
    if (held == state_.projections.end()) {
      invalidUpdate(sessionID);
      return;
    }
    if (fromOwner && held->second.revision >= *revision) return;  // repeated or older
    const std::optional<std::int64_t> baseRevision = jsonInteger(*change, "baseRevision");
    const Json* patches = patchList(*change);
    if (!baseRevision || patches == nullptr) {
      invalidUpdate(sessionID);
      return;
    }
    // The patches go onto a copy because the test below compares the old state with the new one,
    // and the held projection changes only after apply has succeeded.
    CodexProjection updated = held->second;
    try {
      updated.apply(*patches, *baseRevision, *revision, *source);
    } catch (const ObservationError&) {
      invalidUpdate(sessionID);
      return;
    }
    // Streamed turn content changes neither; only what a user could see is published.
    const bool visible =
        CodexProjection::status(held->second.fields) != CodexProjection::status(updated.fields) ||
        held->second.notificationEvidence() != updated.notificationEvidence();
    // Stored even when nothing visible changed, since the next patch builds on this revision.
    held->second = std::move(updated);
    if (visible) publish_();
    return;
  }

  // A change of any other type, or of none, cannot be applied.
  invalidUpdate(sessionID);
}

void CodexDesktopConnection::invalidUpdate(const std::string& sessionID) {
  state_.projections.erase(sessionID);
  // Published before the throttle is tested, so that the lost projection shows even when no
  // restart follows.
  publish_();
  const Date now = clock_.now();
  auto last = state_.resyncAt.find(sessionID);
  const Date since = last == state_.resyncAt.end() ? Date::distantPast() : last->second;
  // After a restart at second 10, a bad update at 11.5 or 12 returns here and one at 12.5 restarts
  // again. The entry stays in resyncAt, so refollowWaiting can retry the thread later.
  if (now.secondsSince(since) <= kResyncThrottle) return;
  state_.resyncAt[sessionID] = now;
  // Unfollowing and following again makes the app send a fresh snapshot.
  setFollowing(false, sessionID);
  setFollowing(true, sessionID);
}

// ---- The catalog ----

void CodexDesktopConnection::catalogUnreadable() {
  // The distant date makes the restart overdue, so the next refollowWaiting on a ready connection
  // need not wait out its interval.
  for (const auto& [id, projection] : state_.projections) state_.resyncAt[id] = Date::distantPast();
  state_.projections.clear();
}

void CodexDesktopConnection::catalogReplaced(const CodexCatalog::Sessions& fresh) {
  // Nothing is sent before initialize is accepted; its response follows the catalog as it stands
  // then. With threads a and b held and b and c fresh, a is unfollowed, c followed and b left
  // streaming.
  if (state_.ready) {
    for (const auto& [id, session] : catalog_) {
      if (!fresh.contains(id)) setFollowing(false, id);
    }
    bool followed = false;
    for (const auto& [id, session] : fresh) {
      if (catalog_.contains(id)) continue;
      setFollowing(true, id);
      followed = true;
    }
    // Only newly followed threads start the grace again; removals alone do not.
    if (followed) state_.discoveryStartedAt = clock_.now();
  }
  // The pruning runs whether ready or not, so that no state outlives its thread.
  std::erase_if(state_.projections,
                [&fresh](const auto& entry) { return !fresh.contains(entry.first); });
  std::erase_if(state_.resyncAt,
                [&fresh](const auto& entry) { return !fresh.contains(entry.first); });
  std::erase_if(state_.observedIDs, [&fresh](const std::string& id) { return !fresh.contains(id); });
}

void CodexDesktopConnection::refollowWaiting(Date now, double interval) {
  if (!state_.ready) return;
  for (auto& [id, time] : state_.resyncAt) {
    if (!hasElapsedOnTick(time, now, interval)) continue;
    // Set before the requests go out, so that the next restart waits a full interval. Only the
    // value changes, which keeps the loop over the map valid.
    time = now;
    setFollowing(false, id);
    setFollowing(true, id);
  }
}

}  // namespace qm
