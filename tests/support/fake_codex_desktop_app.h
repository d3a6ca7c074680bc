#pragma once
// The Codex desktop app for tests: a Unix socket "ipc/ipc.sock" (mode 0600) in a Codex home whose
// "ipc" folder it makes with mode 0700, speaking length-prefixed JSON frames (4-byte little-endian
// length, then the JSON). It answers the observer's initialize request as told, and can stream
// thread states: a snapshot whenever a thread it holds is followed, patches on request. It is
// served by the Qt event loop of the thread that creates it, so a test pumps that loop
// (runEventLoopUntil) while the client under test runs on the same thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "support/fake_socket_server.h"

namespace qm::test {

class FakeCodexDesktopApp {
 public:
  // How the app meets the observer's initialize request.
  enum class Initialize {
    success,  // "resultType" "success"
    refuse,   // "resultType" "error"
    silent,   // no answer
  };

  // The client id the app stamps on its thread broadcasts ("sourceClientId").
  static constexpr const char* kClientID = "desktop-client-1";

  // Listens on "<codexHome>/ipc/ipc.sock". Throws std::runtime_error on failure.
  explicit FakeCodexDesktopApp(const std::filesystem::path& codexHome);
  ~FakeCodexDesktopApp();
  FakeCodexDesktopApp(const FakeCodexDesktopApp&) = delete;
  FakeCodexDesktopApp& operator=(const FakeCodexDesktopApp&) = delete;

  Initialize initialize = Initialize::success;
  // Thread states by conversation id. Following one of them sends its snapshot at once, at its
  // current revision, unless `snapshotWhenFollowed` is false; `sendPatches` moves it on.
  std::map<std::string, Json> threads;
  bool snapshotWhenFollowed = true;
  std::map<std::string, std::int64_t> revisions;  // by conversation id; 1 when not set
  // The "version" of the thread broadcasts it sends.
  int version = 13;

  const std::filesystem::path& path() const { return server_.path(); }
  // Every payload received, byte for byte, and parsed, in order, over all connections.
  const std::vector<std::string>& payloads() const { return payloads_; }
  const std::vector<Json>& received() const { return received_; }
  // The follow / unfollow messages received: (conversation id, following), in order.
  std::vector<std::pair<std::string, bool>> follows() const;
  // The received messages of one "type".
  std::vector<Json> messages(std::string_view type) const;
  int acceptedConnections() const { return server_.acceptedConnections(); }
  int openConnections() const { return server_.openConnections(); }

  // Sends to the newest open connection.
  void sendJson(const Json& message);
  void sendRaw(std::string_view bytes);
  // Sends the snapshot of a held thread at its current revision.
  void sendSnapshot(const std::string& conversationID);
  // Applies nothing itself: sends `patches` as the step from the thread's revision to the next,
  // and raises the revision.
  void sendPatches(const std::string& conversationID, const Json& patches);
  void closeConnections();
  // Sends a client discovery request with a fresh id and returns that id. Once its answer is in
  // (`answered`), the client has handled everything the app sent before it.
  Json sendMarker();
  bool answered(const Json& marker) const;

  // A "thread-stream-state-changed" broadcast for `conversationID` carrying `change`.
  static Json stateChanged(const std::string& conversationID, Json change, int version = 13,
                           const std::string& source = kClientID);
  static Json snapshot(std::int64_t revision, Json conversationState);
  static Json patches(std::int64_t baseRevision, std::int64_t revision, Json patches);
  // The 4-byte little-endian length and the payload.
  static std::string frame(std::string_view payload);

 private:
  using Connection = FakeSocketServer::Connection;
  void process(Connection& connection);
  // Answers on the connection the message came from.
  void answer(const Connection& connection, const Json& message);
  Json snapshotOf(const std::string& conversationID) const;
  std::int64_t revision(const std::string& conversationID) const;

  std::vector<std::string> payloads_;
  std::vector<Json> received_;
  int markers_ = 0;
  FakeSocketServer server_;  // last: it ends first, before what its events use
};

}  // namespace qm::test
