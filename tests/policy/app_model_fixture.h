#pragma once
// The application model under test, wired to the real browser bridge and Safari setup readiness
// (over the Linux Safari services) in a temporary application-group container, and to fakes that
// record what the model asks of the app blocker, the companion host, the notification center,
// the session monitor, the session launcher and the Accessibility trust. Time is a manual clock
// and deferred work a manual scheduler; the store lives in memory.

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "policy/app_model_settings.h"
#include "policy/chrome_connection.h"
#include "policy/policy_fixtures.h"
#include "support/scoped_time_zone.h"
#include "web/browser_bridge.h"
#include "web/exchange_file.h"
#include "web/first_block_receipt.h"
#include "web/safari_services.h"
#include "web/setup_readiness.h"
#include "web/web_files.h"
#include "web/website_rule_inbox.h"

namespace qm::app_model_test {

class FakeAppBlocker final : public AppBlocker {
 public:
  struct Update {
    std::set<std::string> bundleIDs;
    std::optional<AppBlockingPresentation> presentation;
  };

  void setDidBlock(DidBlock handler) override { didBlock = std::move(handler); }
  void setProviderIcon(ProviderIcon icon) override { providerIcon = std::move(icon); }
  void update(const std::set<std::string>& bundleIDs,
              const std::optional<AppBlockingPresentation>& presentation) override {
    lastUpdate = Update{bundleIDs, presentation};
    ++updateCount;
  }
  void setOpenSession(OpenSession handler) override { openSession = std::move(handler); }

  // Reports a shown shield the way the controller does: through a copy of the handler, which may
  // remove itself.
  void block(Date moment) {
    if (auto handler = didBlock) handler(moment);
  }

  DidBlock didBlock;
  ProviderIcon providerIcon;
  OpenSession openSession;
  std::optional<Update> lastUpdate;  // the policy pass's latest verdict
  int updateCount = 0;
};

class FakeCompanion final : public CompanionDevices {
 public:
  explicit FakeCompanion(std::vector<std::string>& log) : log_(log) {}
  void setShowOnMac(std::function<void()> handler) override { showOnMac = std::move(handler); }
  void completeSetup() override { log_.push_back("companion.completeSetup"); }
  bool hasDevices() const override { return paired; }
  void updatePolicy(std::optional<CompanionBlockingReason> reason) override {
    reasons.push_back(reason);
  }
  void updateOverview(const CompanionOverview& overview) override {
    overviews.push_back(overview);
  }

  std::function<void()> showOnMac;
  bool paired = false;
  std::vector<std::optional<CompanionBlockingReason>> reasons;  // one per policy pass
  std::vector<CompanionOverview> overviews;

 private:
  std::vector<std::string>& log_;
};

class FakeNotifier final : public SessionNotifier {
 public:
  explicit FakeNotifier(std::vector<std::string>& log) : log_(log) {}
  void setMonitoringActive(bool active) override {
    log_.push_back(std::string("notifications.monitoringActive=") + (active ? "true" : "false"));
  }
  void process(const ProviderObservation& observation) override {
    log_.push_back("notifications.process " + observation.provider);
  }
  void setOpenSession(OpenSession handler) override {
    log_.push_back(handler ? "notifications.openSession set" : "notifications.openSession unset");
    openSession = std::move(handler);
  }
  void deliverPendingClicks() override {
    log_.push_back("notifications.deliverPendingClicks");
    if (!openSession) return;
    auto clicks = std::move(pendingClicks);
    pendingClicks.clear();
    for (const std::string& id : clicks) openSession(id);
  }
  void resetDetector() override { log_.push_back("notifications.resetDetector"); }
  void refreshAuthorization() override { log_.push_back("notifications.refreshAuthorization"); }

  OpenSession openSession;
  std::vector<std::string> pendingClicks;

 private:
  std::vector<std::string>& log_;
};

class FakeAccessibilityTrust final : public AccessibilityTrust {
 public:
  bool isProcessTrusted() override {
    ++questions;
    return trusted;
  }
  MissingAccess missingAccess() override { return missing; }
  bool turnOnAccess() override {
    ++turnOns;
    return true;
  }

