/*
 * Gathers the sessions and accounts of the Codex daemons found through local sockets. Each poll
 * looks for the sockets again, creates a client for a path not met before, ticks the clients whose
 * socket is present and resets the others. The remaining methods combine what the clients hold:
 * the session list goes over all clients, while the account and discovery answers consider only
 * the paths found by the last poll.
 */
#include "observers/codex/codex_cli_observer.h"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace qm {

namespace {

// Which of two reports of one thread wins: the more urgent status.
int mergePriority(SessionStatus status) {
  switch (status) {
    case SessionStatus::needsAttention:
      return 4;
    case SessionStatus::working:
      return 3;
    // These two rank equally, so between them the report collected first stays.
    case SessionStatus::completed:
    case SessionStatus::idle:
      return 2;
    case SessionStatus::unknown:
      return 1;
  }
  return 1;
}

}  // namespace

// The user id keeps the folders of different users apart: user 501 gets /tmp/codex-daemon-501.
std::filesystem::path CodexCLIObserver::defaultDaemonDirectory() {
  return "/tmp/codex-daemon-" + std::to_string(::getuid());
}

CodexCLIObserver::CodexCLIObserver(std::filesystem::path home, StreamConnector connector,
                                   const Clock& clock, bool discoverAdditionalDaemons,
                                   std::filesystem::path daemonDirectory,
                                   std::function<void()> sessionsChanged)
    : home_(std::move(home)),
      connector_(std::move(connector)),
      clock_(clock),
      discoverAdditionalDaemons_(discoverAdditionalDaemons),
      daemonDirectory_(std::move(daemonDirectory)),
      sessionsChanged_(std::move(sessionsChanged)) {}

std::set<std::string> CodexCLIObserver::discover() const {
  std::set<std::string> paths;
  if (auto control = CodexDaemonClient::validatedSocketPath(home_ / kControlSocket)) {
    paths.insert(std::move(*control));
  }
  if (!discoverAdditionalDaemons_) return paths;
  std::error_code error;
  // The error-code forms do not throw: a missing or unreadable folder just ends the loop, and the
  // paths found so far are still returned.
  for (std::filesystem::directory_iterator entries(daemonDirectory_, error), end;
       !error && entries != end; entries.increment(error)) {
    if (auto socket = CodexDaemonClient::validatedSocketPath(entries->path())) {
      paths.insert(std::move(*socket));
    }
  }
  return paths;
}

void CodexCLIObserver::poll(Date now) {
  discoveredPaths_ = discover();
  for (const std::string& path : discoveredPaths_) {
    // A client is kept from poll to poll, so a known path goes on with its existing one.
    if (!clients_.contains(path)) {
      clients_.emplace(path, std::make_unique<CodexDaemonClient>(path, connector_, clock_,
                                                                 discoverAdditionalDaemons_,
                                                                 sessionsChanged_));
    }
  }
  for (auto& [path, client] : clients_) {
    if (discoveredPaths_.contains(path)) {
      client->tick(now);
    } else {
      // Reset but not erased: when the socket reappears, the same client is ticked again.
      client->reset();
    }
  }
}

void CodexCLIObserver::stop() {
  for (auto& [path, client] : clients_) client->reset();
}

std::vector<AgentSession> CodexCLIObserver::sessions() const {
  std::vector<AgentSession> merged;
  std::map<std::string, std::size_t> indexByID;
  for (const auto& [path, client] : clients_) {
    const std::optional<ProviderUsageAccount>& account = client->usageAccount();
    for (const auto& [id, clientSession] : client->sessions()) {
      AgentSession session = clientSession;
      // Overwrites whatever the client's session carried, and clears it when the client has no
      // account.
      session.usageAccountID = account ? std::optional(account->id) : std::nullopt;
      // The current size is the index the session gets if it is pushed next; for a known id,
      // emplace changes nothing and yields the earlier index.
      const auto [found, inserted] = indexByID.emplace(id, merged.size());
      if (inserted) {
        merged.push_back(std::move(session));
        continue;
      }
      // The same thread from two daemons: both take the later activity time.
      AgentSession& collected = merged[found->second];
      const std::optional<Date> latest = latestDate(collected.lastActivityAt,
                                                    session.lastActivityAt);
      // Both copies get the date because either may survive. If one daemon reports working at
      // 10:00 and another needsAttention at 9:00, the result is needsAttention dated 10:00.
      collected.lastActivityAt = latest;
      session.lastActivityAt = latest;
      if (mergePriority(session.status) > mergePriority(collected.status)) {
        collected = std::move(session);
      }
    }
  }
  return merged;
}

std::vector<ProviderUsageAccount> CodexCLIObserver::usageAccounts() const {
  std::vector<ProviderUsageAccount> accounts;
  // Accounts are not merged, so two daemons with the same account list it twice.
  for (const std::string& path : discoveredPaths_) {  // a set: ascending by path text
    const CodexDaemonClient* found = client(path);
    if (found && found->usageAccount()) accounts.push_back(*found->usageAccount());
  }
  return accounts;
}

// A client whose upgrade was refused counts as done, so it cannot hold the answer at false for
// good. A discovered path without a client gives false, and no discovered paths at all give true.
template <typename Predicate>
bool CodexCLIObserver::allDiscoveredClients(Predicate done) const {
  for (const std::string& path : discoveredPaths_) {
    const CodexDaemonClient* found = client(path);
    if (found == nullptr || (!found->upgradeRefused() && !done(*found))) return false;
  }
  return true;
}

bool CodexCLIObserver::usageAccountsResolved() const {
  return allDiscoveredClients(
      [](const CodexDaemonClient& client) { return client.usageAccount().has_value(); });
}

bool CodexCLIObserver::completedInitialDiscovery() const {
  return allDiscoveredClients(
      [](const CodexDaemonClient& client) { return client.completedInitialDiscovery(); });
}

const CodexDaemonClient* CodexCLIObserver::client(const std::string& path) const {
  const auto found = clients_.find(path);
  return found == clients_.end() ? nullptr : found->second.get();
}

}  // namespace qm
