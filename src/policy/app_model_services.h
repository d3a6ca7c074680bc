#pragma once
// The long-lived services the application model owns, as the model sees them. The services live
// in libraries above this one (app blocking, website blocking, companion devices, notifications,
// the session monitor), so the model reaches each through a small interface here, and the
// application hands the model a factory that makes the real ones.
//
// Main thread only, like the model. A callback the model gives a service holds the model weakly.

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "platform/accessibility_trust.h"
#include "platform/power_events.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_blocking_presentation.h"
#include "policy/browser_policy_publication.h"
#include "policy/companion_blocking_reason.h"
#include "policy/companion_overview.h"
#include "policy/safari_setup_readiness.h"
#include "sessions/agent_session.h"
#include "sessions/session_open_choice.h"
#include "sessions/usage_model.h"

namespace qm {

// The icon of an agent tool's desktop app by provider key ("Codex", "Claude"), or absent.
using ProviderIconLookup = std::function<std::optional<QImage>(std::string_view providerKey)>;

// The app blocker: covers the windows of blocked applications with shields.
class AppBlocker {
 public:
  using DidBlock = std::function<void(Date moment)>;
  // The icon drawn beside a session card, by the session's provider name ("Codex CLI", …).
  using ProviderIcon = std::function<std::optional<QImage>(std::string_view provider)>;
  // Called with a card's session id when the user clicks it on a shield.
  using OpenSession = std::function<void(const std::string& sessionID)>;

  virtual ~AppBlocker() = default;

  // The policy pass's verdict for the app channel, on every pass: the applications to block and
  // what their shields show; without a presentation every shield goes.
  virtual void update(const std::set<std::string>& bundleIDs,
                      const std::optional<AppBlockingPresentation>& presentation) = 0;
  virtual void setOpenSession(OpenSession handler) = 0;

  // Called with the current moment whenever a shield is shown; an empty function removes it.
  // The handler may remove itself while it runs, so the blocker calls a copy of it.
  virtual void setDidBlock(DidBlock handler) = 0;
  virtual void setProviderIcon(ProviderIcon icon) = 0;
};

// The companion host: the paired phones that block their own apps.
class CompanionDevices {
 public:
  virtual ~CompanionDevices() = default;

  // Called when a paired device asks to show the sessions on this computer.
  virtual void setShowOnMac(std::function<void()> handler) = 0;
  // The guided setup has finished; later calls do nothing.
  virtual void completeSetup() = 0;
  // Whether some device is paired.
  virtual bool hasDevices() const = 0;
  // The devices' verdict, on every policy pass (absent: allow); the host sends it on a change.
  virtual void updatePolicy(std::optional<CompanionBlockingReason> reason) = 0;
  // The sessions and usage the devices may fetch; the host keeps it when it differs.
  virtual void updateOverview(const CompanionOverview& overview) = 0;
};

// Opens a session where the user continues it: the session launcher, above this library.
class SessionOpener {
 public:
  using OpenChoices = std::function<SessionOpenChoice(const AgentSession& session)>;
  // Absent when the session opened, else why it could not, in one sentence for the user.
  using Completion = std::function<void(std::optional<std::string> error)>;

  virtual ~SessionOpener() = default;

  // A new resolver, made for one policy pass, of each session's open choice: where its open
  // control takes the user and whether it can. It may remember what it looked up for its own
  // life, which the opener outlives.
  virtual OpenChoices openChoiceResolver() = 0;
  // Asked on every policy pass: a number that moves whenever what the open choices rest on
  // changed (a target remembered, a desktop app or an agent's tool found otherwise than before),
  // so that a resolver made now may answer otherwise than one made when it was last read. The
  // views' open controls follow the same change when it is asked.
  virtual std::uint64_t checkAnswers() = 0;
  // Opens the session in its open choice's target; `done` runs once, on the main thread,
  // possibly before this returns.
  virtual void open(const AgentSession& session, Completion done) = 0;
};

// The session notification center: notifications for waiting and finished sessions and usage
// resets.
class SessionNotifier {
 public:
  // Called with the session id of each clicked session notification.
  using OpenSession = std::function<void(const std::string& sessionID)>;

  virtual ~SessionNotifier() = default;