  bool trusted = true;
  // Why the trust is missing (our GNOME Shell extension waits for the next login, is off, …).
  MissingAccess missing = MissingAccess::required;
  int turnOns = 0;
  int questions = 0;
};

// Opens sessions by answering from a script: an error text per session id (none: it opens). An
// answer is held back while `holdAnswers` is set, until `answerHeld` runs it.
class FakeSessionLauncher final : public SessionOpener {
 public:
  OpenChoices openChoiceResolver() override {
    ++resolvers;
    return [this](const AgentSession& session) {
      auto choice = openChoices.find(session.id);
      return choice == openChoices.end() ? SessionOpenChoice{} : choice->second;
    };
  }
  // Moves whenever `openChoices` differs from what it was at the last question.
  std::uint64_t checkAnswers() override {
    ++revisionQuestions;
    if (openChoices != answered_) {
      answered_ = openChoices;
      ++revision_;
    }
    return revision_;
  }
  void open(const AgentSession& session, Completion done) override {
    opened.push_back(session.id);
    auto error = errors.find(session.id);
    std::optional<std::string> answer;
    if (error != errors.end()) answer = error->second;
    if (holdAnswers) {
      held.push_back([done = std::move(done), answer] { done(answer); });
    } else {
      done(answer);
    }
  }
  void answerHeld() {
    auto answers = std::exchange(held, {});
    for (auto& answer : answers) answer();
  }

  int resolvers = 0;  // resolvers made, one per decision
  int revisionQuestions = 0;
  // By session id; a terminal that can open it for any other.
  std::map<std::string, SessionOpenChoice> openChoices;
  std::map<std::string, std::string> errors;
  std::vector<std::string> opened;
  bool holdAnswers = false;
  std::vector<std::function<void()>> held;

 private:
  std::map<std::string, SessionOpenChoice> answered_;
  std::uint64_t revision_ = 0;
};

class FakeMonitor final : public SessionMonitorService {
 public:
  explicit FakeMonitor(std::vector<std::string>& log) : log_(log) {}
  void setProfiles(const std::vector<UsageProfile>& list) override {
    profiles.push_back(list);
  }
  void start() override { log_.push_back("monitor.start"); }
  void refresh() override { log_.push_back("monitor.refresh"); }

  Publish publish;
  std::vector<std::vector<UsageProfile>> profiles;  // every list handed over, in order

 private:
  std::vector<std::string>& log_;
};

// Sleep and wake announced by the test; registrations are logged.
class FakePowerEvents final : public PowerEvents {
 public:
  explicit FakePowerEvents(std::vector<std::string>& log) : log_(log) {}
  ObservationToken onWillSleep(Handler handler) override {
    log_.push_back("power.onWillSleep");
    return handlers.onWillSleep(std::move(handler));
  }
  ObservationToken onDidWake(Handler handler) override {
    log_.push_back("power.onDidWake");
    return handlers.onDidWake(std::move(handler));
  }

  PowerEventHandlers handlers;

 private:
  std::vector<std::string>& log_;
};

// The Linux Safari services, which find no Safari and report its extension off; with
// `extensionEnabled` the extension's state answers "on", as a Safari with the extension switched
// on would, so that the states that follow from it can be reached.
class TestSafariServices final : public SafariServices {
 public:
  explicit TestSafariServices(Scheduler& mainScheduler)
      : scheduler_(mainScheduler), linux_(mainScheduler) {}

  void extensionState(std::string_view extension, StateAnswer answer) override {
    if (!extensionEnabled) return linux_.extensionState(extension, std::move(answer));
    scheduler_.post([answer = std::move(answer)] { answer(true); });
  }
  void showExtensionSettings(std::string_view extension, DoneAnswer answer) override {
    linux_.showExtensionSettings(extension, std::move(answer));
  }
  std::optional<std::filesystem::path> application(
      std::string_view bundleIdentifier) const override {
    return linux_.application(bundleIdentifier);
  }
  void openApplication(const std::filesystem::path& application, std::optional<std::string> link,
                       DoneAnswer answer) override {
    linux_.openApplication(application, std::move(link), std::move(answer));
  }

  bool extensionEnabled = false;

 private:
  Scheduler& scheduler_;
  LinuxSafariServices linux_;
};

// Makes the services and records, in `log`, what the model asked of it and in which order.
class TestServices final : public AppModelServices {
 public:
  TestServices(ManualScheduler& scheduler, SafariServices& safari, std::vector<std::string>& log,
               std::map<std::string, QImage>& icons)
      : fakePower(log), scheduler_(scheduler), safari_(safari), log_(log), icons_(icons) {}

