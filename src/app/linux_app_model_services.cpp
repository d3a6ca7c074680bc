/*
 * Decides once, from the environment, which window system app blocking goes through, and builds
 * the long-lived services around that choice in the constructor. The make functions then build
 * services on top of these and hand over ownership; for four of them a plain pointer is kept so
 * that the views can reach the concrete type. The remaining functions forward to free functions,
 * or to the launcher by way of the opener, which turns failures into messages.
 */
#include "app/linux_app_model_services.h"

#include <cstdlib>
#include <utility>

#include "appblock/app_blocking_controller.h"
#include "appblock/blocked_media_playback.h"
#include "appblock/shield_panel_window.h"
#include "companion/companion_host.h"
#include "companion/linux_companion_host.h"
#include "launch/launcher_script.h"
#include "launch/open_error.h"
#include "launch/session_launcher.h"
#include "monitor/session_monitor.h"
#include "notify/desktop_notification_center.h"
#include "notify/session_notification_center.h"
#include "platform/desktop_running_applications.h"
#include "platform/gnome_shell_window_system.h"
#include "platform/logind_power_events.h"
#include "platform/process_table.h"
#include "platform/worker_thread.h"
#include "platform/workspace.h"
#include "platform/x11_window_system.h"
#include "policy/system_session_monitor.h"
#include "ui/shield/app_blocking_overlay.h"
#include "web/browser_bridge.h"
#include "web/exchange_file.h"
#include "web/first_block_receipt.h"
#include "web/provider_icon_source.h"
#include "web/safari_services.h"
#include "web/setup_readiness.h"
#include "web/website_rule_inbox.h"

