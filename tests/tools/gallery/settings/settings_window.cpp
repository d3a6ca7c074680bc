// The Settings window on each of its pages, the browsers' page in the forms a build and a
// computer give it, and the guided setup's step sections in their telling states. Each picture
// owns a model over inert services with its settings in memory, so nothing of the user's is
// read or written.

#include <QCoreApplication>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "companion/companion_host.h"
#include "gallery/gallery.h"
#include "notify/session_notification_center.h"
#include "platform/login_item_service.h"
#include "platform/manual_scheduler.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_process_table.h"
#include "support/fake_secret_store.h"
#include "support/fake_user_notification_center.h"
#include "support/fake_workspace.h"
#include "support/gui/website_view_model.h"
#include "ui/settings/settings_view.h"
#include "ui/setup/setup_agents_section.h"
#include "ui/setup/setup_apps_section.h"
#include "ui/setup/setup_safari_section.h"
#include "ui/setup/setup_websites_section.h"

namespace {

using namespace qm;

using gallery::Control;

// Thirty-two letters from a to p, the form Chrome gives its extension ids.
constexpr const char* kExtensionID = "abcdefghijklmnopabcdefghijklmnop";

// Whether this build offers the Chrome extension: read from the environment when drawn, so each
// picture sets it before it is made.
void offerChrome(bool offered) {
  // The environment belongs to the whole process, so false has to remove the variable: a value set
  // for an earlier picture would otherwise still count for this one.
  if (offered) {
    qputenv("QUILLMERE_CHROME_EXTENSION_ID", kExtensionID);
  } else {
    qunsetenv("QUILLMERE_CHROME_EXTENSION_ID");
  }
}

// Answers at once with an empty list, so no application of the computer's shows up in a picture.
std::vector<InstalledApplication> noApplications(const std::set<std::string>&,
                                                 const std::stop_token&) {
  return {};
}

// Calls `done` before returning, so a caller must be ready for the answer inside its own call.
void noIcon(const std::string&, std::function<void(const std::optional<QImage>&)> done) {
  done(std::nullopt);
}

// A model with setup complete, both channels on, a few rules, Safari installed or not, and both
// agent tools observed; its own hand-driven time, so Safari's answers arrive when the picture
// asks.
class World {
 public:
  // Setup is completed before the two channels are enabled. The scheduler passed to views_ is a
  // member declared ahead of it, so it already exists here.
  explicit World(bool safariInstalled = false)
      : views_(scheduler_, scheduler_.clock(),
               std::vector<WebsiteRule>{{"video.example", true},
                                        {"forum.example", true},
                                        {"news.example", false}}) {
    // Without this path Safari counts as not installed. The extension flag below is set in either
    // case, so `safariInstalled` decides the difference between the two forms.
    if (safariInstalled) views_.safari.safari = "/usr/bin/safari";
    views_.safari.extensionEnabled = true;
    views_.model->completeSetup();
    views_.model->enableBlocking(BlockingChannel::websites);
    views_.model->enableBlocking(BlockingChannel::apps);
    // Chrome is installed and running; its extension has not reported yet.
    workspace_.add(ApplicationEntry{"google-chrome", "/usr/share/applications/google-chrome.desktop",
                                    "Google Chrome", "google-chrome",
                                    "/usr/bin/google-chrome-stable %U"});
    // The running program's path differs from the entry's command: the entry starts
    // google-chrome-stable, while the process is /opt/google/chrome/chrome.
    processes_.declare(100).executable = "/opt/google/chrome/chrome";
    views_.model->setAppRules({{"org.videolan.VLC", "VLC", true, std::nullopt},
                               {"org.gnome.Totem", "Videos", false, std::nullopt}});
  }

  // Reports both tools as healthy at the hand-driven time, even when no sessions are given, so an
  // empty call still makes both of them observed.
  void deliver(std::vector<AgentSession> sessions = {}) {
    ProviderObservation claude;
    claude.provider = "Claude";
    claude.healthy = true;
    claude.observedAt = scheduler_.clock().now();
    ProviderObservation codex;
    codex.provider = "Codex";
    codex.healthy = true;
    codex.observedAt = scheduler_.clock().now();
    // Sorts by prefix: "Codex" and "Codex CLI" go to Codex, and anything else, such as "Claude
    // Code", goes to Claude. An unknown provider would therefore be filed under Claude.
    for (AgentSession& session : sessions) {
      (session.provider.starts_with("Codex") ? codex : claude).sessions.push_back(session);
    }
    model().receive({std::move(claude), std::move(codex)}, 0);
    settle();
  }

