#pragma once
// Services for an application model that only views look at (view tests, the gallery, the view
// benchmarks): nothing is blocked, published, paired, notified or monitored, and no file is
// touched. The Accessibility trust, the Safari readiness, the first-block receipt and the
// session opener answer what the owner sets, and the shields the app blocker was handed last are
// kept. Header only, without GoogleTest; the includer links qm_policy.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility_trust.h"
#include "platform/observable.h"
#include "platform/power_events.h"
#include "policy/app_model_services.h"

namespace qm::test {

// Safari readiness that answers what the test sets, through an observable value, and counts the
// refreshes asked of it.
class InertSafariReadiness final : public SafariSetupReadiness {
 public:
  const std::optional<bool>& safariEnabled() const override { return enabled.get(); }
  const SafariSetupConnection& safariConnection() const override { return connection_; }
  bool resetSafariConnection() override { return false; }
  const std::optional<SafariSetupTest>& activeTest() const override { return test_; }
  void refresh(std::function<void()> done) override {
    ++refreshes;
    if (done) done();
  }
  void cancelTest() override {}
  void expireTestIfNeeded() override {}
  void checkConnection() override {}

  Observable<std::optional<bool>> enabled;
  int refreshes = 0;

 private:
  SafariSetupConnection connection_;
  std::optional<SafariSetupTest> test_;
};

class InertAppModelServices final : public AppModelServices {
 public:
  // Whether the process counts as trusted for Accessibility; the owner may change it at any time.
  class Trust final : public AccessibilityTrust {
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

  std::unique_ptr<SafariSetupReadiness> makeSetupReadiness() override {
    if (setupReadiness) return setupReadiness();
    auto made = std::make_unique<InertSafariReadiness>();
    readiness = made.get();
    return made;
  }
  std::unique_ptr<AppBlocker> makeAppBlocker() override {
    return std::make_unique<Blocker>(shields);
  }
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
  ProviderIconLookup providerIcons() override {
    return [](std::string_view) -> std::optional<QImage> { return std::nullopt; };
  }
  AccessibilityTrust& accessibilityTrust() override { return *trust_; }
  SessionOpener& sessionLauncher() override { return opener ? *opener : opener_; }
  void activateApplication() override {}
  PowerEvents& powerEvents() override { return power_; }
  std::optional<Date> recordFirstBlock(const std::filesystem::path&, Date) override {
    return std::nullopt;
  }
  std::optional<Date> readFirstBlockReceipt(const std::filesystem::path&) override {
    return firstBlock;
  }
  std::optional<Json> readExchangeFile(const std::filesystem::path&) override {
    return std::nullopt;
  }
  void drainWebsiteRuleInbox(const std::filesystem::path&, const Clock&,
                             const std::function<void(const std::string&)>&) override {}

  // Stays valid after the model took the services over.
  std::shared_ptr<Trust> trust() const { return trust_; }

  // What the first-block receipt holds: the model's comparison date, when it has a container.
  std::optional<Date> firstBlock;
  // Makes the model's Safari setup readiness when set (a real one over scripted Safari
  // services); else the model gets an `InertSafariReadiness`, kept in `readiness` while it lives.
  std::function<std::unique_ptr<SafariSetupReadiness>()> setupReadiness;
  InertSafariReadiness* readiness = nullptr;
  int publications = 0;  // policy passes that reached the website channel
  // The model's session opener when set, which must outlive the model; else one that opens every
  // session and knows no session's open choice.
  SessionOpener* opener = nullptr;
  // What the app blocker was handed last for the shields.
  std::optional<AppBlockingPresentation> shields;

 private:
  class Blocker final : public AppBlocker {
   public:
    explicit Blocker(std::optional<AppBlockingPresentation>& shields) : shields_(shields) {}
    void update(const std::set<std::string>&,
                const std::optional<AppBlockingPresentation>& presentation) override {
      shields_ = presentation;
    }
    void setOpenSession(OpenSession) override {}
    void setDidBlock(DidBlock) override {}
    void setProviderIcon(ProviderIcon) override {}

   private:
    std::optional<AppBlockingPresentation>& shields_;
  };
  class Publisher final : public BrowserPolicyPublisher {
   public:
    explicit Publisher(int& count) : count_(count) {}
    BrowserPolicyPublishResult publish(const BrowserPolicyPublication&) override {
      ++count_;
      return {};
    }

   private:
    int& count_;
  };
  class Companion final : public CompanionDevices {
   public:
    void setShowOnMac(std::function<void()>) override {}
    void completeSetup() override {}
    bool hasDevices() const override { return false; }
    void updatePolicy(std::optional<CompanionBlockingReason>) override {}
    void updateOverview(const CompanionOverview&) override {}
  };
  class Notifier final : public SessionNotifier {
   public:
    void setMonitoringActive(bool) override {}
    void process(const ProviderObservation&) override {}
    void setOpenSession(OpenSession) override {}
    void deliverPendingClicks() override {}
    void resetDetector() override {}
    void refreshAuthorization() override {}
  };
  class Monitor final : public SessionMonitorService {
   public:
    void setProfiles(const std::vector<UsageProfile>&) override {}
    void start() override {}
    void refresh() override {}
  };
  class Opener final : public SessionOpener {
   public:
    OpenChoices openChoiceResolver() override {
      return [](const AgentSession&) { return SessionOpenChoice{}; };
    }
    std::uint64_t checkAnswers() override { return 0; }
    void open(const AgentSession&, Completion done) override { done(std::nullopt); }
  };

  std::shared_ptr<Trust> trust_ = std::make_shared<Trust>();
  Opener opener_;
  PowerEventHandlers power_;
};

}  // namespace qm::test
