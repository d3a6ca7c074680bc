#pragma once
// The one central model of the application: it owns the long-lived services, keeps the user's
// rules, working hours, pauses, channel switches and setup state in the user defaults, holds the
// latest observations of the agent tools and what the policy pass made of them, and lets every
// view read that state.
//
// Main thread only. Each observable property is an `Observable` value, so that a computation run
// by an `ObservationTracker` follows it, and has a Qt change signal emitted only when the value
// changes (`observationsChanged` on every assignment). Setters that persist or re-run the policy
// pass do so on every assignment, also of an equal value.
//
// Construction restores the settings straight from the store; it writes nothing, starts no timer,
// no observer and no monitor, and runs no policy pass. It computes the menu-bar label and keeps
// following what the label reads: after a change, a task posted to the main scheduler recomputes
// it. `start()` then brings the model alive for the rest of the process: activation, sleep and
// wake are followed, and a heartbeat every 3 s keeps the monitor running, reads what the browser
// side left in the container and runs the policy pass.

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/uuid.h"
#include "platform/observable.h"
#include "platform/process_activity.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_blocking_presentation.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model_services.h"
#include "policy/blocking_channel.h"
#include "policy/blocking_issue.h"
#include "policy/blocking_pause.h"
#include "policy/blocking_schedule.h"
#include "policy/browsing_policy_continuity.h"
#include "policy/companion_overview.h"
#include "policy/website_rule.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"

namespace qm {

struct AppModelMemory;

class AppModel : public QObject {
  Q_OBJECT

 public:
  // Takes a requested domain; adds it like `addWebsiteRule` and drops the outcome.
  using WebsiteRuleAdder = std::function<void(const std::string& domain)>;

  // The menu-bar icon's state and its headline.
  struct MenuBarLabel {
    ObservedSessionSummary::MenuBarStatus status = ObservedSessionSummary::MenuBarStatus::inactive;
    std::string title;

    friend bool operator==(const MenuBarLabel&, const MenuBarLabel&) = default;
  };

  // What the policy pass writes when the policy file cannot be written.
  static constexpr std::string_view kBrowserBridgeErrorText =
      "The browser extension cannot receive website rules. Check that Quillmere can write to its "
      "data folder.";
  // What opening a session that is gone says.
  static constexpr std::string_view kSessionUnavailableText =
      "This session is no longer available. Choose a current session in Overview.";

  // The heartbeat's period, and how long and how often a reveal waits for its session, in
  // seconds of the scheduler (which keeps counting while the computer sleeps).
  static constexpr double kHeartbeatInterval = 3;
  static constexpr double kRevealWaitSeconds = 12;
  static constexpr double kRevealPollInterval = 0.2;

  // Makes the services through `services` (kept for the monitor made later) and restores every
  // setting from `defaults`, which must outlive the model. `mainScheduler` runs the model's
  // deferred main-thread work and `clock` gives "now"; both must outlive the model.
  AppModel(UserDefaults& defaults, std::unique_ptr<AppModelServices> services,
           Scheduler& mainScheduler, const Clock& clock = SystemClock::shared(),
           QObject* parent = nullptr);
  ~AppModel() override;
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // ---- Services, made in construction and kept for the model's life.
  SessionNotifier& notifications() { return *notifications_; }
  SafariSetupReadiness& setup() { return *setup_; }
  CompanionDevices& companion() { return *companion_; }
  AppBlocker& appBlocker() { return *appBlocker_; }
  BrowserPolicyPublisher& browserBridge() { return *browserBridge_; }
  UserDefaults& defaults() { return defaults_; }
  // The main thread's scheduler and the clock the model reads "now" from; views that redraw
  // later or count down use them too.
  Scheduler& mainScheduler() const { return scheduler_; }
  const Clock& clock() const { return clock_; }
  // The application-group container, where the first-block receipt lives; absent without one.
  const std::optional<std::filesystem::path>& firstBlockDirectory() const {
    return firstBlockDirectory_;
  }

