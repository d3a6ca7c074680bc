#pragma once
// The model's services as the application runs them on this desktop: the session monitor on the
// observation thread, the app blocker over the desktop's windows (our GNOME Shell extension on
// GNOME's Wayland session, X11 everywhere else), the browser bridge, the Safari readiness over the
// Linux Safari services, the companion host over BlueZ, the desktop's notification server, the
// session launcher and logind's sleep and wake. Nothing here is a stand-in for tests.
//
// The model owns this object and everything it makes. The views reach the concrete services the
// model sees only through its interfaces through the accessors below; each is set once the model
// made it. Main thread only.

#include <QDBusConnection>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/accessibility_trust.h"
#include "platform/helper_launch.h"
#include "platform/power_events.h"
#include "platform/scheduler.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"
#include "platform/window_system.h"
#include "policy/app_model_services.h"

namespace qm {

class AppBlockingController;
class CompanionHost;
class DesktopRunningApplications;
class LinuxSafariServices;
class SessionLauncher;
class SessionNotificationCenter;
class SetupReadiness;
class WorkerThread;

// Which window system app blocking works through.
enum class DesktopWindowSystem { x11, gnomeShell };

// GNOME's Wayland session ($XDG_SESSION_TYPE "wayland", or a $WAYLAND_DISPLAY, with GNOME in
// $XDG_CURRENT_DESKTOP) goes through our Shell extension; every other desktop through X11.
DesktopWindowSystem desktopWindowSystem(std::string_view sessionType,
                                        std::string_view waylandDisplay,
                                        std::string_view currentDesktop);
// The same for this process's environment.
DesktopWindowSystem currentDesktopWindowSystem();

// The model's opening seam over the session launcher: a failure becomes its message.
class LauncherSessionOpener final : public SessionOpener {
 public:
  // `launcher` must outlive the opener.
  explicit LauncherSessionOpener(SessionLauncher& launcher) : launcher_(launcher) {}

  OpenChoices openChoiceResolver() override;
  std::uint64_t checkAnswers() override;
  void open(const AgentSession& session, Completion done) override;

 private:
  SessionLauncher& launcher_;
};

class LinuxAppModelServices final : public AppModelServices {
 public:
  // `defaults`, `mainScheduler`, `secrets` (where the companion host keeps its registry) and
  // `helpers` (what starts the notification settings) must outlive the model that owns this.
  LinuxAppModelServices(UserDefaults& defaults, Scheduler& mainScheduler, SecretStore& secrets,
                        HelperLauncher& helpers);
  ~LinuxAppModelServices() override;
  LinuxAppModelServices(const LinuxAppModelServices&) = delete;
  LinuxAppModelServices& operator=(const LinuxAppModelServices&) = delete;

  std::unique_ptr<SafariSetupReadiness> makeSetupReadiness() override;
  std::unique_ptr<AppBlocker> makeAppBlocker() override;
  std::unique_ptr<BrowserPolicyPublisher> makeBrowserBridge() override;
  std::unique_ptr<CompanionDevices> makeCompanionHost(UserDefaults& defaults,
                                                      bool isSetupComplete) override;
  std::unique_ptr<SessionNotifier> makeNotificationCenter(UserDefaults& defaults,
                                                          bool enablesAllOnFirstRun) override;
  std::unique_ptr<SessionMonitorService> makeSessionMonitor(
      const std::filesystem::path& home, SessionMonitorService::Publish publish) override;
  ProviderIconLookup providerIcons() override;
  AccessibilityTrust& accessibilityTrust() override { return *trust_; }
  SessionOpener& sessionLauncher() override;
  void activateApplication() override;
  PowerEvents& powerEvents() override;
  std::optional<Date> recordFirstBlock(const std::filesystem::path& directory,
                                       Date moment) override;
  std::optional<Date> readFirstBlockReceipt(const std::filesystem::path& directory) override;
  std::optional<Json> readExchangeFile(const std::filesystem::path& path) override;
  void drainWebsiteRuleInbox(const std::filesystem::path& container, const Clock& clock,
                             const std::function<void(const std::string&)>& add) override;

  // Brings the application to the front; set by the application once its shell exists.
  void setActivate(std::function<void()> activate) { activate_ = std::move(activate); }

  DesktopWindowSystem kind() const { return kind_; }
  WindowSystem& windowSystem() { return *windowSystem_; }
  // The X11 window system, for the shell's activation requests; null on GNOME's Wayland session.
  WindowSystem* x11WindowSystem() const;
  SessionLauncher& launcher() { return *launcher_; }
  const LinuxSafariServices& safari() const { return *safari_; }
  // The services the model made, for the views; null until made.
  SetupReadiness* readiness() const { return readiness_; }
  AppBlockingController* appBlocker() const { return appBlocker_; }
  CompanionHost* companion() const { return companion_; }
  SessionNotificationCenter* notifications() const { return notifications_; }

 private:

  UserDefaults& defaults_;
  Scheduler& mainScheduler_;
  SecretStore& secrets_;
  HelperLauncher& helpers_;
  DesktopWindowSystem kind_;
  // The observation thread outlives the monitor, which the model releases before this object.
  std::unique_ptr<WorkerThread> observation_;
  std::unique_ptr<WindowSystem> windowSystem_;
  std::unique_ptr<AccessibilityTrust> trust_;
  std::unique_ptr<DesktopRunningApplications> runningApplications_;
  std::unique_ptr<LinuxSafariServices> safari_;
  std::unique_ptr<SessionLauncher> launcher_;
  std::unique_ptr<LauncherSessionOpener> opener_;
  std::unique_ptr<PowerEvents> power_;
  std::function<void()> activate_;

  SetupReadiness* readiness_ = nullptr;
  AppBlockingController* appBlocker_ = nullptr;
  CompanionHost* companion_ = nullptr;
  SessionNotificationCenter* notifications_ = nullptr;
};

}  // namespace qm
