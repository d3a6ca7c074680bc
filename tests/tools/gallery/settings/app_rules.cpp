// The apps page of the settings: the app rules editor with its adder, and the page in a session
// where apps cannot be blocked.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "support/inert_app_model_services.h"
#include "ui/blocking/blocking_checkbox.h"
#include "ui/blocking/blocking_control.h"
#include "ui/settings/app_blocking_settings_section.h"
#include "ui/settings/app_rule_adder.h"
#include "ui/settings/app_rules_editor.h"

namespace {

using namespace qm;

using gallery::Control;

// A model of its own under a view of it: the rules and trust given, every service inert.
class ModelHost final : public QWidget {
 public:
  // Trust and missing access are set before the services move into the model, so they are in place
  // from its construction on. Afterwards `services` is null and can no longer be used to change
  // them.
  ModelHost(Scheduler& scheduler, const Clock& clock, std::vector<AppBlockingRule> rules,
            bool trusted, MissingAccess missing = MissingAccess::required) {
    auto services = std::make_unique<test::InertAppModelServices>();
    services->trust()->trusted = trusted;
    services->trust()->missing = missing;
    model_ = std::make_unique<AppModel>(defaults_, std::move(services), scheduler, clock);
    model_->setAppRules(std::move(rules));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
  }
  // Direct children are enough, as each deletes its own descendants; a recursive search would list
  // widgets already deleted by their parents. The model is a member and is destroyed after this
  // body.
  ~ModelHost() override {
    // The views go before the model they observe.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  }

  AppModel& model() { return *model_; }
  void setContent(QWidget* content, int width) {
    // Adding to the layout makes the host the content's parent, which is how the destructor finds
    // it.
    layout_->addWidget(content);
    setFixedWidth(width);
  }

 private:
  // Declared before model_, which is built over it, so it is destroyed after the model.
  InMemoryUserDefaults defaults_;
  std::unique_ptr<AppModel> model_;
  QVBoxLayout* layout_;
};

// The rules differ on purpose in form: Chromium alone carries a desktop file path, and Steam alone
// has its flag false. The first, Vim, is also used by itself in the adder's results.
std::vector<AppBlockingRule> threeRules() {
  return {{"vim", "Vim", true, std::nullopt},
          {"chromium", "Chromium", true, std::string("/usr/share/applications/chromium.desktop")},
          {"com.valvesoftware.Steam", "Steam", false, std::nullopt}};
}

// Vim and Chromium appear here under the same ids as in threeRules(), so the catalog overlaps with
// the rules.
std::vector<InstalledApplication> sampleCatalog() {
  auto at = [](std::string id, std::string name) {
    // Built before `id` is moved from on the next line. For "chromium" it gives
    // "/usr/share/applications/chromium.desktop", the path in that app's rule.
    std::string url = "/usr/share/applications/" + id + ".desktop";
    return InstalledApplication{std::move(id), std::move(name), std::move(url)};
  };
  return {at("org.gnome.Calculator", "Calculator"), at("chromium", "Chromium"),
          at("discord", "Discord"),                 at("org.gnome.Maps", "Maps"),
          at("org.gnome.Music", "Music"),           at("com.spotify.Client", "Spotify"),
          at("thunderbird", "Thunderbird"),         at("vim", "Vim")};
}

// Ignores the set and the stop token and returns the same eight applications, so the pictures do
// not depend on what the computer has installed.
AppRuleAdder::CatalogScan fixedScan() {
  return [](const std::set<std::string>&, const std::stop_token&) { return sampleCatalog(); };
}

// Bound to no model: its state is fixed and its callback does nothing.
QWidget* blockAppsControl() {
  return new BlockingCheckbox(QStringLiteral("Block Apps"), true,
                              QStringLiteral("Choose a pause duration"), [] {});
}

// The lambdas refer to the context's own scheduler and clock, so the context must outlive the
// controls.
std::vector<Control> appRuleControls(gallery::Context& context) {
  Scheduler& scheduler = context.scheduler;
  const Clock& clock = context.clock;
  return {
      {"app-settings",
       [&scheduler, &clock] {
         auto* host = new ModelHost(scheduler, clock, threeRules(), true);
         host->setContent(new AppBlockingSettingsSection(host->model(), blockAppsControl(),
                                                         nullptr, fixedScan()),
                          560);
         return host;
       }},
      {"app-settings-wayland",
       [&scheduler, &clock] {
         auto* host = new ModelHost(scheduler, clock, threeRules(), false);
         auto* section = new AppBlockingSettingsSection(host->model(), blockAppsControl(),
                                                        nullptr, fixedScan());
         // Called before the section is placed, so the state after the request is what gets drawn.
         section->requestAccessibilityAccess();
         host->setContent(section, 560);
         return host;
       }},
      {"app-settings-gnome-extensions-off",
       [&scheduler, &clock] {
         // GNOME with extensions turned off: the apps control above says why, once.
         auto* host = new ModelHost(scheduler, clock, threeRules(), false,
                                    MissingAccess::userExtensionsDisabled);
         // The model is brought to its final state before the controls are built from it. These
         // controls read the model, unlike the fixed checkbox in the two pictures above.
         host->model().completeSetup();
         host->model().enableBlocking(BlockingChannel::apps);
         auto* controls = new SettingsBlockingControls(host->model(), BlockingChannel::apps);
         host->setContent(
             new AppBlockingSettingsSection(host->model(), controls, nullptr, fixedScan()), 560);
         return host;
       }},
      {"app-rule-adder-results",
       [&scheduler, &clock] {
         // "m" typed, the down arrow pressed once: Maps and Music begin with it, the others
         // hold it further on; Vim has a rule.
         auto* host = new ModelHost(scheduler, clock, {threeRules()[0]}, true);
         auto* adder = new AppRuleAdder(host->model(), nullptr, fixedScan());
         // The catalog is handed over directly and before the text, so the search has entries to
         // match without waiting for a scan.
         adder->setCatalog(sampleCatalog());
         adder->searchField()->setText(QStringLiteral("m"));
         QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
         // sendEvent delivers at once and does not take ownership, so the event can live on the
         // stack and the selection has moved before the adder is placed.
         QCoreApplication::sendEvent(adder->searchField(), &down);
         host->setContent(adder, 520);
         return host;
       }},
      {"app-rule-adder-messages",
       [&scheduler, &clock] {
         auto* none = new ModelHost(scheduler, clock, {}, true);
         auto* empty = new AppRuleAdder(none->model(), nullptr, fixedScan());
         empty->setCatalog(sampleCatalog());
         // No sample name or id contains "xyz", so the search finds nothing.
         empty->searchField()->setText(QStringLiteral("xyz"));
         none->setContent(empty, 520);
         auto* refused = new ModelHost(scheduler, clock, {}, true);
         auto* adder = new AppRuleAdder(refused->model(), nullptr, fixedScan());
         adder->setCatalog(sampleCatalog());
         // Terminal is not among the eight sample applications, so this path has no catalog entry
         // to match.
         adder->addApplications({"/usr/share/applications/org.gnome.Terminal.desktop"});
         refused->setContent(adder, 520);
         // Two hosts, each with its own model, so one adder's message cannot affect the other.
         return gallery::column({none, refused}, 20);
       }},
  };
}

const gallery::Registration registration("apps", appRuleControls);

}  // namespace