  // ---- Observable properties.
  bool isSetupComplete() const { return isSetupComplete_.get(); }
  // When blocking first took effect; the response statistics compare against it.
  const std::optional<Date>& responseComparisonDate() const {
    return responseComparisonDate_.get();
  }
  // A new value asks for the Overview window to be shown.
  const std::optional<Uuid>& overviewRequest() const { return overviewRequest_.get(); }
  bool updateAvailable() const { return updateAvailable_.get(); }
  const std::set<BlockingChannel>& enabledChannels() const { return enabledChannels_.get(); }
  const std::map<BlockingChannel, ActiveBlockingPause>& blockingPauses() const {
    return blockingPauses_.get();
  }
  bool withinWorkingHours() const { return withinWorkingHours_.get(); }
  const BlockingSchedule& blockingSchedule() const { return blockingSchedule_.get(); }
  const std::set<std::string>& ignoredWorkingSessionIDs() const {
    return ignoredWorkingSessionIDs_.get();
  }
  const std::vector<WebsiteRule>& websiteRules() const { return websiteRules_.get(); }
  const std::vector<AppBlockingRule>& appRules() const { return appRules_.get(); }
  bool appBlockingHasAccessibility() const { return appBlockingHasAccessibility_.get(); }
  // Why app blocking lacks access, while it does (`required` otherwise).
  MissingAccess appBlockingMissingAccess() const { return appBlockingMissingAccess_.get(); }
  const std::string& appBlockingReason() const { return appBlockingReason_.get(); }
  const std::vector<UsageProfile>& usageProfiles() const { return usageProfiles_.get(); }
  // The latest observation of each agent tool, by its provider ("Claude", "Codex").
  const std::map<std::string, ProviderObservation>& observations() const {
    return observations_.get().byProvider;
  }
  const std::optional<std::string>& browserBridgeError() const {
    return browserBridgeError_.get();
  }
  bool chromeConnected() const { return chromeConnected_.get(); }
  const std::optional<std::string>& sessionOpenError() const { return sessionOpenError_.get(); }
  const MenuBarLabel& menuBarLabel() const { return menuBarLabel_.get(); }
  const std::string& browsingReason() const { return browsingReason_.get(); }

  // ---- Assignments with effects, on every assignment.
  // Writes the four working-hours keys, then runs the policy pass.
  void setBlockingSchedule(BlockingSchedule schedule);
  // Writes the ids, then runs the policy pass.
  void setIgnoredWorkingSessionIDs(std::set<std::string> ids);
  // Saves the rules; ends a running Safari blocking test whose domain no enabled rule names any
  // more; then runs the policy pass.
  void setWebsiteRules(std::vector<WebsiteRule> rules);
  // Saves the rules, then runs the policy pass.
  void setAppRules(std::vector<AppBlockingRule> rules);
  // Writes the profiles and hands them to the running monitor; no policy pass.
  void setUsageProfiles(std::vector<UsageProfile> profiles);
  // Runs the policy pass only when the flag changes: it is published to the browser extensions.
  void setUpdateAvailable(bool available);
  // The failed opening's alert was dismissed; nobody is notified when there was no error.
  void clearSessionOpenError();
  // Asks for the Overview window with a new request identifier.
  void requestOverview();

  // ---- The policy pass.
  // Turns the current state into what every channel does: asks the session launcher whether
  // what the open choices rest on changed (which also brings the views' open controls up to
  // date), ends pauses that are over, evaluates the working hours, gates both channels, decides
  // when a channel or a paired device needs it, gives the devices their reason, carries each
  // channel's result through its continuity, hands the app blocker its applications and shields
  // and publishes the website policy. Writes observable values only when they change, so an
  // unchanged pass notifies nobody. Virtual so that tests of other operations can count the runs.
  virtual void applyPolicy();
  // The switches that keep a channel from blocking: setup, the channel's switch, its pause, the
  // working hours, the first that applies.
  std::optional<BlockingIssue> gateIssue(BlockingChannel channel) const;
  // The gate, then the channel's own readiness (rules, Accessibility, browser extensions, the
  // bridge), then whether its reason follows the sessions; what the views show beside it.
  std::optional<BlockingIssue> blockingIssue(BlockingChannel channel) const;
  // The status line of the reason the channel acts on.
  std::string_view blockingReasonText(BlockingChannel channel) const;
  // What the shields show for the app channel's snapshot, with the open choices of its sessions;
  // absent when nothing is shielded.
  static std::optional<AppBlockingPresentation> makePresentation(
      const BrowsingSnapshot& snapshot, const std::map<std::string, SessionOpenChoice>& openChoices);
  // Asks whether app blocking may work on this desktop, and when not, why (it may come at the
  // next login, or wait for the user to turn our GNOME Shell extension on); notifies only on a
  // change.
  void refreshAccessibility();
  // Asks the desktop to turn on the app blocking the user turned off (our GNOME Shell
  // extension); the access follows once the desktop has done so.
  void turnOnAppBlockingAccess();
  // The overview paired devices fetch, absent until both agent tools have been observed: every
  // session (catalog included) counted, at most 300 of them listed by group with the first two of
  // each group but Needs Input always in, and the usage of up to 20 accounts per tool.
  std::optional<CompanionOverview> makeCompanionOverview(Date now) const;

