/*
 * Turns local agent state into observation lists: calls from outside become jobs on one queue, and
 * each finished list goes to the main scheduler as a job of its own. Because state changes only in
 * those jobs, the members need no lock; the atomic thread id is the exception, since the last
 * owner may let go on another thread. A tick first updates its sources in a fixed order, then
 * builds both observations from the stored state. Catalog reads and changes in the daemon or
 * desktop connections publish the Codex part alone, from that same state.
 */
#include "monitor/session_monitor.h"

#include <unistd.h>

#include <exception>
#include <thread>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/tick_timing.h"
#include "observers/codex/unix_socket_connection.h"
#include "usage/usage_limit_probe.h"

namespace qm {

namespace {

// Splits each entry at its first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
// Entries with no equals sign or an empty name are left out, and of two entries with one name the
// first is kept.
ProcessEnvironment currentProcessEnvironment() {
  ProcessEnvironment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

std::vector<UsageProfile> claudeProfiles(const std::vector<UsageProfile>& profiles) {
  std::vector<UsageProfile> result;
  for (const UsageProfile& profile : profiles) {
    if (profile.provider == UsageLimitProbeProvider::claude) result.push_back(profile);
  }
  return result;
}

bool contains(const std::vector<UsageProfile>& profiles, const UsageProfile& profile) {
  return std::find(profiles.begin(), profiles.end(), profile) != profiles.end();
}

}  // namespace

SessionMonitor::Services SessionMonitor::Services::system(Scheduler& queue, Scheduler& main,
                                                          UserDefaults& defaults) {
  Services services;
  services.queue = &queue;
  services.main = &main;
  services.defaults = &defaults;
  services.makeProbe = [&defaults](UsageLimitProbeProvider provider,
                                   const std::filesystem::path& home,
                                   const ProcessEnvironment& environment,
                                   const std::optional<UsageProfile>& profile)
      -> std::unique_ptr<UsageProbe> {
    return UsageLimitProbe::make(provider, home, environment, profile, defaults);
  };
  services.connector = unixSocketConnector();
  services.environment = currentProcessEnvironment();
  services.userHome = homeDirectory();
  return services;
}

ProcessEnvironment SessionMonitor::toolEnvironment(ProcessEnvironment environment,
                                                   const std::filesystem::path& codexHome) {
  // Assignment overwrites inherited values, so the tools get the very Codex home that the monitor
  // itself reads.
  environment["DISABLE_AUTOUPDATER"] = "1";
  environment["CODEX_HOME"] = codexHome.string();
  return environment;
}

std::filesystem::path SessionMonitor::codexHomeFor(const std::filesystem::path& home,
                                                   const ProcessEnvironment& environment) {
  if (auto found = environment.find("CODEX_HOME"); found != environment.end()) {
    return std::filesystem::path(found->second);
  }
  return home / ".codex";
}

std::shared_ptr<SessionMonitor> SessionMonitor::create(std::filesystem::path home,
                                                       DesktopTest isCodexDesktopRunning,
                                                       Publish publish, Services services) {
  // Read before `services` is moved into the constructor, because the deleter below needs the
  // queue too.
  Scheduler* queue = services.queue;
  auto* monitor = new SessionMonitor(std::move(home), std::move(isCodexDesktopRunning),
                                     std::move(publish), std::move(services));
  // Its sockets and child processes belong to the observation thread, so the monitor ends there:
  // at once when it is let go there (or before anything ran there), else after the work queued.
  return std::shared_ptr<SessionMonitor>(monitor, [queue](SessionMonitor* ending) {
    const std::thread::id thread = ending->queueThread_.load();
    if (thread == std::thread::id() || thread == std::this_thread::get_id()) {
      delete ending;
    } else {
      queue->post([ending] { delete ending; });
    }
  });
}

// Members are initialised in the order the class declares them, not in the order written here. The
// paths and the environment build on `services_` and `home_`, and `desktop_` is handed `catalog_`,
// so those declarations must stay ahead of their users.
SessionMonitor::SessionMonitor(std::filesystem::path home, DesktopTest isCodexDesktopRunning,
                               Publish publish, Services services)
    : services_(std::move(services)),
      isCodexDesktopRunning_(std::move(isCodexDesktopRunning)),
      publish_(std::move(publish)),
      home_(std::move(home)),
      codexHome_(codexHomeFor(home_, services_.environment)),
      environment_(toolEnvironment(services_.environment, codexHome_)),
      desktop_(codexHome_, services_.connector, *services_.clock, catalog_,
               [this] { publishCodex(); }),
      // A daemon's changed sessions are published when its pass ends, not a tick later.
      cli_(codexHome_, services_.connector, *services_.clock,
           normalizedPath(home_) == normalizedPath(services_.userHome),
           services_.daemonDirectory, [this] { publishCodex(); }),
      claude_(home_, *services_.defaults, *services_.processes) {
  const bool realUser = normalizedPath(home_) == normalizedPath(services_.userHome);
  // For any other home the rollout observer and the two default probes stay null. The tick then
  // keeps the rollout statuses empty, and `allProbes` leaves the missing probes out.
  if (!realUser) return;
  rolloutObserver_ = std::make_unique<CodexRolloutObserver>(*services_.processes);
  if (services_.makeProbe) {
    codexUsage_ = services_.makeProbe(UsageLimitProbeProvider::codex, home_, environment_,
                                      std::nullopt);
    claudeUsage_ = services_.makeProbe(UsageLimitProbeProvider::claude, home_, environment_,
                                       std::nullopt);
  }
}

SessionMonitor::~SessionMonitor() {
  // The cleanup runs directly and must not go through `post`, where `shared_from_this` throws once
  // the last owner is gone.
  if (timer_) services_.queue->cancel(*timer_);
  if (catalogTimer_) services_.queue->cancel(*catalogTimer_);
  release();
}

// ---- Calls of the creator ----

void SessionMonitor::post(std::function<void(SessionMonitor&)> work) {
  services_.queue->post([self = shared_from_this(), work = std::move(work)] {
    // Stored before the work runs, so that if this job turns out to hold the last reference, the
    // deleter recognises the thread and deletes in place.
    self->queueThread_.store(std::this_thread::get_id());
    work(*self);
  });
}

void SessionMonitor::start() {
  post([](SessionMonitor& monitor) { monitor.startTimers(); });
}

void SessionMonitor::stop() {
  post([](SessionMonitor& monitor) { monitor.shutdown(); });
}

void SessionMonitor::refresh() {
  post([](SessionMonitor& monitor) {
    monitor.tick();
    // Without timers no later tick would end what this one started.
    if (!monitor.timer_) monitor.release();
  });
}

void SessionMonitor::setProfiles(std::vector<UsageProfile> profiles) {
  post([profiles = std::move(profiles)](SessionMonitor& monitor) mutable {
    monitor.applyProfiles(std::move(profiles));
  });
}

// ---- On the queue ----

void SessionMonitor::startTimers() {
  if (timer_) return;
  // The timers hold the monitor weakly; a strong reference in a repeating job would keep it alive
  // until someone called `stop`.
  std::weak_ptr<SessionMonitor> weak = weak_from_this();
  timer_ = services_.queue->repeat(0, kTickInterval, [weak] {
    if (auto monitor = weak.lock()) monitor->tick();
  });
  // With the present periods the catalog falls due at 10.5, 19.5 and 28.5 s, halfway between ticks
  // at multiples of 3 s. The very first read does not wait for this timer, as the first tick does
  // it.
  catalogTimer_ = services_.queue->repeat(kCatalogFirstDelay, kCatalogInterval, [weak] {
    if (auto monitor = weak.lock()) monitor->catalogTimerFired();
  });
}

void SessionMonitor::shutdown() {
  if (timer_) services_.queue->cancel(*timer_);
  if (catalogTimer_) services_.queue->cancel(*catalogTimer_);
  // Emptying the ids lets `startTimers` arm again. `lastTick_` is kept, so a restart 5 s after the
  // last tick does not count as a gap and goes on with the catalog already held.
  timer_.reset();
  catalogTimer_.reset();
  release();
}

void SessionMonitor::release() {
  desktop_.disconnectDesktop();
  cli_.stop();
  for (UsageProbe* probe : allProbes()) resetProbe(*probe);
}

void SessionMonitor::resetProbe(UsageProbe& probe) const {
  probe.reset(std::nullopt);
  probe.clearClaudeIdentity();
  // A next poll time in the far past means that no wait left over from before the reset holds back
  // the next poll.
  probe.setNextPoll(Date::distantPast());
}

// The pointers are borrowed from the members and hold only until `applyProfiles` drops a probe.
// None is null, since empty default probes are skipped and the map stores no null probe.
std::vector<UsageProbe*> SessionMonitor::allProbes() const {
  std::vector<UsageProbe*> probes;
  if (codexUsage_) probes.push_back(codexUsage_.get());
  if (claudeUsage_) probes.push_back(claudeUsage_.get());
  for (const auto& [profile, probe] : profileProbes_) probes.push_back(probe.get());
  return probes;
}

// Walks `profiles_` rather than the unordered map, so the result keeps the configured order and
// has an entry for a profile without a probe as well.
std::vector<ProfileProbe> SessionMonitor::profileProbes() const {
  std::vector<ProfileProbe> result;
  result.reserve(profiles_.size());
  for (const UsageProfile& profile : profiles_) {
    auto found = profileProbes_.find(profile);
    result.push_back({profile, found == profileProbes_.end() ? nullptr : found->second.get()});
  }
  return result;
}

void SessionMonitor::tick() {
  const Date now = services_.clock->now();

  // 1. After a sleep every connection and probe starts afresh.
  const double gap = now.secondsSince(lastTick_);
  const bool afterGap = gap > kGapLimit;
  if (afterGap) {
    desktop_.disconnectDesktop();
    cli_.stop();
    for (UsageProbe* probe : allProbes()) resetProbe(*probe);
  }
  lastTick_ = now;

  // 2. Command-line daemons and probes.
  cli_.poll(now);
  for (UsageProbe* probe : allProbes()) probe->poll(now);

  // 3. Claude, from the probes as this poll left them.
  const std::vector<ProfileProbe> profiles = profileProbes();
  ProviderObservation claudeObservation =
      claude_.claudeObservation(now, claudeUsage_.get(), profiles);

  // 4. Rollout files of the Codex desktop app.
  std::set<std::string> knownRollouts;
  // The ids are collected before `rolloutStatuses_` is overwritten; step 5 needs the earlier set
  // to tell which sessions are new.
  for (const auto& [id, report] : rolloutStatuses_) knownRollouts.insert(id);
  std::vector<RunningApplication> running;
  if (rolloutObserver_) {
    running = services_.applications->applications(kCodexDesktopBundleIdentifier);
    rolloutStatuses_ = rolloutObserver_->observe(codexHome_, running);
  } else {
    rolloutStatuses_.clear();
  }

  // 5. The Codex catalog, when the sleep or a new rollout session may have changed it.
  bool newRollout = false;
  for (const auto& [id, report] : rolloutStatuses_) {
    // Only an id that was absent in the previous tick forces a catalog read; a changed or vanished
    // report does not.
    if (!knownRollouts.contains(id)) newRollout = true;
  }
  // The result is ignored because this tick publishes the Codex observation in any case.
  if (afterGap || newRollout) refreshCatalog();

  // 6. Whether the desktop app runs.
  if (isCodexDesktopRunning_) {
    desktopRunning_ = isCodexDesktopRunning_();
  } else {
    // Without the rollout observer no application list was fetched, so the app is taken to run and
    // step 7 tries to connect.
    desktopRunning_ = rolloutObserver_ ? !running.empty() : true;
  }

  // 7. The desktop connection.
  const CodexDesktopState& desktop = desktop_.state();
  if (!desktopRunning_) {
    if (desktop.connected) desktop_.disconnectDesktop();
  } else if (!desktop.connected) {
    desktop_.connectDesktop();
  } else if (!desktop.ready && hasExceededOnTick(desktop.initializedAt, now, kReadinessLimit)) {
    desktop_.disconnectDesktop();  // the next tick connects again
  }

  // 8. Threads whose stream was restarted without a snapshot since are asked again.
  desktop_.refollowWaiting(now, kResyncInterval);

  // 9. Publish.
  std::vector<ProviderObservation> observations;
  observations.reserve(2);
  observations.push_back(std::move(claudeObservation));
  observations.push_back(codexObservation());
  publishList(std::move(observations));
}

void SessionMonitor::catalogTimerFired() {
  const double gap = services_.clock->now().secondsSince(lastTick_);
  // During a long pause the next tick resets and reads the catalog itself.
  if (gap <= kGapLimit && refreshCatalog()) publishCodex();
}

// Returns whether the Codex observation may have changed. A failed read says yes if the catalog
// was healthy or projections existed, so repeated failures with nothing to drop publish nothing
// more. A read that brings no new sessions says yes only when it ends a failure.
bool SessionMonitor::refreshCatalog() {
  const bool wasHealthy = catalogHealthy_;
  std::optional<CodexCatalog::Sessions> fresh;
  try {
    fresh = catalogReader_.read(codexHome_);
  } catch (const std::exception&) {
    catalogHealthy_ = false;
    // Asked before `catalogUnreadable`, since that call may change the projections.
    const bool hadProjections = !desktop_.state().projections.empty();
    desktop_.catalogUnreadable();
    return hadProjections || wasHealthy;
  }
  catalogHealthy_ = true;
  if (!fresh) return !wasHealthy;

  // Has to come before the move, which leaves `fresh` without its sessions. During the call
  // `catalog_` still holds the previous ones.
  desktop_.catalogReplaced(*fresh);
  catalog_ = std::move(*fresh);
  // Raised together with the replacement, so that the list cached for the old version is not taken
  // for the new catalog. A failed read keeps both the sessions and the version.
  ++catalogVersion_;
  return true;
}

void SessionMonitor::publishCodex() {
  std::vector<ProviderObservation> observations;
  observations.push_back(codexObservation());
  publishList(std::move(observations));
}

void SessionMonitor::publishList(std::vector<ProviderObservation> observations) {
  // The job carries its own copy of the publish function and no reference to the monitor, so it
  // can still run after the monitor is gone.
  services_.main->post([publish = publish_, observations = std::move(observations)]() mutable {
    publish(std::move(observations));
  });
}

// Compares the new list with `profiles_`, which is therefore replaced last. Going from A, B to B,
// C resets and forgets A, leaves B with its running probe and makes one for C. A profile edited so
// that it no longer compares equal is handled as one removed and one added.
void SessionMonitor::applyProfiles(std::vector<UsageProfile> profiles) {
  // The comparison covers order too, so merely rearranging the Claude profiles also has the saved
  // sessions read again, while a change to other profiles does not.
  if (claudeProfiles(profiles_) != claudeProfiles(profiles)) claude_.rereadSavedSessions();
  for (const UsageProfile& old : profiles_) {
    if (contains(profiles, old)) continue;
    if (auto found = profileProbes_.find(old); found != profileProbes_.end()) {
      // Stops its process now, before the probe goes.
      resetProbe(*found->second);
      profileProbes_.erase(found);
    }
    claude_.forgetProfile(old);
  }
  for (const UsageProfile& added : profiles) {
    // The look into the map catches a profile listed twice in the new list: by its second turn the
    // first has stored a probe.
    if (contains(profiles_, added) || profileProbes_.contains(added) || !services_.makeProbe) {
      continue;
    }
    // A null probe is not stored, and `profileProbes` then reports the profile with a null
    // pointer.
    if (auto probe = services_.makeProbe(added.provider, home_, environment_, added)) {
      profileProbes_.emplace(added, std::move(probe));
    }
  }
  profiles_ = std::move(profiles);
}

ProviderObservation SessionMonitor::codexObservation() const {
  // `cli` and `profiles` are named locals because the sources only refer to them; they must live
  // until the call below returns.
  const CodexCLIView cli = CodexCLIView::of(cli_);
  const std::vector<ProfileProbe> profiles = profileProbes();
  // The namespace has to be spelled out, since the member of the same name hides the free
  // function.
  return qm::codexObservation(
      CodexObservationSources{catalog_, catalogHealthy_, desktop_.state(), desktopRunning_,
                              rolloutStatuses_, cli, codexUsage_.get(), profiles, &catalogList_,
                              catalogVersion_},
      services_.clock->now());
}

}  // namespace qm
