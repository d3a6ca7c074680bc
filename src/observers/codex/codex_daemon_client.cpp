/*
 * Runs one daemon connection as a chain of answers: a tick connects or starts work, and the
 * stream's events carry bytes through received, consume and handle, where each answer triggers the
 * next request. Discovery requests are recorded in pending_ by id, and a pass is over once that
 * map is empty. The two usage requests are tracked apart from it, so they neither hold up a pass
 * nor fail it. A generation number, raised at each connect and reset, ties events to the
 * connection they came from. Broken protocol data is thrown as an ObservationError, which received
 * turns into a reset.
 */
#include "observers/codex/codex_daemon_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <system_error>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/tick_timing.h"
#include "base/uuid.h"
#include "observers/codex/codex_client_info.h"
#include "observers/codex/codex_projection.h"
#include "sessions/observation_error.h"
#include "sessions/usage_reply_parsers.h"

namespace qm {

namespace {

// Keys of sessions_ are this prefix plus the thread id; retainListed cuts it off again by its
// length, so keys must be built with it everywhere.
constexpr std::string_view kSessionPrefix = "codex:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// The daemon's own thread that writes titles for the user's threads.
constexpr std::string_view kTitleGeneratorThreadSource = "thread_title";
// The originator of Codex's terminal interface. The TUI runs its threads through the app-server
// daemon it starts, and that daemon records every thread it serves with the source "vscode" and
// this originator; an editor's app-server records "vscode" with the editor's own client name.
constexpr std::string_view kTerminalInterfaceOriginator = "codex-tui";

// Unwinds from any handler to received, which resets the client, so a handler may stop half-way
// without cleaning up.
[[noreturn]] void invalidUpdate() { throw ObservationError::invalidUpdate(); }

// Owned by the current user, with no permission bits for group or others.
bool isPrivate(const struct stat& info) {
  // The mask is octal and covers the group and other bits: mode 0600 passes, 0660 and 0755 do not.
  return info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// A time in seconds since 1970, used only when finite and after 1970.
std::optional<Date> secondsTime(const Json* value) {
  const std::optional<double> seconds = jsonNumber(value);
  // NaN, infinity, zero and negative numbers are treated like an absent field.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return Date::fromSecondsSince1970(*seconds);
}

// Whether two readings of one thread differ in anything `session` fills in.
bool sameReading(const AgentSession& a, const AgentSession& b) {
  // A field that `session` newly fills in must be compared here too, or a change in it alone would
  // be stored without passChanged_ being told.
  return a.id == b.id && a.provider == b.provider && a.project == b.project &&
         a.title == b.title && a.status == b.status && a.observed == b.observed &&
         a.navigation == b.navigation && a.lastActivityAt == b.lastActivityAt &&
         a.origin == b.origin &&
         a.usageAccountAttributionVerified == b.usageAccountAttributionVerified;
}

// The source "vscode" is ambiguous, so the originator decides: "codex-tui" gives cli, while
// another originator or none gives ide. Any other source text leaves the origin unset.
std::optional<SessionOrigin> origin(const Json& thread) {
  const std::optional<std::string> source = jsonString(thread, "source");
  if (source == "cli" || source == "exec") return SessionOrigin::cli;
  if (source == "vscode") {
    return jsonString(thread, "originator") == kTerminalInterfaceOriginator ? SessionOrigin::cli
                                                                             : SessionOrigin::ide;
  }
  return std::nullopt;
}

}  // namespace

CodexDaemonClient::CodexDaemonClient(std::string path, StreamConnector connector,
                                     const Clock& clock, bool observeUsage,
                                     std::function<void()> passChanged)
    : path_(std::move(path)),
      connector_(std::move(connector)),
      clock_(clock),
      observeUsage_(observeUsage),
      passChanged_(std::move(passChanged)) {}

// Members are destroyed in reverse order of declaration, so lifetime_ goes before connection_, and
// an event delivered while the connection closes already finds it expired.
CodexDaemonClient::~CodexDaemonClient() = default;

// ---- Socket trust -----------------------------------------------------------------------------

std::optional<std::string> CodexDaemonClient::validatedSocketPath(
    const std::filesystem::path& path) {
  std::error_code error;
  // Fails for a path that does not exist. The checks below then look at the real file and its real
  // folder instead of at a link.
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;

  struct stat socketInfo {};
  // lstat does not follow links, so a link put in this place after the path was resolved is seen
  // as a link and fails the socket test.
  if (::lstat(resolved.c_str(), &socketInfo) != 0 || !S_ISSOCK(socketInfo.st_mode) ||
      !isPrivate(socketInfo)) {
    return std::nullopt;
  }
  struct stat folderInfo {};
  // Whoever can write to the folder can swap the socket, so the socket's own mode is not enough. A
  // socket placed directly in a folder with mode 01777 is turned down.
  if (::lstat(resolved.parent_path().c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) ||
      !isPrivate(folderInfo)) {
    return std::nullopt;
  }
  return resolved.string();
}

// ---- Threads ----------------------------------------------------------------------------------

std::optional<AgentSession> CodexDaemonClient::session(const Json& thread) {
  const std::optional<std::string> id = jsonString(thread, "id");
  if (!id || !isUuidText(*id)) return std::nullopt;
  if (jsonString(thread, "parentThreadId")) return std::nullopt;
  // The source may be an object instead of the text that `origin` reads.
  if (const Json* source = jsonObject(thread, "source"); source && source->contains("subAgent")) {
    return std::nullopt;
  }
  if (jsonString(thread, "threadSource") == kTitleGeneratorThreadSource) return std::nullopt;
  const Json* statusObject = jsonObject(thread, "status");
  // A missing status becomes an empty object, which has no type or flags and so ends as unknown
  // rather than dropping the thread.
  const Json status = statusObject ? *statusObject : Json::object();
  if (jsonString(status, "type") == "notLoaded") return std::nullopt;

  const std::string cwd = jsonString(thread, "cwd").value_or("");
  const std::optional<std::string> name = jsonString(thread, "name");

  AgentSession session;
  session.id = std::string(kSessionPrefix) + *id;
  session.provider = "Codex CLI";
  session.project = lastPathComponent(cwd);
  session.title = limitedSessionTitle(name && !name->empty() ? *name : kDefaultCodexSessionTitle);
  // Wrapped under the key the projection reads, so both share one set of status rules: type
  // "active" gives working, but "active" with the flag "waitingOnApproval" gives needsAttention.
  session.status =
      CodexProjection::status(CodexProjection::sanitized(Json{{"threadRuntimeStatus", status}}));
  session.observed = true;
  session.navigation.directory = cwd;
  session.navigation.desktopID = *id;
  session.navigation.resumeID = *id;
  session.lastActivityAt = latestDate(secondsTime(jsonMember(thread, "updatedAt")),
                                      secondsTime(jsonMember(thread, "recencyAt")));
  session.origin = origin(thread);
  // A command-line session runs in a terminal, where it is opened again.
  if (session.origin == SessionOrigin::cli) {
    session.navigation.lastKnownTarget = SessionOpenTarget::terminal;
  }
  session.usageAccountAttributionVerified = true;
  return session;
}

// ---- Timing -----------------------------------------------------------------------------------

void CodexDaemonClient::tick(Date now) {
  if (!connection_) {
    if (hasElapsedOnTick(lastAttempt_, now, kReconnectInterval)) connect(now);
    return;
  }
  // started_ is set once per pass, not per answer: a pass begun at second 100 fails once 8 seconds
  // are exceeded, even if answers were still coming in.
  if (!pending_.empty() && hasExceededOnTick(started_, now, kStepTimeout)) {
    fail();
    return;
  }
  // Once per tick at most: a pass starts only when the previous one has been answered.
  if (ready_ && pending_.empty() && hasElapsedOnTick(lastPoll_, now, kDiscoveryInterval)) {
    startDiscoveryPass(now);
  }
  if (ready_ && observeUsage_) {
    if (hasExceededOnTick(usageRequestAt_, now, kUsageTimeout) &&
        (accountRequestID_ || quotaRequestID_)) {
      // Drops the held account too. usageRequestAt_ stays, so the next request waits for the full
      // kUsageInterval.
      abandonUsageRequests();
    }
    // Without a known end of exhaustion the distant future keeps the early retry off. With a
    // request at second 100 and a quota exhausted until 105, the next one is due at about 112
    // instead of 160.
    const Date exhaustedUntil = usageAccount_ && usageAccount_->exhaustedUntil
                                    ? *usageAccount_->exhaustedUntil
                                    : Date::distantFuture();
    if (hasElapsedOnTick(usageRequestAt_, now, kUsageInterval) ||
        (hasElapsedOnTick(usageRequestAt_, now, kUsageTimeout) && exhaustedUntil <= now)) {
      requestUsage(now);
    }
  }
  // Covers the time before "initialize" is sent, when pending_ is still empty. Connecting,
  // upgrading and initializing share the one limit that began in connect.
  if (!ready_ && hasExceededOnTick(started_, now, kStepTimeout)) fail();
}

void CodexDaemonClient::startDiscoveryPass(Date now) {
  started_ = now;
  lastPoll_ = plannedRunTime(lastPoll_, now, kDiscoveryInterval);
  sessionsChangedInPass_ = false;
  // Both sets gather over all pages of one pass. Left-over ids would keep ended threads alive, and
  // a left-over cursor would look like a loop.
  listed_.clear();
  cursors_.clear();
  send("thread/loaded/list", Json{{"limit", kPageLimit}}, Request{Request::Kind::list, {}});
}

void CodexDaemonClient::requestUsage(Date now) {
  // Forgetting the old ids makes late answers to an earlier pair go unrecognized. usageAccount_ is
  // kept until both new answers are in, so it does not vanish during a refresh.
  accountRequestID_.reset();
  quotaRequestID_.reset();
  usageIdentity_.reset();
  usageQuota_.reset();
  usageRequestAt_ = now;
  accountRequestID_ = send("account/read", Json{{"refreshToken", false}});
  quotaRequestID_ = send("account/rateLimits/read", Json{{"excludeResetCreditDetails", true}});
}

// ---- Connection -------------------------------------------------------------------------------

void CodexDaemonClient::connect(Date now) {
  // Checked again at every attempt: the file may have been replaced since it was discovered.
  if (!validatedSocketPath(path_)) return;
  // Set only after the path passed the check, so while the socket is missing or rejected the next
  // tick looks again without waiting for kReconnectInterval.
  lastAttempt_ = now;
  started_ = now;
  // The first connect gives 1, a reset 2 and the next connect 3, so events still carrying 1 are
  // ignored.
  const std::uint64_t generation = ++generation_;
  key_ = base64Encode(randomBytes(16));

  const std::weak_ptr<char> alive = lifetime_;
  StreamConnection::Events events;
  events.ready = [alive, this, generation] {
    if (!alive.expired()) connectionReady(generation);
  };
  events.received = [alive, this, generation](std::string_view bytes) {
    if (!alive.expired()) received(generation, bytes);
  };
  events.ended = [alive, this, generation] {
    if (!alive.expired()) connectionLost(generation);
  };
  events.failed = events.ended;
  connection_ = connector_(path_, std::move(events));
}

void CodexDaemonClient::connectionReady(std::uint64_t generation) {
  if (generation != generation_) return;
  // Sent as plain bytes: WebSocket frames begin only after the upgrade is accepted.
  write(LocalWebSocket::handshakeRequest(key_));
}

void CodexDaemonClient::received(std::uint64_t generation, std::string_view bytes) {
  if (generation != generation_) return;
  try {
    consume(bytes);
  } catch (const ObservationError&) {
    fail();
  }
}

void CodexDaemonClient::connectionLost(std::uint64_t generation) {
  if (generation == generation_) fail();
}

void CodexDaemonClient::fail() {
  // Must be read before reset clears upgraded_. A plain reset leaves the flag as it was.
  if (connection_ && !upgraded_) upgradeRefused_ = true;
  reset();
}

void CodexDaemonClient::reset() {
  // Raised before the connection is dropped, so events fired while it closes no longer match.
  ++generation_;
  connection_.reset();
  ready_ = false;
  completedInitialDiscovery_ = false;
  abandonUsageRequests();
  // Makes a usage request due as soon as the next connection is ready.
  usageRequestAt_ = Date::distantPast();
  pending_.clear();
  header_.clear();
  upgraded_ = false;
  // A partly received frame must not be joined to the next connection's bytes.
  decoder_ = LocalWebSocket{};
  for (auto& [id, session] : sessions_) session.status = SessionStatus::unknown;
}

void CodexDaemonClient::write(std::string frame) {
  if (connection_) connection_->send(std::move(frame));
}

// ---- Receiving --------------------------------------------------------------------------------

void CodexDaemonClient::consume(std::string_view bytes) {
  // Declared outside the block because `bytes` may end up viewing it and is decoded after the
  // block ends.
  std::string data;
  if (!upgraded_) {
    header_.append(bytes);
    const std::size_t end = header_.find(kHeaderEnd);
    if (end == std::string::npos) {
      // The header may arrive in pieces: 16,383 bytes without its end still wait, 16,384 fail.
      if (header_.size() < kMaxHandshakeBytes) return;
      invalidUpdate();
    }
    const std::size_t headerSize = end + kHeaderEnd.size();
    if (!LocalWebSocket::acceptsHandshake(std::string_view(header_).substr(0, headerSize), key_)) {
      invalidUpdate();
    }
    // Bytes behind the blank line already belong to the first frames and would be lost if they
    // were not decoded below.
    data = header_.substr(headerSize);
    header_.clear();
    upgraded_ = true;
    upgradeRefused_ = false;
    send("initialize",
         Json{{"clientInfo", codexClientInfo()}},
         Request{Request::Kind::initialize, {}});
    bytes = data;
  }

  const std::uint64_t generation = generation_;
  for (const LocalWebSocket::Message& message : decoder_.decode(bytes)) {
    switch (message.opcode) {
      case LocalWebSocket::textOpcode: {
        std::optional<Json> json = parseJsonValue(message.payload);
        if (!json || !json->is_object()) invalidUpdate();
        handle(*json);
        break;
      }
      case LocalWebSocket::pingOpcode:
        write(LocalWebSocket::encode(message.payload, LocalWebSocket::pongOpcode));
        break;
      case LocalWebSocket::closeOpcode:
        // The rest of the bytes belonged to the closed connection.
        fail();
        return;
      default:
        break;
    }
    // Handling a message can reset the client, for example through the passChanged_ handler; the
    // remaining messages then belong to a connection that is gone.
    if (generation != generation_) return;
  }
}

void CodexDaemonClient::handle(const Json& message) {
  const Json* method = jsonMember(message, "method");
  const Json* idValue = jsonMember(message, "id");
  if (jsonString(method) == "account/updated" && idValue == nullptr) {
    // The held account may no longer be the signed-in one, so it is dropped, and the next tick of
    // a ready client that observes usage asks again.
    abandonUsageRequests();
    usageRequestAt_ = Date::distantPast();
    return;
  }
  // The daemon's own requests and other notifications are not answered.
  if (method != nullptr || idValue == nullptr) return;
  const std::optional<std::int64_t> id = jsonInteger(idValue);
  if (!id) return;

  // An empty optional equals no id, so without outstanding usage requests this falls through to
  // pending_.
  if (*id == accountRequestID_ || *id == quotaRequestID_) {
    handleUsageAnswer(*id, message);
    return;
  }

  const auto found = pending_.find(*id);
  if (found == pending_.end()) return;
  const Request request = found->second;
  // Erased before the answer is handled, because completeIfAnswered takes an empty map as the end
  // of the pass.
  pending_.erase(found);

  const Json* result = jsonObject(message, "result");
  if (result == nullptr) {
    // Until a first pass has completed, a failed read resets the connection, as a failed
    // "initialize" or listing does at any time.
    if (request.kind == Request::Kind::read && completedInitialDiscovery_) {
      // A thread that went away between the listing and its read.
      const auto session = sessions_.find(std::string(kSessionPrefix) + request.threadID);
      // A session already unknown is no change; otherwise a read failing in every pass would be
      // reported each time.
      if (session != sessions_.end() && session->second.status != SessionStatus::unknown) {
        session->second.status = SessionStatus::unknown;
        sessionsChangedInPass_ = true;
      }
      completeIfAnswered();
      return;
    }
    invalidUpdate();
  }

  switch (request.kind) {
    case Request::Kind::initialize:
      write(LocalWebSocket::encode(
          dumpJson(Json{{"method", "initialized"}, {"params", Json::object()}}),
          LocalWebSocket::textOpcode));
      ready_ = true;
      // Makes the first pass due at the next tick, whatever the previous connection left here.
      lastPoll_ = Date::distantPast();
      break;
    case Request::Kind::list:
      handlePage(*result);
      break;
    case Request::Kind::read:
      handleRead(request.threadID, *result);
      break;
  }
}

void CodexDaemonClient::handleUsageAnswer(std::int64_t id, const Json& message) {
  const Json* result = jsonObject(message, "result");
  Json answer = result ? *result : Json::object();  // an error counts as an empty answer
  if (id == accountRequestID_) {
    usageIdentity_ = std::move(answer);
    accountRequestID_.reset();
  } else {
    usageQuota_ = std::move(answer);
    quotaRequestID_.reset();
  }
  // The answers may come in either order; the account is built only when both are in.
  if (usageIdentity_ && usageQuota_) {
    usageAccount_ = codexUsageAccount(*usageIdentity_, *usageQuota_, "codex-daemon:" + path_,
                                      std::nullopt, clock_.now());
    accountRequestID_.reset();
    quotaRequestID_.reset();
    usageIdentity_.reset();
    usageQuota_.reset();
  }
}

void CodexDaemonClient::handlePage(const Json& result) {
  const Json* data = jsonArray(result, "data");
  if (data == nullptr) invalidUpdate();
  for (const Json& id : *data) {
    const std::optional<std::string> text = jsonString(id);
    if (!text || !isUuidText(*text)) invalidUpdate();
    listed_.insert(*text);
  }
  // Checked after each page. Ids repeated across pages count once; 10,000 pass and 10,001 fail.
  if (listed_.size() > kMaxListedThreads) invalidUpdate();

  if (const std::optional<std::string> cursor = jsonString(result, "nextCursor")) {
    if (!cursors_.insert(*cursor).second) invalidUpdate();  // a cursor loop
    send("thread/loaded/list", Json{{"limit", kPageLimit}, {"cursor", *cursor}},
         Request{Request::Kind::list, {}});
    return;
  }
  // Only after the last page: earlier, sessions listed on a later page would be dropped.
  retainListed();
  for (const std::string& threadID : listed_) {
    send("thread/read", Json{{"threadId", threadID}, {"includeTurns", false}},
         Request{Request::Kind::read, threadID});
  }
  // Ends the pass when no thread is listed; otherwise the reads just sent are still pending and
  // this does nothing.
  completeIfAnswered();
}

void CodexDaemonClient::handleRead(const std::string& threadID, const Json& result) {
  const Json* thread = jsonObject(result, "thread");
  if (thread == nullptr || jsonString(*thread, "id") != threadID) invalidUpdate();
  const std::string sessionID = std::string(kSessionPrefix) + threadID;
  if (std::optional<AgentSession> session = CodexDaemonClient::session(*thread)) {
    // Filled in before the comparison, since the held session already carries the path.
    session->navigation.daemonSocket = path_;
    const auto held = sessions_.find(sessionID);
    if (held == sessions_.end() || !sameReading(held->second, *session)) {
      sessionsChangedInPass_ = true;
    }
    sessions_.insert_or_assign(sessionID, std::move(*session));
  } else if (sessions_.erase(sessionID) > 0) {
    sessionsChangedInPass_ = true;
  }
  completeIfAnswered();
}

void CodexDaemonClient::completeIfAnswered() {
  if (!pending_.empty()) return;
  // Read before the flag is set, so that a first pass is reported even when it found no session.
  const bool first = !completedInitialDiscovery_;
  completedInitialDiscovery_ = true;
  const bool changed = first || sessionsChangedInPass_;
  sessionsChangedInPass_ = false;
  // Last: the handler reads this client's state.
  if (changed && passChanged_) passChanged_();
}

void CodexDaemonClient::retainListed() {
  const auto dropped = std::erase_if(sessions_, [this](const auto& entry) {
    return !listed_.contains(entry.first.substr(kSessionPrefix.size()));
  });
  if (dropped > 0) sessionsChangedInPass_ = true;
}

// ---- Sending ----------------------------------------------------------------------------------

std::int64_t CodexDaemonClient::send(std::string_view method, Json params) {
  const std::int64_t id = ++nextID_;
  write(LocalWebSocket::encode(
      dumpJson(Json{{"id", id}, {"method", method}, {"params", std::move(params)}}),
      LocalWebSocket::textOpcode));
  return id;
}

void CodexDaemonClient::send(std::string_view method, Json params, Request request) {
  // Registered before the write, under the id the other overload is about to take: with nextID_ at
  // 4 both use 5. An answer delivered during the write thus finds its entry, and no other id may
  // be taken in between.
  pending_.emplace(nextID_ + 1, std::move(request));
  send(method, std::move(params));
}

void CodexDaemonClient::abandonUsageRequests() {
  accountRequestID_.reset();
  quotaRequestID_.reset();
  usageIdentity_.reset();
  usageQuota_.reset();
  usageAccount_.reset();
}

}  // namespace qm