  // ---- Views of the rules and sessions.
  // The domains of the enabled website rules, in rule order (once per rule).
  std::vector<std::string> enabledWebsites() const;
  std::set<std::string> enabledAppBundleIDs() const;
  // Some enabled website rule has exactly this domain.
  bool hasEnabledWebsiteRule(std::string_view domain) const;
  // Every session the model knows: per observation its visible sessions (observed ones and every
  // "Claude" session, rollout copies replacing live ones), its rollout sessions and its catalog
  // sessions. Not de-duplicated further.
  std::vector<AgentSession> sessions() const;
  // Counts of the visible and rollout sessions, without catalog sessions.
  ObservedSessionSummary sessionSummary() const;
  // The Codex, then the Claude observation, each when some account of it has windows, an
  // exhaustion time or an unreadable quota.
  std::vector<ProviderObservation> usageObservations() const;
  // The label of the account the session runs under, from its tool's observation ("Codex" for
  // every provider beginning with "Codex", else "Claude").
  std::optional<std::string> accountLabel(const AgentSession& session) const;

  // ---- The menu bar.
  MenuBarLabel makeMenuBarLabel() const;
  // Computes the label while watching every value it reads; the first change of any of them
  // posts a task that does this again. Started by construction.
  void trackMenuBarLabel();

  // ---- Usage profiles.
  // Adds the folder as a profile of `provider`, unless it is the provider's default folder
  // ($CODEX_HOME or ~/.codex, $CLAUDE_CONFIG_DIR or ~/.claude), not a folder, or already a
  // profile of that provider. Refusals are silent.
  void addUsageProfile(UsageLimitProbeProvider provider, const std::filesystem::path& directory);
  // Removes every equal profile; the assignment's effects follow even when none was there.
  void removeUsageProfile(const UsageProfile& profile);

  // ---- Opening sessions.
  // Clears `sessionOpenError`, then opens the session through the session launcher; its failure
  // text, or the "no longer available" text when no session is given, becomes
  // `sessionOpenError`. `done` (may be empty) runs once that is settled, unless the model is gone
  // by then; possibly before this returns.
  void openSession(const std::optional<AgentSession>& session, std::function<void()> done = {});

  // ---- Rule operations. Refused requests change nothing and report at most false.
  // Reads each desktop entry as an installed application and adds or updates its rule (an
  // existing rule keeps its switch and place). False when some entry was unusable or names an
  // application that can never be blocked; the others are still added.
  bool addAppRules(const std::vector<std::filesystem::path>& urls);
  bool isAppRuleEnabled(std::string_view id) const;
  void setAppRule(std::string_view id, bool isEnabled);
  // Saves and runs the policy pass also when no rule has that id.
  void removeAppRule(std::string_view id);
  // False when the text does not normalise or a rule for that domain exists (even a switched-off
  // one, which stays off).
  bool addWebsiteRule(std::string_view text);
  // The inbox's add step; holds the model weakly.
  WebsiteRuleAdder addWebsiteRuleFromInbox();
  void setWebsiteRule(std::string_view domain, bool isEnabled);
  void removeWebsiteRule(std::string_view domain);

  // ---- Channel switches, pauses, setup and ignored sessions.
  // Turns the channel on for good, ends its pause and runs the policy pass.
  void enableBlocking(BlockingChannel channel);
  std::optional<ActiveBlockingPause> activePause(BlockingChannel channel) const;
  // Stores the pause (none removes it) and its end when it has one; runs no policy pass.
  void setPause(std::optional<ActiveBlockingPause> pause, BlockingChannel channel);
  // Pauses a channel that is on and not already paused (a pause whose end has passed counts as
  // over), then runs the policy pass.
  void pauseBlocking(BlockingChannel channel, BlockingPauseOption option);
  // The pause stored for `channel`: a stored end after `now` restores it, one not after `now` is
  // removed from `defaults`, a value that is not a date is ignored and kept.
  static std::optional<std::pair<BlockingChannel, ActiveBlockingPause>> restoredPause(
      BlockingChannel channel, UserDefaults& defaults, Date now);
  // Once: marks the setup complete, turns the app channel on when the user never chose and some
  // app rule is enabled, runs the policy pass and tells the companion host.
  void completeSetup();
  // Un-ignores an ignored session; ignores one only while `sessions()` holds it working.
  void toggleIgnoredSession(const AgentSession& session);
  // Asks Safari again about its extension, only while the website channel is on and some website
  // rule is enabled. `done` (may be empty) runs once that is over: at once when Safari is not
  // asked, otherwise when it has answered (not at all if the readiness is gone by then).
  void refreshSafariExtension(std::function<void()> done = {});

