#pragma once
// The monitor's connection to the Codex desktop app: a Unix socket ("ipc/ipc.sock" in the Codex
// home) carrying length-prefixed JSON frames. The monitor joins it as a passive observer: it
// introduces itself, declines every request addressed to clients, asks the app to stream each
// thread of the Codex catalog, and keeps one projection per streamed thread, built from a snapshot
// and advanced by patches. Whenever something a user could see changes (a thread's status or
// evidence, the connection lost, a protocol problem) it asks the monitor to publish at once.
//
// When to connect, and when to give up on a connection that does not become ready, is the tick's
// decision. Everything here runs on the observation thread, where the connection delivers its
// events; the socket comes from a StreamConnector and the time from a Clock, so no lock is taken
// and events of a replaced connection are recognised by their generation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/date.h"
#include "base/json.h"
#include "observers/codex/codex_catalog.h"
#include "observers/codex/codex_projection.h"
#include "observers/codex/frame_decoder.h"
#include "observers/codex/stream_connection.h"
#include "platform/scheduler.h"

namespace qm {

// What the desktop connection knows between ticks; the Codex observation is built from it.
struct CodexDesktopState {
  bool connected = false;  // a connection exists
  bool ready = false;      // the app accepted the initialize request
  Date initializedAt = Date::distantPast();  // when the current connection attempt began
  std::optional<Date> discoveryStartedAt;  // starts the grace of newly followed threads
  std::map<std::string, CodexProjection> projections;  // by session id
  std::map<std::string, Date> resyncAt;                // when a thread's stream was last restarted
  std::set<std::string> observedIDs;  // threads whose snapshot arrived; kept across disconnects
  std::optional<std::string> issue;   // shown as the desktop part of the message
};

class CodexDesktopConnection {
 public:
  // The problem texts shown in place of the desktop part of the Codex message.
  static constexpr std::string_view kUnavailableIssue =
      "Codex desktop connection is unavailable. Open Codex to connect.";
  static constexpr std::string_view kDisconnectedIssue =
      "Codex disconnected. Waiting for a fresh session state.";
  static constexpr std::string_view kUnsupportedVersionIssue =
      "This Codex protocol version is not supported.";

  // A thread whose updates went wrong has its stream restarted at most this often, in seconds.
  static constexpr double kResyncThrottle = 2;

  // `catalog` is the monitor's catalog (read, never changed here); `publish` publishes the Codex
  // observation at once. Both must outlive the connection.
  CodexDesktopConnection(std::filesystem::path codexHome, StreamConnector connector,
                         const Clock& clock, const CodexCatalog::Sessions& catalog,
                         std::function<void()> publish);
  ~CodexDesktopConnection();
  CodexDesktopConnection(const CodexDesktopConnection&) = delete;
  CodexDesktopConnection& operator=(const CodexDesktopConnection&) = delete;

  // Opens a connection when the socket and its folder pass the ownership checks; otherwise sets
  // the unavailable issue and changes nothing else.
  void connectDesktop();
  // Closes the connection and forgets every thread's stream; the threads seen stay observed.
  // Does not publish.
  void disconnectDesktop();
  // Asks the app to start or stop streaming the thread of `sessionID` ("codex:" + its id).
  void setFollowing(bool following, const std::string& sessionID);

  // The catalog could not be read: every projection goes, and its thread is followed again as
  // soon as the connection is ready.
  void catalogUnreadable();
  // The catalog is about to become `fresh`: while ready, threads that went are unfollowed and new
  // ones followed (which starts the discovery grace); the state keeps only threads of `fresh`.
  void catalogReplaced(const CodexCatalog::Sessions& fresh);
  // Restarts, while ready, the stream of every thread still waiting for a snapshot whose last
  // restart is at least `interval` seconds old.
  void refollowWaiting(Date now, double interval);

  const CodexDesktopState& state() const { return state_; }
  // "ipc/ipc.sock" in the Codex home.
  static std::filesystem::path socketPath(const std::filesystem::path& codexHome);
  // The socket may be used only when it is a socket of ours, in a folder of ours that no one else
  // may write to.
  static bool isTrustedSocket(const std::filesystem::path& socket);

 private:
  enum class Change { ready, ended, failed };

  void connectionStateChanged(Change change, std::uint64_t generation);
  void received(std::string_view bytes, std::uint64_t generation);
  // Closes the connection after a failure of it and publishes.
  void lose();
  void send(const Json& message);
  // Throws ObservationError::unavailable when the app refuses initialization.
  void handleDesktopMessage(const Json& message);
  // A "thread-stream-state-changed" broadcast for a catalog thread.
  void handleStateChange(const std::string& sessionID, const std::string& conversationID,
                         const Json& message, const Json& params);
  // A thread update that cannot be used: its projection goes, and its stream is restarted.
  void invalidUpdate(const std::string& sessionID);

  std::filesystem::path codexHome_;
  StreamConnector connector_;
  const Clock& clock_;
  const CodexCatalog::Sessions& catalog_;
  std::function<void()> publish_;

  CodexDesktopState state_;
  std::unique_ptr<StreamConnection> connection_;
  bool streaming_ = false;  // the socket connected, before or after initialize
  std::uint64_t generation_ = 0;
  FrameDecoder decoder_;
  std::string initializeID_;
  // Held weakly by the connection's events, so that none runs once this object is gone.
  std::shared_ptr<char> lifetime_ = std::make_shared<char>();
};

}  // namespace qm
