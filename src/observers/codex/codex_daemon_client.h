#pragma once
// One connection to one Codex app-server daemon: a Unix socket speaking JSON-RPC over a WebSocket.
// The client connects, upgrades, initializes, and then every few seconds lists the threads the
// daemon has loaded and reads each into an AgentSession with a live status. When asked to, it also
// reads the signed-in account and its rate limits into a usage account. Any protocol error, time
// limit or connection failure resets it; it reconnects by itself at a later tick.
//
// The client only reads: it never answers the daemon's own requests. It does no I/O of its own:
// the socket comes from a StreamConnector, and the whole timing from `tick(now)`. It lives on one
// thread (the observation thread), where its connection delivers its events; it takes no locks.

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
#include "observers/codex/local_web_socket.h"
#include "observers/codex/stream_connection.h"
#include "platform/scheduler.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"

namespace qm {

class CodexDaemonClient {
 public:
  // What an outstanding request id was for.
  struct Request {
    enum class Kind { read, initialize, list };
    Kind kind = Kind::initialize;
    std::string threadID;  // of a read

    friend bool operator==(const Request&, const Request&) = default;
  };

  // Time limits and periods, in seconds.
  static constexpr double kReconnectInterval = 6;    // between connection attempts
  static constexpr double kStepTimeout = 8;          // handshake, initialize, a whole discovery pass
  static constexpr double kDiscoveryInterval = 3;    // between discovery passes
  static constexpr double kUsageTimeout = 12;        // usage answers; retry when exhausted
  static constexpr double kUsageInterval = 60;       // between usage requests
  static constexpr std::size_t kMaxHandshakeBytes = 16'384;
  static constexpr int kPageLimit = 100;
  static constexpr std::size_t kMaxListedThreads = 10'000;

  // An idle client for the socket at `path` (a validated path); nothing happens before the first
  // tick. `clock` tells the time of answers that arrive between ticks; it must outlive the client.
  // `passChanged` runs, on the client's thread, when a discovery pass ends that changed the
  // sessions, and when the first pass after a reset ends: the sessions can be published then
  // rather than at the next tick.
  CodexDaemonClient(std::string path, StreamConnector connector, const Clock& clock,
                    bool observeUsage, std::function<void()> passChanged = {});
  ~CodexDaemonClient();
  CodexDaemonClient(const CodexDaemonClient&) = delete;
  CodexDaemonClient& operator=(const CodexDaemonClient&) = delete;

  // Connects, starts discovery passes, requests usage and enforces the time limits.
  void tick(Date now);
  // Drops the connection and every per-connection state. Sessions stay, with status unknown.
  void reset();

  const std::string& path() const { return path_; }
  bool observeUsage() const { return observeUsage_; }
  // Session id ("codex:" + thread id) → session.
  const std::map<std::string, AgentSession>& sessions() const { return sessions_; }
  const std::optional<ProviderUsageAccount>& usageAccount() const { return usageAccount_; }
  // A discovery pass has completed since the last reset.
  bool completedInitialDiscovery() const { return completedInitialDiscovery_; }
  // The latest connection attempt ended before the socket accepted the WebSocket upgrade: it
  // refused or reset it, closed, failed to connect or stayed silent. Such a socket (the Codex
  // updater's, or a stale one) counts as a daemon without sessions until it answers.
  bool upgradeRefused() const { return upgradeRefused_; }
  bool connected() const { return connection_ != nullptr; }
  bool ready() const { return ready_; }
  // The last JSON-RPC id used; ids are never reused while the client exists.
  std::int64_t lastRequestID() const { return nextID_; }

  // The socket's path with symbolic links resolved, or none when it may not be trusted: it must
  // be a socket owned by the current user without group or other permission bits, in a folder
  // owned by the current user without group or other permission bits.
  static std::optional<std::string> validatedSocketPath(const std::filesystem::path& path);

  // The session of a "thread/read" thread object, or none for a thread that is not a user's
  // session of its own (a sub-agent, the daemon's title generator, a thread not loaded, an id that
  // is not a UUID). The daemon socket is left for the caller to fill in. A thread of the terminal
  // interface or of `codex exec` is a CLI session, last seen in its terminal; one of an editor's
  // app-server is an IDE session.
  static std::optional<AgentSession> session(const Json& thread);

 private:
  void connect(Date now);
  void connectionReady(std::uint64_t generation);
  void received(std::uint64_t generation, std::string_view bytes);
  void connectionLost(std::uint64_t generation);
  // Resets after a failure of the current connection, noting whether the upgrade was refused.
  void fail();
  void consume(std::string_view bytes);
  void handle(const Json& message);
  void handleUsageAnswer(std::int64_t id, const Json& message);
  void handlePage(const Json& result);
  void handleRead(const std::string& threadID, const Json& result);
  void startDiscoveryPass(Date now);
  void requestUsage(Date now);
  std::int64_t send(std::string_view method, Json params);
  void send(std::string_view method, Json params, Request request);
  void write(std::string frame);
  void abandonUsageRequests();
  void retainListed();
  void completeIfAnswered();

  std::string path_;
  StreamConnector connector_;
  const Clock& clock_;
  bool observeUsage_;
  std::function<void()> passChanged_;

  std::unique_ptr<StreamConnection> connection_;
  std::uint64_t generation_ = 0;
  std::string key_;
  std::string header_;
  bool upgraded_ = false;
  LocalWebSocket decoder_;
  Date started_ = Date::distantPast();
  Date lastPoll_ = Date::distantPast();
  Date lastAttempt_ = Date::distantPast();
  std::int64_t nextID_ = 0;
  Date usageRequestAt_ = Date::distantPast();
  std::optional<std::int64_t> accountRequestID_;
  std::optional<std::int64_t> quotaRequestID_;
  std::optional<Json> usageIdentity_;
  std::optional<Json> usageQuota_;
  std::optional<ProviderUsageAccount> usageAccount_;
  std::map<std::int64_t, Request> pending_;
  std::set<std::string> listed_;
  std::set<std::string> cursors_;
  bool ready_ = false;
  bool completedInitialDiscovery_ = false;
  bool sessionsChangedInPass_ = false;
  bool upgradeRefused_ = false;
  std::map<std::string, AgentSession> sessions_;
  // Held weakly by the connection's events, so that none runs once the client is gone.
  std::shared_ptr<char> lifetime_ = std::make_shared<char>();
};

}  // namespace qm
