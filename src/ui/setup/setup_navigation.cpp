/*
 * Moves the guided setup between its steps and keeps its readiness checks fresh while it is on
 * screen. Step changes go through goTo, which drops numbers out of range, resets the Safari check
 * when the browser step is left and considers the login registration. Beside that runs a polling
 * chain: a readiness answer leads to the notification check, whose answer sets the timer for the
 * next round. Callbacks given to the environment or scheduler are wrapped by guarded, and polling
 * ones also compare their round number, so late answers do nothing.
 */
#include "ui/setup/setup_navigation.h"

#include <utility>

namespace qm {

// The range is checked before the cast, since a negative number would become a huge index. Back on
// the first step asks for -1 and skip on the last for 7; both come back absent and goTo ignores
// them.
std::optional<SetupStep> setupStepFromRawValue(int value) {
  if (value < 0 || value >= kSetupStepCount) return std::nullopt;
  return kAllSetupSteps[static_cast<std::size_t>(value)];
}

std::string_view setupStepTitle(SetupStep step) {
  switch (step) {
    case SetupStep::agents:
      return "Agent detection";
    case SetupStep::browsers:
      return "Set up website blocking";
    case SetupStep::websites:
      return "Your websites";
    case SetupStep::apps:
      return "Block selected apps";
    case SetupStep::mobile:
      return "Block apps on iPhone & iPad";
    case SetupStep::notifications:
      return "Notifications · Optional";
    case SetupStep::startup:
      return "Launch at login";
  }
  return {};
}

std::string_view setupPrimaryButtonTitle(SetupStep step) {
  switch (step) {
    case SetupStep::agents:
    case SetupStep::browsers:
      return "Continue";
    case SetupStep::startup:
      return "Done";
    default:
      return "Next";
  }
}

std::string setupStepLine(SetupStep step) {
  return "Step " + std::to_string(rawValue(step) + 1) + " of " + std::to_string(kSetupStepCount);
}

bool setupShowsBack(SetupStep step) { return step != SetupStep::agents; }

bool setupShowsSkip(SetupStep step) {
  return step == SetupStep::mobile || step == SetupStep::notifications;
}

bool canSetUpBrowserExtension(const WebsiteStepState& state) {
  return state.safariAvailable || (state.chromeConfigured && state.chromeBrowserFound);
}

bool canContinueFromBrowsers(const WebsiteStepState& state) {
  // An unknown Safari state (absent) compares unequal to true, so it counts as not enabled.
  const bool safariReady = state.safariEnabled == true &&
                           state.safariConnection == SafariSetupConnection::Kind::verified;
  return safariReady || (state.chromeConfigured && state.chromeConnected) ||
         !canSetUpBrowserExtension(state);
}

SetupNavigation::SetupNavigation(SetupFlowEnvironment& environment, Scheduler& scheduler)
    : environment_(environment),
      scheduler_(scheduler),
      self_(std::make_shared<SetupNavigation*>(this)) {}

SetupNavigation::~SetupNavigation() {
  if (pollTimer_) scheduler_.cancel(*pollTimer_);
}

ObservationToken SetupNavigation::subscribe(std::function<void(SetupStep)> handler) {
  return step_.subscribe([handler = std::move(handler)](const SetupStep& step) { handler(step); });
}

bool SetupNavigation::canContinueFromBrowsers() const {
  // The qualifier is needed: the member's own name hides the free function.
  return qm::canContinueFromBrowsers(environment_.websiteStep());
}

bool SetupNavigation::isPrimaryEnabled() const {
  return step() != SetupStep::browsers || canContinueFromBrowsers();
}

void SetupNavigation::goTo(int target) {
  const std::optional<SetupStep> next = setupStepFromRawValue(target);
  if (!next) return;
  if (step() == SetupStep::browsers) environment_.resetSafariConnectionCheck();
  if (step_.set(*next)) registerLoginItemOnStartup();
}

void SetupNavigation::advance() {
  const SetupStep current = step();
  switch (current) {
    case SetupStep::startup:
      environment_.close();
      return;
    case SetupStep::notifications:
      // The answer of the permission prompt is not awaited: the user goes on at once.
      if (!environment_.notificationsRequesting()) {
        // The flag is raised before the request because the request clears it when over; raised
        // afterwards, it could stay set if the request finished at once.
        environment_.setNotificationsRequesting(true);
        environment_.requestNotificationAuthorization();
      }
      goTo(rawValue(current) + 1);
      return;
    case SetupStep::browsers:
      // The extension may have been switched off a moment ago: ask again before going on. A
      // second press while the first is pending finds the step already changed.
      environment_.refreshReadiness(guarded([this] {
        // The step is read again because the user may have pressed Back while the refresh was
        // pending.
        if (step() == SetupStep::browsers && canContinueFromBrowsers()) {
          goTo(rawValue(SetupStep::websites));
        }
      }));
      return;
    default:
      goTo(rawValue(current) + 1);
      return;
  }
}

void SetupNavigation::appear() {
  if (!polling_) {
    polling_ = true;
    // Appear, disappear, appear gives rounds 1, 2, 3: a late answer of round 1 finds polling on,
    // but 1 is not 3, so two chains never run side by side.
    const std::uint64_t round = ++pollGeneration_;
    environment_.startModel();
    poll(round);
  }
  registerLoginItemOnStartup();
}

void SetupNavigation::disappear() {
  if (polling_) {
    polling_ = false;
    ++pollGeneration_;
    if (pollTimer_) scheduler_.cancel(*std::exchange(pollTimer_, std::nullopt));
  }
  environment_.resetSafariConnectionCheck();
}

void SetupNavigation::poll(std::uint64_t round) {
  // The timer that led here has fired, so its id is forgotten and not cancelled later.
  pollTimer_.reset();
  auto current = [this, round] { return polling_ && pollGeneration_ == round; };
  environment_.refreshReadiness(guarded([this, round, current] {
    if (!current()) return;
    if (step() == SetupStep::browsers) environment_.refreshSafariConnectionCheck();
    environment_.refreshNotificationAuthorization(guarded([this, round, current] {
      if (!current()) return;
      // Set only after both answers, so the interval is a pause between rounds: answers taking 1
      // second make a round start about every 3.
      pollTimer_ = scheduler_.postAfter(kPollInterval, guarded([this, round, current] {
                                          if (current()) poll(round);
                                        }));
    }));
  }));
}

void SetupNavigation::registerLoginItemOnStartup() {
  if (step() != SetupStep::startup || attemptedLoginRegistration_) return;
  // Set before the call and never cleared, so returning to the last step does not switch launch at
  // login on again.
  attemptedLoginRegistration_ = true;
  environment_.enableLaunchAtLogin();
}

// The weak pointer serves only as a sign of life: a callback held elsewhere neither extends the
// navigation's life nor touches it after destruction.
std::function<void()> SetupNavigation::guarded(std::function<void()> work) {
  return [alive = std::weak_ptr<SetupNavigation*>(self_), work = std::move(work)] {
    if (!alive.expired()) work();
  };
}

}  // namespace qm