  std::unique_ptr<SafariSetupReadiness> makeSetupReadiness() override {
    log_.push_back("makeSetupReadiness");
    auto readiness = std::make_unique<SetupReadiness>(scheduler_.clock(), safari_);
    setup = readiness.get();
    return readiness;
  }
  std::unique_ptr<AppBlocker> makeAppBlocker() override {
    log_.push_back("makeAppBlocker");
    if (appBlockerFactory) return appBlockerFactory();
    auto blocker = std::make_unique<FakeAppBlocker>();
    appBlocker = blocker.get();
    return blocker;
  }
  std::unique_ptr<BrowserPolicyPublisher> makeBrowserBridge() override {
    log_.push_back("makeBrowserBridge");
    auto made = std::make_unique<BrowserBridge>(scheduler_);
    bridge = made.get();
    return made;
  }
  std::unique_ptr<CompanionDevices> makeCompanionHost(UserDefaults& defaults,
                                                      bool isSetupComplete) override {
    log_.push_back(std::string("makeCompanionHost isSetupComplete=") +
                   (isSetupComplete ? "true" : "false"));
    if (companionFactory) return companionFactory(defaults, isSetupComplete);
    auto host = std::make_unique<FakeCompanion>(log_);
    companion = host.get();
    return host;
  }
  std::unique_ptr<SessionNotifier> makeNotificationCenter(UserDefaults&,
                                                          bool enablesAllOnFirstRun) override {
    log_.push_back(std::string("makeNotificationCenter enablesAllOnFirstRun=") +
                   (enablesAllOnFirstRun ? "true" : "false"));
    auto center = std::make_unique<FakeNotifier>(log_);
    notifier = center.get();
    return center;
  }
  std::unique_ptr<SessionMonitorService> makeSessionMonitor(
      const std::filesystem::path& home, SessionMonitorService::Publish publish) override {
    log_.push_back("makeSessionMonitor");
    if (monitorFactory) return monitorFactory(home, std::move(publish));
    auto created = std::make_unique<FakeMonitor>(log_);
    created->publish = std::move(publish);
    monitor = created.get();
    return created;
  }
  AccessibilityTrust& accessibilityTrust() override { return trust; }
  SessionOpener& sessionLauncher() override { return opener ? *opener : launcher; }
  void activateApplication() override { log_.push_back("activateApplication"); }
  PowerEvents& powerEvents() override { return power ? *power : fakePower; }
  // Announces sleep or wake through the fake.
  void announceWillSleep() { fakePower.handlers.announceWillSleep(); }
  void announceDidWake() { fakePower.handlers.announceDidWake(); }
  ProviderIconLookup providerIcons() override {
    return [&icons = icons_](std::string_view key) -> std::optional<QImage> {
      auto found = icons.find(std::string(key));
      if (found == icons.end()) return std::nullopt;
      return found->second;
    };
  }
  std::optional<Date> recordFirstBlock(const std::filesystem::path& directory,
                                       Date moment) override {
    log_.push_back("recordFirstBlock");
    return ::qm::recordFirstBlock(directory, moment, FirstBlockLockWait::failWhenBusy);
  }
  std::optional<Date> readFirstBlockReceipt(const std::filesystem::path& directory) override {
    log_.push_back("readFirstBlockReceipt");
    return ::qm::readFirstBlockReceipt(directory);
  }
  std::optional<Json> readExchangeFile(const std::filesystem::path& path) override {
    log_.push_back("readExchangeFile " + path.filename().string());
    return ::qm::readExchangeFile(path);
  }
  void drainWebsiteRuleInbox(const std::filesystem::path& container, const Clock& clock,
                             const std::function<void(const std::string&)>& add) override {
    log_.push_back("drainWebsiteRuleInbox");
    WebsiteRuleInbox::drain(container, clock, add);
  }

  // Make the app blocker and the companion host instead of the fakes when set (the fakes'
  // pointers below then stay null).
  std::function<std::unique_ptr<AppBlocker>()> appBlockerFactory;
  std::function<std::unique_ptr<CompanionDevices>(UserDefaults& defaults, bool isSetupComplete)>
      companionFactory;
  // Makes the monitor instead of a `FakeMonitor` when set.
  std::function<std::unique_ptr<SessionMonitorService>(const std::filesystem::path& home,
                                                       SessionMonitorService::Publish publish)>
      monitorFactory;
  // Sleep and wake: the fake, unless `power` names other events.
  FakePowerEvents fakePower;
  PowerEvents* power = nullptr;

