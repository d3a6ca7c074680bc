#pragma once
// The Codex command-line tools' app-server daemons of the current user: finds their sockets, keeps
// one CodexDaemonClient per socket path, drives the clients at every monitor tick and offers their
// combined sessions, usage accounts and discovery state. Lives on the observation thread with its
// clients; no locks.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "observers/codex/codex_daemon_client.h"
#include "observers/codex/stream_connection.h"
#include "platform/scheduler.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"

namespace qm {

class CodexCLIObserver {
 public:
  // The control socket, relative to the Codex home.
  static constexpr std::string_view kControlSocket = "app-server-control/app-server-control.sock";

  // The per-user folder where the Codex daemons put their sockets: "/tmp/codex-daemon-<uid>".
  static std::filesystem::path defaultDaemonDirectory();

  // `home` is the Codex home. With `discoverAdditionalDaemons` (set when the observed home is the
  // user's own) the sockets in `daemonDirectory` are used too and every client reads usage.
  // `clock` must outlive the observer. `sessionsChanged` runs when a client's discovery pass ends
  // with changed sessions (or is its first since a reset), between ticks.
  CodexCLIObserver(std::filesystem::path home, StreamConnector connector, const Clock& clock,
                   bool discoverAdditionalDaemons,
                   std::filesystem::path daemonDirectory = defaultDaemonDirectory(),
                   std::function<void()> sessionsChanged = {});

  // Discovers the sockets, adds clients for new paths, ticks the clients whose sockets were found
  // and resets the others (kept, so they resume when their socket comes back). Never fails.
  void poll(Date now);
  // Resets every client; the next poll reconnects them.
  void stop();

  // The sessions of every client, one per session id: a thread two daemons report is merged,
  // keeping the more urgent status and the later activity time. In no particular order.
  std::vector<AgentSession> sessions() const;
  // The usage account of each discovered socket's client that holds one, by socket path.
  std::vector<ProviderUsageAccount> usageAccounts() const;
  // Every discovered socket's client holds a usage account (true with no socket).
  bool usageAccountsResolved() const;
  // Every discovered socket's client completed a discovery since its last reset (true with no
  // socket).
  bool completedInitialDiscovery() const;

  const std::set<std::string>& discoveredPaths() const { return discoveredPaths_; }
  // The client of a socket path ever discovered, or null.
  const CodexDaemonClient* client(const std::string& path) const;

 private:
  std::set<std::string> discover() const;
  // Whether every discovered socket's client satisfies `done`; a socket that refuses the upgrade
  // is not a daemon and never holds the others back.
  template <typename Predicate>
  bool allDiscoveredClients(Predicate done) const;

  std::filesystem::path home_;
  StreamConnector connector_;
  const Clock& clock_;
  bool discoverAdditionalDaemons_;
  std::filesystem::path daemonDirectory_;
  std::function<void()> sessionsChanged_;
  std::map<std::string, std::unique_ptr<CodexDaemonClient>> clients_;
  std::set<std::string> discoveredPaths_;
};

}  // namespace qm