  // ---- First block.
  // Adopts the shared receipt's moment when it is a finite date other than the one held, and
  // then stops the app blocker's first-block reports.
  void loadFirstBlockReceipt();

  // ---- Monitoring lifecycle.
  // Brings the model alive, once; later calls do nothing. Installs the notification-click handler
  // (each click reveals its session in a task of its own) and hands it the clicks that came
  // before, then follows application activation, sleep and wake, and starts the heartbeat, whose
  // first tick runs as soon as the main thread is free. Nothing stops any of it again.
  void start();
  bool isStarted() const { return started_; }
  // Creates and starts the one session monitor, with the current usage profiles, the first time.
  // Tells the notification center that monitoring runs on every call.
  void updateMonitoring();
  // A delivery of the monitor: each observation goes to the notification center and replaces the
  // one of its provider, then the policy pass runs once. Deliveries of an older monitor
  // generation are dropped.
  void receive(std::vector<ProviderObservation> observations, std::int64_t generation);

  // ---- The browser heartbeat.
  // One tick, in this order: monitoring, the Chrome connection, the first-block receipt, the
  // website-rule inbox, the policy pass (which also renews the policy file's 12 s validity), the
  // notification permission. The heartbeat runs it every 3 s.
  void heartbeatTick();
  // `chromeConnected` from the Chrome receipt in the container; false without one.
  void refreshChromeConnection();
  // Advances the Safari connection check one step and runs the policy pass only when that
  // changed the check's state, so that the policy file carries the new check.
  void refreshSafariConnectionCheck();
  // Puts the check back to waiting and runs the policy pass, unless it is waiting already.
  void resetSafariConnectionCheck();

  // ---- Session reveal and links.
  // Opens the session with this id once some observation knows it with a status other than
  // unknown, polling every 0.2 s for up to 12 s (a notification click may launch the
  // application before the monitor has seen its session); starts the model first. When the
  // opening fails, or no such session appeared, the Overview is requested with the error and
  // the application brought to the front. `done` (may be empty) runs once that is settled.
  void revealSession(std::string id, std::function<void()> done = {});
  // Opens the session a "quillmere://session?id=…" link names, whatever its status, at once;
  // an unknown id sets the "no longer available" error. Any other link is ignored. `done` (may
  // be empty) runs once that is settled.
  void handleURL(std::string_view url, std::function<void()> done = {});

 signals:
  void isSetupCompleteChanged();
  void responseComparisonDateChanged();
  void overviewRequestChanged();
  void updateAvailableChanged();
  void enabledChannelsChanged();
  void blockingPausesChanged();
  void withinWorkingHoursChanged();
  void blockingScheduleChanged();
  void ignoredWorkingSessionIDsChanged();
  void websiteRulesChanged();
  void appRulesChanged();
  void appBlockingHasAccessibilityChanged();
  void appBlockingMissingAccessChanged();
  void appBlockingReasonChanged();
  void usageProfilesChanged();
  void observationsChanged();
  void browserBridgeErrorChanged();
  void chromeConnectedChanged();
  void sessionOpenErrorChanged();
  void menuBarLabelChanged();
  void browsingReasonChanged();

 private:
  using Self = std::weak_ptr<AppModel*>;

  void installServiceCallbacks();
  void forwardChangeSignals();
  template <class T, ObservableNotification kNotification>
  void forward(Observable<T, kNotification>& value, void (AppModel::*signal)());
  // The first-block recorder: records `moment` and adopts the receipt's moment.
  void recordFirstBlock(Date moment);
  void adoptResponseComparisonDate(Date date);
  // A session card clicked on a shield: opens its session, and shows the Overview with the
  // error when that fails.
  void openSessionFromShield(const std::string& sessionID);
  // Opens the session, and on failure requests the Overview and activates the application.
  void openSessionShowingErrors(const std::optional<AgentSession>& session,
                                std::function<void()> done);
  // The first session of `sessions()` with this id (with `knownOnly`, whose status is not
  // unknown), found without copying the others.
  std::optional<AgentSession> findSession(std::string_view id, bool knownOnly) const;
  // Every session of `sessions()`, in its order, as pointers into the observations.
  std::vector<const AgentSession*> sessionPointers() const;
  // The latest observations, in provider order, as pointers.
  std::vector<const ProviderObservation*> observationPointers() const;
  // `BrowsingSnapshot::timeFacts` of the current observations at `now`, kept for the next ask.
  const std::string& timeFactsAt(Date now) const;
  // The decision at `now` over the current observations and the launcher's answers of
  // `openAnswers` (its revision): the kept one when nothing it was made from changed (with its
  // expiry moved to `now`), else a new one, which is kept.
  std::shared_ptr<const BrowsingSnapshot> currentDecision(const std::vector<std::string>& websites,
                                                          Date now, std::uint64_t openAnswers);
  // The shields' presentation of the app channel's snapshot; kept with the decision when it is
  // the decision.
  const std::optional<AppBlockingPresentation>& presentationOf(
      const BrowsingSnapshot& snapshot, std::optional<AppBlockingPresentation>& scratch);
  // The overview `makeCompanionOverview` returns, kept by the model: its sessions and counts are
  // made again only when the observations or their time facts changed, its usage entries always.
  const CompanionOverview* currentCompanionOverview(Date now) const;
  // An overview with the sessions and counts alone.
  CompanionOverview overviewSessions(Date now) const;