namespace qm {

namespace {

// An unset variable reads as empty. The view points into the process environment, so it is used up
// before anything could change the variable.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

DesktopWindowSystem desktopWindowSystem(std::string_view sessionType,
                                        std::string_view waylandDisplay,
                                        std::string_view currentDesktop) {
  bool wayland = sessionType == "wayland" || !waylandDisplay.empty();
  // $XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
  bool gnome = false;
  // Whole entries are compared, so "GNOME-Classic" alone does not match. For "ubuntu:GNOME" the
  // first pass compares "ubuntu" and drops seven characters, the second matches "GNOME" and finds
  // no further colon; with a session type of "wayland" the result is gnomeShell, with "x11" and no
  // Wayland display it is x11.
  while (!currentDesktop.empty()) {
    auto colon = currentDesktop.find(':');
    if (currentDesktop.substr(0, colon) == "GNOME") gnome = true;
    if (colon == std::string_view::npos) break;
    currentDesktop.remove_prefix(colon + 1);
  }
  return wayland && gnome ? DesktopWindowSystem::gnomeShell : DesktopWindowSystem::x11;
}

DesktopWindowSystem currentDesktopWindowSystem() {
  return desktopWindowSystem(environment("XDG_SESSION_TYPE"), environment("WAYLAND_DISPLAY"),
                             environment("XDG_CURRENT_DESKTOP"));
}

SessionOpener::OpenChoices LauncherSessionOpener::openChoiceResolver() {
  return launcher_.openChoiceResolver();
}

std::uint64_t LauncherSessionOpener::checkAnswers() { return launcher_.checkAnswers(); }

void LauncherSessionOpener::open(const AgentSession& session, Completion done) {
  // An absent value means success on both sides; only a failure is turned into text.
  launcher_.open(session, [done = std::move(done)](std::optional<OpenFailure> failure) {
    if (failure) return done(failureMessage(*failure));
    done(std::nullopt);
  });
}

LinuxAppModelServices::LinuxAppModelServices(UserDefaults& defaults, Scheduler& mainScheduler,
                                             SecretStore& secrets, HelperLauncher& helpers)
    : defaults_(defaults),
      mainScheduler_(mainScheduler),
      secrets_(secrets),
      helpers_(helpers),
      kind_(currentDesktopWindowSystem()),
      observation_(std::make_unique<WorkerThread>()) {
  if (kind_ == DesktopWindowSystem::gnomeShell) {
    auto shell = std::make_unique<GnomeShellWindowSystem>();
    // Built while the pointer still has its concrete type. Moving the pointer into the base-class
    // member below leaves the object at its address, so references to it stay good.
    trust_ = std::make_unique<GnomeShellAccessibilityTrust>(*shell);
    windowSystem_ = std::move(shell);
  } else {
    windowSystem_ = std::make_unique<X11WindowSystem>();
    trust_ = std::make_unique<X11AccessibilityTrust>();
  }
  // Needs the window system, so it comes after the branch above.
  runningApplications_ =
      std::make_unique<DesktopRunningApplications>(*windowSystem_, ProcessTable::system());
  safari_ = std::make_unique<LinuxSafariServices>(mainScheduler_);
  launcher_ = std::make_unique<SessionLauncher>(SessionLauncher::Services{
      defaults_, Workspace::system(), ProcessTable::system(), mainScheduler_,
      defaultLauncherFolder(), SessionLauncher::defaultFocusProgram()});
  opener_ = std::make_unique<LauncherSessionOpener>(*launcher_);
}

// Defined here, where the types that the header only declares are complete; the owning pointers
// need that to delete them.
LinuxAppModelServices::~LinuxAppModelServices() = default;

SessionOpener& LinuxAppModelServices::sessionLauncher() { return *opener_; }

WindowSystem* LinuxAppModelServices::x11WindowSystem() const {
  return kind_ == DesktopWindowSystem::x11 ? windowSystem_.get() : nullptr;
}

std::unique_ptr<SafariSetupReadiness> LinuxAppModelServices::makeSetupReadiness() {
  auto made = std::make_unique<SetupReadiness>(SystemClock::shared(), *safari_);
  // The caller owns the object and nothing here resets this pointer, so it may be used only as
  // long as the caller keeps the object. A second call would point it at the newer one.
  readiness_ = made.get();
  return made;
}

std::unique_ptr<AppBlocker> LinuxAppModelServices::makeAppBlocker() {
  WindowSystem* windows = windowSystem_.get();
  // The concrete types have no common factory in use here, so the choice is captured in a
  // function. The casts hold because the constructor picked the window system by the same `kind_`,
  // which is not changed afterwards. The function keeps a plain pointer, so it must not be called
  // once the window system is gone.
  std::function<std::unique_ptr<InputFilter>()> makeFilter;
  if (kind_ == DesktopWindowSystem::gnomeShell) {
    makeFilter = [windows] {
      return static_cast<GnomeShellWindowSystem*>(windows)->makeInputFilter();
    };
  } else {
    makeFilter = [windows] { return static_cast<X11WindowSystem*>(windows)->makeInputFilter(); };
  }
  // The services are matched by position, so their order here has to follow the struct's
  // declaration.
  auto made = std::make_unique<AppBlockingController>(AppBlockingController::Services{
      *windowSystem_,
      *runningApplications_,
      *trust_,
      std::move(makeFilter),
      shieldPanels(*windowSystem_, appBlockingOverlays()),
      mainScheduler_,
      SystemClock::shared(),
      BlockedMediaPlayback::withMprisPlayers(),
      0,
      desktopApplicationLook(Workspace::system()),
      &powerEvents(),
  });
  appBlocker_ = made.get();
  return made;
}

std::unique_ptr<BrowserPolicyPublisher> LinuxAppModelServices::makeBrowserBridge() {
  return std::make_unique<BrowserBridge>(mainScheduler_);
}

// Uses the defaults passed in, as the notification center does, while the session monitor gets
// those from the constructor.
std::unique_ptr<CompanionDevices> LinuxAppModelServices::makeCompanionHost(UserDefaults& defaults,
                                                                           bool isSetupComplete) {
  auto made = makeLinuxCompanionHost(defaults, isSetupComplete, mainScheduler_, secrets_);
  companion_ = made.get();
  return made;
}

std::unique_ptr<SessionNotifier> LinuxAppModelServices::makeNotificationCenter(
    UserDefaults& defaults, bool enablesAllOnFirstRun) {
  auto made = makeDesktopSessionNotificationCenter(defaults, enablesAllOnFirstRun, mainScheduler_,
                                                   helpers_);
  notifications_ = made.get();
  return made;
}

// The monitor gets two schedulers: that of the worker thread owned here, and the main thread's.
std::unique_ptr<SessionMonitorService> LinuxAppModelServices::makeSessionMonitor(
    const std::filesystem::path& home, SessionMonitorService::Publish publish) {
  return std::make_unique<SystemSessionMonitor>(
      home, std::move(publish),
      SessionMonitor::Services::system(observation_->scheduler(), mainScheduler_, defaults_));
}

ProviderIconLookup LinuxAppModelServices::providerIcons() {
  // Captures nothing, so the lookup may outlive this object.
  return [](std::string_view key) { return ProviderIconSource::system().icon(key); };
}

void LinuxAppModelServices::activateApplication() {
  // Does nothing until the application has set the function.
  if (activate_) activate_();
}

PowerEvents& LinuxAppModelServices::powerEvents() {
  // Made on first use, which may be while the app blocker is being made; later calls return the
  // same object. There is no lock, so calls must stay on one thread.
  if (!power_) power_ = std::make_unique<LogindPowerEvents>();
  return *power_;
}

std::optional<Date> LinuxAppModelServices::recordFirstBlock(const std::filesystem::path& directory,
                                                            Date moment) {
  // The qualified name is needed: inside the class the plain name finds this member, which hides
  // the namespace's function. The same goes for the two functions below.
  return ::qm::recordFirstBlock(directory, moment, FirstBlockLockWait::failWhenBusy);
}

std::optional<Date> LinuxAppModelServices::readFirstBlockReceipt(
    const std::filesystem::path& directory) {
  return ::qm::readFirstBlockReceipt(directory);
}

std::optional<Json> LinuxAppModelServices::readExchangeFile(const std::filesystem::path& path) {
  return ::qm::readExchangeFile(path);
}

void LinuxAppModelServices::drainWebsiteRuleInbox(
    const std::filesystem::path& container, const Clock& clock,
    const std::function<void(const std::string&)>& add) {
  WebsiteRuleInbox::drain(container, clock, add);
}

}  // namespace qm
