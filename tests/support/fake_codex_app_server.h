#pragma once
// A Codex app-server daemon for tests: a Unix socket (mode 0600) that accepts the WebSocket
// upgrade and answers JSON-RPC requests from a script: thread pages with cursors, thread reads,
// account and rate-limit replies, errors, or silence. It is served by the Qt event loop of the
// thread that creates it, so a test pumps that loop (runEventLoopUntil) while the client under
// test runs on the same thread. Meant for small messages: replies are written in blocking mode.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "support/fake_socket_server.h"

namespace qm::test {

class FakeCodexAppServer {
 public:
  // How the server meets a client's upgrade request.
  enum class Handshake {
    accept,  // 101 with the right accept value
    refuse,  // "400 Bad Request", then the connection is closed
    close,   // the connection is closed at once, as the Codex updater's socket does
    silent,  // no answer at all
  };

  struct Page {
    std::vector<std::string> ids;
    std::optional<std::string> nextCursor;
  };

  struct Script {
    Handshake handshake = Handshake::accept;
    // Answer "initialize" with this error object instead of a result.
    std::optional<Json> initializeError;
    // "thread/loaded/list" pages by the cursor that asks for them; "" is the first page.
    std::map<std::string, Page> pages = {{"", Page{}}};
    // "thread/read" answers: the thread object by id; an unknown id gets an error.
    std::map<std::string, Json> threads;
    // The "account/read" result; absent gives an error. Signed out by default.
    std::optional<Json> account = Json{{"account", nullptr}, {"requiresOpenaiAuth", true}};
    // The "account/rateLimits/read" result; absent gives the signed-out error -32600.
    std::optional<Json> rateLimits;
    // Requests of these methods are never answered.
    std::set<std::string> silentMethods;
  };

  // Listens on `path`; its folder must exist. Throws std::runtime_error on failure.
  explicit FakeCodexAppServer(std::filesystem::path path);
  ~FakeCodexAppServer();
  FakeCodexAppServer(const FakeCodexAppServer&) = delete;
  FakeCodexAppServer& operator=(const FakeCodexAppServer&) = delete;

  Script script;
  // Sees every request before the script; returns true when it dealt with the request itself
  // (answered through sendJson, or chose silence).
  std::function<bool(const Json& request)> intercept;

  // Serves `threads` (thread objects with an "id"): listed in pages of `pageSize` with the
  // cursors "cursor-1", "cursor-2", …, and read by id.
  void serveThreads(const std::vector<Json>& threads, std::size_t pageSize = 100);

  const std::filesystem::path& path() const { return server_.path(); }
  // Every JSON message received from clients, in order, over all connections.
  const std::vector<Json>& received() const { return received_; }
  // The received requests of one method.
  std::vector<Json> requests(std::string_view method) const;
  // Payloads of the pong frames received.
  const std::vector<std::string>& pongs() const { return pongs_; }
  int acceptedConnections() const { return server_.acceptedConnections(); }
  int openConnections() const { return server_.openConnections(); }

  // Sends to the newest open connection.
  void sendJson(const Json& message);
  void sendRaw(std::string_view bytes);
  void closeConnections();

  // An unmasked server frame.
  static std::string frame(std::uint8_t opcode, std::string_view payload, bool fin = true);
  static Json result(const Json& id, Json result);
  static Json error(const Json& id, int code, std::string message);

 private:
  using Connection = FakeSocketServer::Connection;
  void process(Connection& connection);
  bool upgrade(Connection& connection);
  void answer(Connection& connection, const Json& request);

  std::vector<Json> received_;
  std::vector<std::string> pongs_;
  FakeSocketServer server_;  // last: it ends first, before what its events use
};

}  // namespace qm::test