  // Lifecycle steps, each run as a main-thread task of its own.
  void scheduleHeartbeat(double delaySeconds);
  void didBecomeActive();
  void willSleep();
  void didWake();
  void pollReveal(std::string id, double deadline, std::function<void()> done);

  UserDefaults& defaults_;
  std::unique_ptr<AppModelServices> services_;
  Scheduler& scheduler_;
  const Clock& clock_;

  std::unique_ptr<SafariSetupReadiness> setup_;
  std::unique_ptr<AppBlocker> appBlocker_;
  std::unique_ptr<BrowserPolicyPublisher> browserBridge_;
  std::unique_ptr<CompanionDevices> companion_;
  std::unique_ptr<SessionNotifier> notifications_;
  std::unique_ptr<SessionMonitorService> monitor_;
  std::int64_t monitorGeneration_ = 0;
  std::optional<ProcessActivity> monitoringActivity_;  // held while the monitor exists
  // Set by `start()`; what it registered stays for the model's life.
  bool started_ = false;
  QMetaObject::Connection activeObserver_;
  ObservationToken sleepObserver_;
  ObservationToken wakeObserver_;
  std::optional<std::filesystem::path> firstBlockDirectory_;

  Observable<bool> isSetupComplete_{false};
  Observable<std::optional<Date>> responseComparisonDate_;
  Observable<std::optional<Uuid>> overviewRequest_;
  Observable<bool> updateAvailable_{false};
  Observable<std::set<BlockingChannel>> enabledChannels_;
  Observable<std::map<BlockingChannel, ActiveBlockingPause>> blockingPauses_;
  Observable<bool> withinWorkingHours_{true};
  Observable<BlockingSchedule> blockingSchedule_;
  Observable<std::set<std::string>> ignoredWorkingSessionIDs_;
  Observable<std::vector<WebsiteRule>> websiteRules_;
  Observable<std::vector<AppBlockingRule>> appRules_;
  Observable<bool> appBlockingHasAccessibility_{false};
  Observable<MissingAccess> appBlockingMissingAccess_{MissingAccess::required};
  Observable<std::string> appBlockingReason_{"unavailable"};
  Observable<std::vector<UsageProfile>> usageProfiles_;
  // Observations are not compared: every delivery notifies, and a comparison of thousands of
  // catalog sessions would be wasted. The wrapper has no equality, so `set` does not compare.
  struct ObservationsByProvider {
    std::map<std::string, ProviderObservation> byProvider;
  };
  Observable<ObservationsByProvider, ObservableNotification::onEveryAssignment> observations_;
  Observable<std::optional<std::string>> browserBridgeError_;
  Observable<bool> chromeConnected_{false};
  Observable<std::optional<std::string>> sessionOpenError_;
  Observable<MenuBarLabel> menuBarLabel_;
  Observable<std::string> browsingReason_{"unavailable"};

  // Continuity of each channel's block across uncertain decisions; the policy pass keeps them.
  BrowsingPolicyContinuity appBlockingContinuity_;
  BrowsingPolicyContinuity browsingContinuity_;
  // What passes keep of each other: the decision with its inputs, the overview, the devices'
  // ids (app_model_memory.h).
  std::unique_ptr<AppModelMemory> memory_;

  std::vector<ObservationToken> signalForwarding_;
  ObservationTracker menuBarTracking_;
  // Callbacks handed to services hold the model through this and do nothing once it is gone.
  std::shared_ptr<AppModel*> self_;
};

}  // namespace qm
