#pragma once
// An application model for the website views' tests and pictures: its rules and settings live in
// memory, its Safari setup readiness is the real one over Safari services the test scripts, and
// every other service does nothing. Published policies are counted, never written.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "policy/app_model_services.h"
#include "web/safari_services.h"
#include "web/setup_readiness.h"

namespace qm::test {

// Safari as the test sets it up; answers are posted to the scheduler, as the real ones arrive.
class ScriptedSafariServices final : public SafariServices {
 public:
  explicit ScriptedSafariServices(Scheduler& scheduler) : scheduler_(scheduler) {}

  void extensionState(std::string_view, StateAnswer answer) override {
    ++stateQueries;
    scheduler_.post([answer = std::move(answer), enabled = extensionEnabled] { answer(enabled); });
  }
  void showExtensionSettings(std::string_view, DoneAnswer answer) override {
    scheduler_.post([answer = std::move(answer), ok = settingsOpen] { answer(ok); });
  }
  std::optional<std::filesystem::path> application(std::string_view) const override {
    return safari;
  }
  void openApplication(const std::filesystem::path&, std::optional<std::string> link,
                       DoneAnswer answer) override {
    openedLinks.push_back(link.value_or(""));
    scheduler_.post([answer = std::move(answer)] { answer(true); });
  }

  std::optional<bool> extensionEnabled;  // what Safari answers; absent: no answer
  bool settingsOpen = true;
  std::optional<std::filesystem::path> safari;  // where Safari is; absent: not installed
  int stateQueries = 0;
  std::vector<std::string> openedLinks;

 private:
  Scheduler& scheduler_;
};

class WebsiteViewServices final : public AppModelServices {
 public:
  WebsiteViewServices(const Clock& clock, SafariServices& safari) : clock_(clock), safari_(safari) {}

  struct Blocker final : AppBlocker {
    void update(const std::set<std::string>&, const std::optional<AppBlockingPresentation>&) override {}
    void setOpenSession(OpenSession) override {}
    void setDidBlock(DidBlock) override {}
    void setProviderIcon(ProviderIcon) override {}
  };
  struct Publisher final : BrowserPolicyPublisher {
    explicit Publisher(int& count) : count_(count) {}
    BrowserPolicyPublishResult publish(const BrowserPolicyPublication&) override {
      ++count_;
      return {};
    }
    int& count_;
  };
  struct Companion final : CompanionDevices {
    void setShowOnMac(std::function<void()>) override {}
    void completeSetup() override {}
    bool hasDevices() const override { return false; }
    void updatePolicy(std::optional<CompanionBlockingReason>) override {}
    void updateOverview(const CompanionOverview&) override {}
  };
  struct Notifier final : SessionNotifier {
    void setMonitoringActive(bool) override {}
    void process(const ProviderObservation&) override {}
    void setOpenSession(OpenSession) override {}
    void deliverPendingClicks() override {}
    void resetDetector() override {}
    void refreshAuthorization() override {}
  };
  struct Monitor final : SessionMonitorService {
    void setProfiles(const std::vector<UsageProfile>&) override {}
    void start() override {}
    void refresh() override {}
  };
  struct Trust final : AccessibilityTrust {
    bool isProcessTrusted() override { return true; }
  };
  struct Opener final : SessionOpener {
    OpensInDesktop desktopTargetResolver() override {
      return [](const AgentSession&) { return false; };
    }
    void open(const AgentSession&, Completion done) override { done(std::nullopt); }
  };
  struct Power final : PowerEvents {
    ObservationToken onWillSleep(Handler) override { return {}; }
    ObservationToken onDidWake(Handler) override { return {}; }
  };

  std::unique_ptr<SafariSetupReadiness> makeSetupReadiness() override {
    auto made = std::make_unique<SetupReadiness>(clock_, safari_);
    readiness = made.get();
    return made;
  }
  std::unique_ptr<AppBlocker> makeAppBlocker() override { return std::make_unique<Blocker>(); }
  std::unique_ptr<BrowserPolicyPublisher> makeBrowserBridge() override {
    return std::make_unique<Publisher>(publications);
  }
  std::unique_ptr<CompanionDevices> makeCompanionHost(UserDefaults&, bool) override {
    return std::make_unique<Companion>();
  }
  std::unique_ptr<SessionNotifier> makeNotificationCenter(UserDefaults&, bool) override {
    return std::make_unique<Notifier>();
  }
  std::unique_ptr<SessionMonitorService> makeSessionMonitor(
      const std::filesystem::path&, SessionMonitorService::Publish) override {
    return std::make_unique<Monitor>();
  }
  ProviderIconLookup providerIcons() override { return {}; }
  AccessibilityTrust& accessibilityTrust() override { return trust_; }
  SessionOpener& sessionLauncher() override { return opener_; }
  void activateApplication() override {}
  PowerEvents& powerEvents() override { return power_; }
  std::optional<Date> recordFirstBlock(const std::filesystem::path&, Date) override {
    return std::nullopt;
  }
  std::optional<Date> readFirstBlockReceipt(const std::filesystem::path&) override {
    return std::nullopt;
  }
  std::optional<Json> readExchangeFile(const std::filesystem::path&) override {
    return std::nullopt;
  }
  void drainWebsiteRuleInbox(const std::filesystem::path&, const Clock&,
                             const std::function<void(const std::string&)>&) override {}

  SetupReadiness* readiness = nullptr;
  int publications = 0;  // policy passes that reached the website channel

 private:
  const Clock& clock_;
  SafariServices& safari_;
  Trust trust_;
  Opener opener_;
  Power power_;
};

// The model with its services; `rules` replace the default website rules when given.
class WebsiteViewModel {
 public:
  WebsiteViewModel(Scheduler& scheduler, const Clock& clock,
                   std::optional<std::vector<WebsiteRule>> rules = std::nullopt)
      : safari(scheduler) {
    if (rules) WebsiteRule::save(*rules, defaults);
    auto made = std::make_unique<WebsiteViewServices>(clock, safari);
    services = made.get();
    model = std::make_unique<AppModel>(defaults, std::move(made), scheduler, clock);
  }

  SetupReadiness& readiness() { return *services->readiness; }

  ScriptedSafariServices safari;
  InMemoryUserDefaults defaults;
  WebsiteViewServices* services = nullptr;
  std::unique_ptr<AppModel> model;
};

}  // namespace qm::test
