#pragma once
// The guided setup's steps and the navigation between them, without any view: which step shows,
// when the user may go on, what the primary button starts (the Safari re-check, the notification
// permission request, closing), the status polling that keeps the readiness checks fresh while
// the setup is shown, and turning launch at login on the first time the last step is reached.
//
// Everything it drives goes through `SetupFlowEnvironment`, so that the views hand it the central
// model and tests hand it a fake. Time goes through a `Scheduler`. Nothing here writes setup
// state: the presenter marks setup complete when the environment is told to close. Main thread
// only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observable.h"
#include "platform/scheduler.h"
#include "policy/safari_setup.h"

namespace qm {

enum class SetupStep { agents, browsers, websites, apps, mobile, notifications, startup };

inline constexpr std::array<SetupStep, 7> kAllSetupSteps = {
    SetupStep::agents, SetupStep::browsers,      SetupStep::websites, SetupStep::apps,
    SetupStep::mobile, SetupStep::notifications, SetupStep::startup,
};
inline constexpr int kSetupStepCount = static_cast<int>(kAllSetupSteps.size());

// The step's number, 0 for the first.
inline int rawValue(SetupStep step) { return static_cast<int>(step); }
// Absent for any number outside 0-6.
std::optional<SetupStep> setupStepFromRawValue(int value);
// "Agent detection", "Set up website blocking", …
std::string_view setupStepTitle(SetupStep step);
// "Continue" on the first two steps, "Done" on the last, "Next" otherwise.
std::string_view setupPrimaryButtonTitle(SetupStep step);
// "Step 1 of 7" … "Step 7 of 7".
std::string setupStepLine(SetupStep step);
// "Back" everywhere but on the first step; "Skip" only on the mobile and notifications steps.
bool setupShowsBack(SetupStep step);
bool setupShowsSkip(SetupStep step);

// What the website step knows of the browsers.
struct WebsiteStepState {
  // Safari's extension, where Safari is installed (never on Linux).
  bool safariAvailable = false;
  std::optional<bool> safariEnabled;
  SafariSetupConnection::Kind safariConnection = SafariSetupConnection::Kind::waiting;
  // The build names a Chrome extension; Google Chrome or Chromium is installed; the extension is
  // connected.
  bool chromeConfigured = false;
  bool chromeBrowserFound = false;
  bool chromeConnected = false;

  friend bool operator==(const WebsiteStepState&, const WebsiteStepState&) = default;
};

// Some browser extension can be set up here: Safari is installed, or the build names a Chrome
// extension and Google Chrome or Chromium is installed.
bool canSetUpBrowserExtension(const WebsiteStepState& state);

// The user may go on from the website step when the Safari extension is enabled and its
// connection verified, when the build's Chrome extension is connected, or when no extension can
// be set up on this computer at all (then waiting would never end).
bool canContinueFromBrowsers(const WebsiteStepState& state);

// What the guided setup reads and drives.
class SetupFlowEnvironment {
 public:
  virtual ~SetupFlowEnvironment() = default;

  // Starts the central model; nothing when it runs already.
  virtual void startModel() = 0;
  // Asks the browser side again whether its extension is enabled; `done` runs afterwards.
  virtual void refreshReadiness(std::function<void()> done) = 0;
  virtual void refreshSafariConnectionCheck() = 0;
  virtual void resetSafariConnectionCheck() = 0;
  // What the browsers' state is now.
  virtual WebsiteStepState websiteStep() const = 0;

  // The notification center's one-request-at-a-time flag.
  virtual bool notificationsRequesting() const = 0;
  virtual void setNotificationsRequesting(bool requesting) = 0;
  // Asks for notification permission; clears the requesting flag when it is over.
  virtual void requestNotificationAuthorization() = 0;
  virtual void refreshNotificationAuthorization(std::function<void()> done) = 0;

  // Turns launch at login on; the answer is not awaited.
  virtual void enableLaunchAtLogin() = 0;
  virtual bool loginItemUpdating() const = 0;

  // The presenter's close action: setup is over.
  virtual void close() = 0;
};

class SetupNavigation {
 public:
  // Seconds between two rounds of the status polling.
  static constexpr double kPollInterval = 2;

  // `environment` and `scheduler` must outlive the navigation.
  SetupNavigation(SetupFlowEnvironment& environment, Scheduler& scheduler);
  ~SetupNavigation();
  SetupNavigation(const SetupNavigation&) = delete;
  SetupNavigation& operator=(const SetupNavigation&) = delete;

  // Observable: the step shown, `agents` at first.
  SetupStep step() const { return step_.get(); }
  ObservationToken subscribe(std::function<void(SetupStep)> handler);

  bool attemptedLoginRegistration() const { return attemptedLoginRegistration_; }
  bool canContinueFromBrowsers() const;
  // The primary button takes clicks everywhere but on the Safari step before it is ready.
  bool isPrimaryEnabled() const;
  // The whole button row is off while launch at login is being changed.
  bool isBarEnabled() const { return !environment_.loginItemUpdating(); }

  // Moves to step number `target`; nothing outside 0-6. Leaving the Safari step returns its
  // connection check to waiting.
  void goTo(int target);
  // The primary button's action.
  void advance();
  // "Back" and "Skip": one step either way.
  void back() { goTo(rawValue(step()) - 1); }
  void skip() { goTo(rawValue(step()) + 1); }

  // The setup came on screen: the polling starts and the login registration is considered.
  void appear();
  // The setup left the screen: the polling stops and the Safari connection check goes back to
  // waiting.
  void disappear();
  bool isPolling() const { return polling_; }

 private:
  void poll(std::uint64_t round);
  void registerLoginItemOnStartup();
  // Runs `work` only while the navigation lives.
  std::function<void()> guarded(std::function<void()> work);

  SetupFlowEnvironment& environment_;
  Scheduler& scheduler_;
  Observable<SetupStep> step_{SetupStep::agents};
  bool attemptedLoginRegistration_ = false;
  bool polling_ = false;
  // Each start of the polling has its own number; a round of an earlier start ends itself.
  std::uint64_t pollGeneration_ = 0;
  std::optional<TimerId> pollTimer_;
  std::shared_ptr<SetupNavigation*> self_;
};

}  // namespace qm
