// The guided setup on each of its seven steps and in its sheet asking whether to quit, and the
// menu-bar item's label in each state, as the tray shows it: the mark tinted in the text colour
// beside its accessible text. Each setup picture owns a model over inert services, a
// notification center with the permission not yet asked, a companion host without devices and a
// desktop of its own (with Google Chrome installed or not), so nothing of the user's is read or
// written. The website step is drawn for a build without a Chrome extension id, and for one with
// an id, with and without a browser.

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "companion/companion_host.h"
#include "gallery/gallery.h"
#include "notify/session_notification_center.h"
#include "platform/login_item_service.h"
#include "platform/manual_scheduler.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_process_table.h"
#include "support/fake_secret_store.h"
#include "support/fake_user_notification_center.h"
#include "support/fake_workspace.h"
#include "support/gui/website_view_model.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/main_window/content_view.h"
#include "ui/setup/launch_at_login_setup_section.h"
#include "ui/setup/onboarding_view.h"
#include "ui/tray/tray_mark.h"
#include "ui/tray/tray_quit_controls.h"
#include "ui/tray/tray_status_label.h"

namespace {

using namespace qm;

using gallery::Control;
using Status = ObservedSessionSummary::MenuBarStatus;

// What the website step's browser path depends on.
struct Browsers {
  std::optional<std::string> extensionID;
  bool chromeInstalled = false;
};

// What a setup picture shows besides its step.
enum class Scene {
  step,
  // The sheet with the quit row asking whether to quit, as where no tray holds the quit controls.
  confirmingQuit,
  // After "Change in Startup Applications" opened nothing.
  startupNotOpened,
};

// Launch at login kept in memory, on a desktop where nothing opens its startup applications.
class UnopenableLoginItems final : public LoginItemService {
 public:
  LoginItemStatus status() const override { return item_.status(); }
  std::optional<std::string> registerApplication() override { return item_.registerApplication(); }
  void unregisterApplication(Completion done) override {
    item_.unregisterApplication(std::move(done));
  }
  void openSettings(Completion done) override { done("no startup applications program"); }

 private:
  InMemoryLoginItem item_;
};

// The guided setup over its own world, shown on one step.
class SetupPicture final : public QWidget {
 public:
  explicit SetupPicture(SetupStep step, Browsers browsers = {}, Scene scene = Scene::step)
      : views_(scheduler_, scheduler_.clock()) {
    if (browsers.chromeInstalled) {
      workspace_.add(ApplicationEntry{"google-chrome",
                                      "/usr/share/applications/google-chrome.desktop",
                                      "Google Chrome", "google-chrome",
                                      "/usr/bin/google-chrome-stable %U"});
    }
    auto owned = std::make_unique<test::FakeUserNotificationCenter>();
    owned->status = NotificationAuthorization::notDetermined;
    notifications_ = std::make_unique<SessionNotificationCenter>(
        serviceDefaults_, false, std::move(owned), scheduler_, scheduler_.clock(), helpers_);
    OnboardingServices services;
    services.readiness = &views_.readiness();
    services.notifications = notifications_.get();
    services.companion = &companion_;
    services.loginItems = scene == Scene::startupNotOpened
                              ? static_cast<LoginItemService*>(&unopenableLoginItems_)
                              : &loginItems_;
    services.chromeExtensionID = browsers.extensionID;
    services.chrome.workspace = &workspace_;
    services.chrome.processes = &processes_;
    services.chrome.scheduler = &scheduler_;
    services.chrome.installManifest = [](const auto&) { return std::optional<std::string>(); };
    services.mobile = {.appStoreAddress = QStringLiteral("https://apps.example/quillmere")};
    services.websiteIcons = [](const std::string&,
                               std::function<void(const std::optional<QImage>&)> done) {
      done(std::nullopt);
    };
    services.appCatalog = [](const std::set<std::string>&, const std::stop_token&) {
      return std::vector<InstalledApplication>{};
    };
    services.scheduler = &scheduler_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (scene == Scene::confirmingQuit) {
      auto* sheet = new SetupSheet(*views_.model, [] {}, std::move(services), nullptr, [] {});
      sheet->setWindowFlags(Qt::Widget);
      layout->addWidget(sheet);
      view_ = sheet->onboarding();
      sheet->quitControls()->askForConfirmation();
    } else {
      view_ = new OnboardingView(*views_.model, [] {}, std::move(services));
      layout->addWidget(view_);
    }
    view_->navigation().goTo(rawValue(step));
    scheduler_.runPending();
    QCoreApplication::processEvents();
    if (scene == Scene::startupNotOpened) {
      if (auto* startup = view_->findChild<LaunchAtLoginSetupSection*>()) {
        startup->settingsButton()->click();
      }
    }
  }
  // The views go before the world they show: a sheet hides its setup when it goes, and the
  // setup then stops its checks on the model.
  ~SetupPicture() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }

 private:
  ManualScheduler scheduler_;
  test::WebsiteViewModel views_;
  InMemoryUserDefaults serviceDefaults_;
  test::FakeHelperLauncher helpers_;
  std::unique_ptr<SessionNotificationCenter> notifications_;
  test::FakeSecretStore secrets_;
  test::FakePeripheralManagers managers_;
  CompanionHost companion_{serviceDefaults_, false, scheduler_.clock(), scheduler_, secrets_,
                           managers_.factory(),
                           [] { return std::optional<std::string>("Workstation"); }};
  InMemoryLoginItem loginItems_;
  UnopenableLoginItems unopenableLoginItems_;
  test::FakeWorkspace workspace_;
  test::FakeProcessTable processes_;
  OnboardingView* view_;
};

// The label's mark, tinted as a panel tints a mask icon.
class MarkView final : public QWidget {
 public:
  explicit MarkView(Status status) : status_(status) {
    setFixedSize(kTrayMarkWidth * 2, kTrayMarkHeight * 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.scale(2, 2);
    drawMarkBody(painter, Palette::primaryText());
    drawMarkBadge(painter, trayBadge(status_), Palette::primaryText());
  }

 private:
  Status status_;
};

QWidget* menuBarLabel(Status status, const char* title) {
  const auto content = TrayStatusLabel::content({status, title});
  auto* label = new QWidget;
  auto* layout = new QHBoxLayout(label);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(10);
  layout->addWidget(new MarkView(status));
  layout->addWidget(new PaletteLabel(content.accessibilityLabel, styleFont(TextStyle::body),
                                     Palette::primaryText));
  return label;
}

std::vector<Control> guidedSetup(gallery::Context&) {
  std::vector<Control> controls;
  const char* const stepNames[] = {"agents", "safari",        "websites", "apps",
                                   "mobile", "notifications", "startup"};
  for (SetupStep step : kAllSetupSteps) {
    controls.push_back({QStringLiteral("guided-setup-") +
                            QString::fromLatin1(stepNames[rawValue(step)]),
                        [step] { return static_cast<QWidget*>(new SetupPicture(step)); }});
  }
  const std::string extensionID = "abcdefghijklmnopabcdefghijklmnop";
  controls.push_back(
      {"guided-setup-safari-with-extension", [extensionID] {
         return static_cast<QWidget*>(new SetupPicture(SetupStep::browsers, {extensionID, true}));
       }});
  controls.push_back(
      {"guided-setup-safari-with-extension-without-browser", [extensionID] {
         return static_cast<QWidget*>(new SetupPicture(SetupStep::browsers, {extensionID, false}));
       }});
  controls.push_back({"guided-setup-quit-confirmation", [] {
                        return static_cast<QWidget*>(
                            new SetupPicture(SetupStep::agents, {}, Scene::confirmingQuit));
                      }});
  controls.push_back({"guided-setup-startup-not-opened", [] {
                        return static_cast<QWidget*>(
                            new SetupPicture(SetupStep::startup, {}, Scene::startupNotOpened));
                      }});
  struct Label {
    Status status;
    const char* name;
    const char* title;
  };
  const Label labels[] = {
      {Status::inactive, "inactive", "Waiting for live sessions."},
      {Status::paused, "paused", "Website and app blocking are unavailable."},
      {Status::blocked, "blocked", "No monitored agent is working."},
      {Status::idle, "idle", "All observed sessions are idle."},
      {Status::working, "working", "Your agents are working."},
      {Status::needsInput, "needs-input", "An observed session needs your input."},
  };
  for (const Label& label : labels) {
    controls.push_back({QStringLiteral("menu-bar-label-") + QString::fromLatin1(label.name),
                        [label] { return menuBarLabel(label.status, label.title); }});
  }
  return controls;
}

const gallery::Registration registration("guided-setup", guidedSetup);

}  // namespace