  // Whether monitoring runs; the center acts only when this differs from what it holds.
  virtual void setMonitoringActive(bool active) = 0;
  // Decides the notifications of one new observation against the previous one.
  virtual void process(const ProviderObservation& observation) = 0;
  // Clicks arriving while no handler is set are queued; an empty function unsets it.
  virtual void setOpenSession(OpenSession handler) = 0;
  // With a handler set, empties the queue of clicks and hands each id over in arrival order.
  virtual void deliverPendingClicks() = 0;
  // Forgets every previous session state and drops notifications still being posted, so that
  // the next observation only sets a new baseline.
  virtual void resetDetector() = 0;
  // Re-reads the notification permission later; returns at once.
  virtual void refreshAuthorization() = 0;
};

// The session monitor: observes the agents' sessions on its own thread and publishes the
// observations on the main thread.
class SessionMonitorService {
 public:
  using Publish = std::function<void(std::vector<ProviderObservation> observations)>;

  virtual ~SessionMonitorService() = default;

  // The additional configuration folders to observe; returns at once.
  virtual void setProfiles(const std::vector<UsageProfile>& profiles) = 0;
  // Starts the observation ticks; does nothing when they run already.
  virtual void start() = 0;
  // Asks for one tick now (after a wake); its observations arrive later through the publish
  // function.
  virtual void refresh() = 0;
};

// Makes the model's services; the model calls it during construction, in a fixed order, and
// later for the session monitor. Also gives the model the file exchanges with the browser side
// (the first-block receipt, the Chrome receipt, the website-rule inbox), whose files the
// website-blocking library keeps.
class AppModelServices {
 public:
  virtual ~AppModelServices() = default;

  virtual std::unique_ptr<SafariSetupReadiness> makeSetupReadiness() = 0;
  virtual std::unique_ptr<AppBlocker> makeAppBlocker() = 0;
  virtual std::unique_ptr<BrowserPolicyPublisher> makeBrowserBridge() = 0;
  // The host restores its own settings and paired devices from `defaults`.
  virtual std::unique_ptr<CompanionDevices> makeCompanionHost(UserDefaults& defaults,
                                                              bool isSetupComplete) = 0;
  // With `enablesAllOnFirstRun` the center switches every kind of notification on when none of
  // its switches is stored yet.
  virtual std::unique_ptr<SessionNotifier> makeNotificationCenter(UserDefaults& defaults,
                                                                  bool enablesAllOnFirstRun) = 0;
  // A monitor of the agent folders below `home` that calls `publish` on the main thread.
  virtual std::unique_ptr<SessionMonitorService> makeSessionMonitor(
      const std::filesystem::path& home, SessionMonitorService::Publish publish) = 0;

  virtual ProviderIconLookup providerIcons() = 0;

  // Whether app blocking may shield windows here; asked by the policy pass.
  virtual AccessibilityTrust& accessibilityTrust() = 0;
  // The application's one session launcher.
  virtual SessionOpener& sessionLauncher() = 0;
  // Brings the application to the front, so that a window it shows is seen.
  virtual void activateApplication() = 0;
  // The computer's sleep and wake, which the model follows once started.
  virtual PowerEvents& powerEvents() = 0;

  // Records a first block at `moment` in the receipt in `directory` without waiting for another
  // process's lock; the earliest moment recorded wins. Returns the receipt's moment afterwards,
  // absent when recording failed.
  virtual std::optional<Date> recordFirstBlock(const std::filesystem::path& directory,
                                               Date moment) = 0;
  // The receipt's moment; absent when it is missing, unreadable or not a finite date.
  virtual std::optional<Date> readFirstBlockReceipt(const std::filesystem::path& directory) = 0;

  // The JSON value of a small file another process left in the container, read with the
  // exchange files' size cap; absent when it is missing, too large or not JSON.
  virtual std::optional<Json> readExchangeFile(const std::filesystem::path& path) = 0;
  // Hands the domain of every fresh website-rule request in the container's inbox to `add` and
  // deletes the request files; `clock` judges their age.
  virtual void drainWebsiteRuleInbox(const std::filesystem::path& container, const Clock& clock,
                                     const std::function<void(const std::string&)>& add) = 0;
};

}  // namespace qm