  // The scheduler's due work runs first, so Qt events it posts are handled in the same call.
  // Scheduler work queued by those events waits for the next call.
  void settle() {
    scheduler_.runPending();
    QCoreApplication::processEvents();
  }

  // Fills in pointers to this world's members, so a view given these services must not use them
  // once the world is gone.
  SettingsViewServices services() {
    SettingsViewServices made;
    made.loginItems = &loginItems_;
    made.websiteAddress = QStringLiteral("https://quillmere.example");
    made.workspace = &workspace_;
    made.readiness = &views_.readiness();
    made.safari = &views_.safari;
    made.chrome.workspace = &workspace_;
    made.chrome.processes = &processes_;
    made.chrome.scheduler = &scheduler_;
    // Reports no value and writes nothing, so no manifest is installed on the computer.
    made.chrome.installManifest = [](const auto&) { return std::optional<std::string>(); };
    made.notifications = &notifications_;
    made.companion = &companion_;
    made.websiteIcons = noIcon;
    made.appCatalog = noApplications;
    made.scheduler = &scheduler_;
    return made;
  }

  AppModel& model() { return *views_.model; }
  SetupReadiness& readiness() { return views_.readiness(); }
  ManualScheduler& scheduler() { return scheduler_; }
  test::InertAppModelServices& inertServices() { return *views_.services; }
  test::ScriptedSafariServices& safari() { return views_.safari; }
  // Selection and field live in the world rather than in a view, so a picture can set them before
  // it builds the view that is given them.
  SettingsSelection selection{SettingsSection::general};
  WebsiteRulesEditor::Field field;

 private:
  // Declaration order is construction order: views_, notifications_ and companion_ are built from
  // the scheduler, and the last two also from the defaults and fakes declared before them. Moving
  // one of those below its user would hand out an object not yet constructed. Destruction runs in
  // reverse, so the users go first.
  ManualScheduler scheduler_;
  test::WebsiteViewModel views_;
  test::FakeWorkspace workspace_;
  test::FakeProcessTable processes_;
  InMemoryLoginItem loginItems_;
  // No device paired; notifications not yet allowed.
  InMemoryUserDefaults serviceDefaults_;
  test::FakeHelperLauncher helpers_;
  SessionNotificationCenter notifications_{serviceDefaults_, true,
                                           std::make_unique<test::FakeUserNotificationCenter>(),
                                           scheduler_, scheduler_.clock(), helpers_};
  test::FakeSecretStore secrets_;
  test::FakePeripheralManagers managers_;
  // The computer's name is a fixed "Workstation", so the companion page looks the same wherever it
  // is drawn.
  CompanionHost companion_{serviceDefaults_, true, scheduler_.clock(), scheduler_, secrets_,
                           managers_.factory(),
                           [] { return std::optional<std::string>("Workstation"); }};
};

// A widget that owns its world and shows one view of it.
class Picture final : public QWidget {
 public:
  // The world moves in by pointer, so its address stays the same and references taken from world()
  // remain valid for as long as the picture holds it.
  explicit Picture(std::unique_ptr<World> world) : world_(std::move(world)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
  }
  World& world() { return *world_; }
  // Hides QWidget::show() and does something else: it places a view in the picture and makes
  // nothing visible. A width of 0 leaves the view's own width alone. The closing settle() runs
  // work the view queued while it was built, so the picture starts from a finished state.
  void show(QWidget* view, int width = 0) {
    if (width > 0) view->setFixedWidth(width);
    layout_->addWidget(view);
    world_->settle();
  }