  // The services the model owns, while it lives.
  FakeAccessibilityTrust trust;
  FakeSessionLauncher launcher;
  SessionOpener* opener = nullptr;  // when set, opens instead of `launcher`
  BrowserBridge* bridge = nullptr;
  SetupReadiness* setup = nullptr;
  FakeAppBlocker* appBlocker = nullptr;
  FakeCompanion* companion = nullptr;
  FakeMonitor* monitor = nullptr;
  FakeNotifier* notifier = nullptr;

 private:
  ManualScheduler& scheduler_;
  SafariServices& safari_;
  std::vector<std::string>& log_;
  std::map<std::string, QImage>& icons_;
};

// A model whose policy passes are counted, and written into `log` when one is given: the pass's
// body belongs elsewhere.
class CountingAppModel final : public AppModel {
 public:
  using AppModel::AppModel;
  void applyPolicy() override {
    ++passes;
    if (log) log->push_back("applyPolicy");
  }
  int passes = 0;
  std::vector<std::string>* log = nullptr;
};

// `Model` is the model class under test: `CountingAppModel`, or `AppModel` with its real pass.
template <class Model>
class AppModelFixture : public ::testing::Test {
 protected:
  // A model over the current store, as a new start of the application makes it.
  Model& start() {
    model.reset();
    log.clear();
    auto made = std::make_unique<TestServices>(scheduler, safari, log, icons);
    services = made.get();
    model = std::make_unique<Model>(defaults, std::move(made), scheduler,
                                    modelClock ? *modelClock : scheduler.clock());
    return *model;
  }

  void clearDefaults() {
    for (const auto& key : defaults.keys()) defaults.remove(key);
  }

  // Counts the emissions of one change signal of the current model.
  int& countSignal(void (AppModel::*signal)()) {
    auto& count = signalCounts[signalCounts.size()];
    QObject::connect(model.get(), signal, [&count] { ++count; });
    return count;
  }

  test::ScopedTimeZone zone{"UTC"};
  web_fixtures::TemporaryContainer container;
  // Tuesday 2023-11-14, 22:13:20 UTC.
  ManualScheduler scheduler;
  TestSafariServices safari{scheduler};
  InMemoryUserDefaults defaults;
  std::vector<std::string> log;
  std::map<std::string, QImage> icons;
  std::map<std::size_t, int> signalCounts;
  // The model's "now", when it must be another than the scheduler's clock.
  const Clock* modelClock = nullptr;
  TestServices* services = nullptr;
  std::unique_ptr<Model> model;
};

using AppModelTest = AppModelFixture<CountingAppModel>;

// The model with its real policy pass, and the observations it decides over.
class PolicyModelTest : public AppModelFixture<AppModel> {
 protected:
  Date now() { return scheduler.clock().now(); }

  // Setup finished, both channels on, the default website rules (ten of eleven on) and one
  // enabled app rule.
  AppModel& startReady() {
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    AppBlockingRule::save({{"org.videolan.VLC", "VLC", true, std::nullopt}}, defaults);
    return start();
  }

  // A healthy observation made now.
  ProviderObservation observed(std::string provider, std::vector<AgentSession> sessions = {}) {
    auto observation = policy_fixtures::makeObservation(std::move(provider), std::move(sessions));
    observation.observedAt = now();
    return observation;
  }

  // A session of the tool its id names, last active a minute ago.
  AgentSession session(std::string id, SessionStatus status) {
    return policy_fixtures::makeSession(std::move(id), status, now().addingSeconds(-60));
  }

  // A delivery of both tools' observations, which runs one policy pass.
  void deliver(std::vector<AgentSession> claude, std::vector<AgentSession> codex = {}) {
    model->receive({observed("Claude", std::move(claude)), observed("Codex", std::move(codex))}, 0);
  }

  // The Chrome extension's host delivered a policy just now; the heartbeat takes it in. Linux
  // blocks websites only through that extension.
  void connectChrome() {
    std::filesystem::create_directories(container.path());
    std::ofstream(container / kChromePolicyReceiptFileName, std::ios::trunc)
        << std::to_string(now().secondsSince1970());
    model->heartbeatTick();
    ASSERT_TRUE(model->chromeConnected());
  }

  const BrowserPolicyPublication& published() {
    EXPECT_TRUE(services->bridge->lastPublication());
    return *services->bridge->lastPublication();
  }
  const FakeAppBlocker::Update& lastShieldUpdate() {
    EXPECT_TRUE(services->appBlocker->lastUpdate);
    return *services->appBlocker->lastUpdate;
  }
};

}  // namespace qm::app_model_test
