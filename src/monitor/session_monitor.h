#pragma once
// The loop that turns the agents' local state into observations for the rest of the program. It
// owns every observer and usage probe, runs them all on the observation thread (its queue), and
// hands each finished list of observations to the main thread as one job:
//
// - every 3 s a tick polls the Codex daemons and the usage probes, builds the Claude observation,
//   reads the Codex desktop app's rollout files, keeps the desktop connection up and publishes
//   [Claude, Codex];
// - a catalog timer (first after 10.5 s, then every 9 s) re-reads the Codex state database and
//   publishes [Codex] when it changed;
// - a pause of more than 15 s between two ticks (the machine slept) resets every connection and
//   probe first, and reads the Codex catalog in the same tick.
//
// The creator (on the main thread) only queues work: start, stop, refresh and setProfiles return
// at once. It tags each monitor with a generation in its publish function, so that publications
// of a stopped monitor can be told apart there. The monitor is destroyed on its queue, after the
// last work holding it has run; it must be let go before the observation thread stops.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "monitor/claude_observation_assembly.h"
#include "monitor/codex_desktop_connection.h"
#include "monitor/codex_observation_assembly.h"
#include "monitor/profile_probe.h"
#include "observers/codex/codex_catalog.h"
#include "observers/codex/codex_cli_observer.h"
#include "observers/codex/codex_rollout_observer.h"
#include "observers/codex/stream_connection.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"
#include "usage/piped_process.h"
#include "usage/usage_probe.h"

namespace qm {

class SessionMonitor : public std::enable_shared_from_this<SessionMonitor> {
 public:
  // Runs on the main thread, once per publication: [Claude, Codex] after a tick, [Codex] alone
  // otherwise; never an empty list.
  using Publish = std::function<void(std::vector<ProviderObservation>)>;
  // Whether the Codex desktop app runs; called on the observation thread.
  using DesktopTest = std::function<bool()>;
  // A usage probe for one agent tool (and profile), or null when the tool is not installed.
  using ProbeFactory = std::function<std::unique_ptr<UsageProbe>(
      UsageLimitProbeProvider provider, const std::filesystem::path& home,
      const ProcessEnvironment& environment, const std::optional<UsageProfile>& profile)>;

  // Periods and limits, in seconds.
  static constexpr double kTickInterval = 3.0;
  static constexpr double kCatalogFirstDelay = 10.5;
  static constexpr double kCatalogInterval = 9.0;
  static constexpr double kGapLimit = 15.0;         // a longer pause between ticks resets
  static constexpr double kReadinessLimit = 8.0;    // a desktop connection not ready by then
  static constexpr double kResyncInterval = 8.0;    // between restarts of a thread's stream

  // What the monitor works with. `queue` is the observation thread's scheduler: everything the
  // monitor holds is created, used and destroyed there. `main` runs the publications.
  struct Services {
    Scheduler* queue = nullptr;
    Scheduler* main = nullptr;
    const Clock* clock = &SystemClock::shared();
    UserDefaults* defaults = nullptr;  // saved usage samples
    ProbeFactory makeProbe;            // none: no probes at all
    StreamConnector connector;  // opens the Codex daemon and desktop sockets, on the queue
    const ProcessTable* processes = &ProcessTable::system();
    const RunningApplications* applications = &RunningApplications::system();
    ProcessEnvironment environment;       // this process's environment
    std::filesystem::path userHome;       // the current user's home folder
    std::filesystem::path daemonDirectory = CodexCLIObserver::defaultDaemonDirectory();

    // The program's services: the system clock, process table and running applications, Unix
    // sockets, the agents' tools as usage probes, this process's environment and home folder.
    // `queue`, `main` and `defaults` must outlive every monitor made with them.
    static Services system(Scheduler& queue, Scheduler& main, UserDefaults& defaults);
  };