 private:
  std::unique_ptr<World> world_;
  QVBoxLayout* layout_;
};

// The order counts: the Chrome offer is set before the world and view exist, and the observations
// and selected section are in place before the view is built.
QWidget* settingsPage(SettingsSection section, bool chrome, bool safari) {
  offerChrome(chrome);
  auto* picture = new Picture(std::make_unique<World>(safari));
  World& world = picture->world();
  world.deliver();
  world.selection.set(section);
  picture->show(new SettingsView(world.model(), world.selection, world.services()));
  return picture;
}

// Sets no title, project, origin or activity time; those keep their defaults, so use it where
// status and provider are what matters.
AgentSession session(const char* id, const char* provider, SessionStatus status) {
  AgentSession made;
  made.id = id;
  made.provider = provider;
  made.status = status;
  made.observed = true;
  return made;
}

std::vector<Control> settingsWindow(gallery::Context&) {
  std::vector<Control> controls;
  // Pages added to kAllSettingsSections get a picture without a change here, named by the
  // section's text after "settings-window-". The section is captured by value because the loop
  // variable is gone by the time the picture is made.
  for (SettingsSection section : kAllSettingsSections) {
    controls.push_back({QStringLiteral("settings-window-") + qText(toString(section)),
                        [section] { return settingsPage(section, true, false); }});
  }
  // The two flags are Chrome offered and Safari installed. The loop above draws with the first
  // alone; these two add the browsers' page with neither and with both.
  controls.push_back({"settings-window-safari-without-extension",
                      [] { return settingsPage(SettingsSection::browsers, false, false); }});
  controls.push_back({"settings-window-safari-with-safari",
                      [] { return settingsPage(SettingsSection::browsers, true, true); }});

  controls.push_back({"setup-agents", [] {
                        auto* picture = new Picture(std::make_unique<World>());
                        World& world = picture->world();
                        // Both sessions land in the Claude observation, one working and one idle,
                        // while Codex is observed with no sessions.
                        world.deliver({session("claude:1", "Claude", SessionStatus::working),
                                       session("claude:2", "Claude Code", SessionStatus::idle)});
                        picture->show(new SetupAgentsSection(world.model()), 560);
                        return static_cast<QWidget*>(picture);
                      }});
  controls.push_back({"setup-safari-disabled", [] {
                        auto* picture = new Picture(std::make_unique<World>());
                        World& world = picture->world();
                        // The reference leads to the model owned by the picture's world, not to
                        // this call's frame, so the section's error callback can read the current
                        // error later.
                        AppModel& model = world.model();
                        picture->show(new SetupSafariSection(
                                          world.readiness(),
                                          [&model] { return model.browserBridgeError(); }, [] {}),
                                      560);
                        return static_cast<QWidget*>(picture);
                      }});
  controls.push_back({"setup-safari-failed", [] {
                        auto* picture = new Picture(std::make_unique<World>());
                        World& world = picture->world();
                        // Scripted before anything asks, because the attempt to open the settings
                        // further down depends on it.
                        world.safari().settingsOpen = false;
                        world.readiness().refresh({});
                        world.settle();
                        world.readiness().checkConnection();
                        // Moves the hand-driven clock on by 16 between the two connection checks,
                        // without real waiting. Both checks and the failed opening come before the
                        // section is built, so it is drawn from the state they leave.
                        world.scheduler().advance(16);
                        world.readiness().checkConnection();
                        world.readiness().openSafariExtensionSettings({});
                        picture->show(
                            new SetupSafariSection(
                                world.readiness(),
                                [] {
                                  // Returns the error text itself, where the picture above asks
                                  // the model, so the message appears without a bridge having to
                                  // fail.
                                  return std::optional<std::string>(AppModel::kBrowserBridgeErrorText);
                                },
                                [] {}),
                            560);
                        return static_cast<QWidget*>(picture);
                      }});
  controls.push_back({"setup-websites", [] {
                        auto* picture = new Picture(std::make_unique<World>());
                        World& world = picture->world();
                        // Spaces cannot occur in a domain name, so this entry is invalid. It is
                        // set before the section is built, which then starts with the text in
                        // place.
                        world.field = {"not a domain", true};
                        picture->show(new SetupWebsitesSection(world.model(), world.field, noIcon),
                                      560);
                        return static_cast<QWidget*>(picture);
                      }});
  controls.push_back({"setup-apps", [] {
                        auto* picture = new Picture(std::make_unique<World>());
                        World& world = picture->world();
                        // The model already exists by now, so changing the trust service is not
                        // enough: refreshAccessibility() makes the model take up the new value
                        // before the section is drawn.
                        world.inertServices().trust()->trusted = false;
                        world.model().refreshAccessibility();
                        picture->show(new SetupAppsSection(world.model(), nullptr, noApplications),
                                      560);
                        return static_cast<QWidget*>(picture);
                      }});
  return controls;
}

// Hands the function over by name; nothing else here calls it. The worlds and widgets are made
// later, when a control's lambda runs.
const gallery::Registration registration("settings-window", settingsWindow);

}  // namespace