  // A monitor of `home` (the central model passes the user's home folder). Starts no timer,
  // connection, process or file read. `isCodexDesktopRunning` overrides the tick's own test.
  static std::shared_ptr<SessionMonitor> create(std::filesystem::path home,
                                                DesktopTest isCodexDesktopRunning,
                                                Publish publish, Services services);
  ~SessionMonitor();
  SessionMonitor(const SessionMonitor&) = delete;
  SessionMonitor& operator=(const SessionMonitor&) = delete;

  // Called from any thread; each queues its work and returns.
  void start();    // timers; the first tick runs at once. A second start does nothing.
  void stop();     // no more ticks; connections closed, probes stopped.
  void refresh();  // one tick now (after a wake), in any state
  void setProfiles(std::vector<UsageProfile> profiles);

  // The environment of the agents' tools: `environment` with "DISABLE_AUTOUPDATER" = "1" and
  // "CODEX_HOME" = `codexHome`.
  static ProcessEnvironment toolEnvironment(ProcessEnvironment environment,
                                            const std::filesystem::path& codexHome);
  // "CODEX_HOME" of `environment` taken as a path when present (even empty), else "<home>/.codex".
  static std::filesystem::path codexHomeFor(const std::filesystem::path& home,
                                            const ProcessEnvironment& environment);

  // The state, for inspection on the queue.
  const std::filesystem::path& codexHome() const { return codexHome_; }
  bool watchesRealUser() const { return rolloutObserver_ != nullptr; }
  const ProcessEnvironment& environment() const { return environment_; }
  const CodexCLIObserver& commandLineObserver() const { return cli_; }
  const CodexDesktopState& desktop() const { return desktop_.state(); }
  bool desktopRunning() const { return desktopRunning_; }
  bool isRunning() const { return timer_.has_value(); }
  Date lastTick() const { return lastTick_; }

 private:
  SessionMonitor(std::filesystem::path home, DesktopTest isCodexDesktopRunning, Publish publish,
                 Services services);

  // Run on the queue.
  void startTimers();
  void tick();
  void catalogTimerFired();
  bool refreshCatalog();
  void publishCodex();
  void applyProfiles(std::vector<UsageProfile> profiles);
  void shutdown();
  // Stops what a tick may have started: the desktop connection, the daemon connections and the
  // probes' processes. Nothing is left running without a timer to end it.
  void release();
  void resetProbe(UsageProbe& probe) const;
  std::vector<UsageProbe*> allProbes() const;
  std::vector<ProfileProbe> profileProbes() const;

  ProviderObservation codexObservation() const;

  void post(std::function<void(SessionMonitor&)> work);
  void publishList(std::vector<ProviderObservation> observations);

  Services services_;
  // The thread the queue runs on, once known; where the monitor must end.
  std::atomic<std::thread::id> queueThread_;
  DesktopTest isCodexDesktopRunning_;
  Publish publish_;
  std::filesystem::path home_;
  std::filesystem::path codexHome_;
  ProcessEnvironment environment_;

  std::optional<TimerId> timer_;
  std::optional<TimerId> catalogTimer_;
  Date lastTick_ = Date::distantPast();

  CodexCatalog::Reader catalogReader_;
  CodexCatalog::Sessions catalog_;
  std::uint64_t catalogVersion_ = 0;  // raised whenever `catalog_` is replaced
  mutable CatalogListCache catalogList_;  // what the Codex observations list of it
  bool catalogHealthy_ = false;

  CodexDesktopConnection desktop_;  // follows the threads of `catalog_`
  bool desktopRunning_ = true;
  std::unique_ptr<CodexRolloutObserver> rolloutObserver_;  // only for the user's own home
  CodexRolloutObserver::Reports rolloutStatuses_;
  CodexCLIObserver cli_;

  std::unique_ptr<UsageProbe> codexUsage_;
  std::unique_ptr<UsageProbe> claudeUsage_;
  std::vector<UsageProfile> profiles_;
  std::unordered_map<UsageProfile, std::unique_ptr<UsageProbe>> profileProbes_;

  ClaudeObservationAssembly claude_;
};

}  // namespace qm
