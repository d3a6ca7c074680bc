/*
 * Gives a model inert services. The factory methods pass ownership of new objects to the caller,
 * while the accessibility, launcher and power accessors lend members of this object, which must
 * therefore outlive whoever keeps those references. A test steers the answers through two public
 * members, `firstBlock` here and `enabled` on the readiness that `readiness` points to.
 * Completions given to refresh and open run before the call returns, so a caller needs no event
 * loop to receive them.
 */
#pragma once
// Services for a central model that only views look at (view tests, the gallery, the view
// benchmarks): nothing is blocked, published, paired, notified or monitored, and no file is
// touched. The Safari readiness answers what the test sets, through an observable value, and
// counts the refreshes asked of it. Header-only, without GoogleTest, so the gallery and the
// benchmarks use it too.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/observable.h"
#include "policy/app_model_services.h"

namespace qm::test {

class QuietSafariReadiness final : public SafariSetupReadiness {
 public:
  // Read from the observable at each call, so a change to `enabled` shows in the next answer.
  const std::optional<bool>& safariEnabled() const override { return enabled.get(); }
  const SafariSetupConnection& safariConnection() const override { return connection_; }
  bool resetSafariConnection() override { return false; }
  const std::optional<SafariSetupTest>& activeTest() const override { return test_; }
  void refresh(std::function<void()> done) override {
    // Counted before the callback, so a `done` that looks at `refreshes` already sees its own
    // request: 1 during the first call.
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
  // Nothing assigns this, so activeTest() stays nullopt and cancelTest() and expireTestIfNeeded()
  // have nothing to end.
  std::optional<SafariSetupTest> test_;
};

class QuietAppModelServices final : public AppModelServices {
 public:
  std::unique_ptr<SafariSetupReadiness> makeSetupReadiness() override {
    auto made = std::make_unique<QuietSafariReadiness>();
    // Taken while `made` still owns the object, since returning it empties `made`. A second call
    // points `readiness` at the newer object.
    readiness = made.get();
    return made;
  }
  std::unique_ptr<AppBlocker> makeAppBlocker() override { return std::make_unique<Blocker>(); }
  std::unique_ptr<BrowserPolicyPublisher> makeBrowserBridge() override {
    return std::make_unique<Publisher>();
  }
  std::unique_ptr<CompanionDevices> makeCompanionHost(UserDefaults&, bool) override {
    return std::make_unique<Companion>();
  }
  std::unique_ptr<SessionNotifier> makeNotificationCenter(UserDefaults&, bool) override {
    return std::make_unique<Notifier>();
  }
  // The Publish callback is dropped, so this monitor never delivers anything to the model, even
  // after start() or refresh().
  std::unique_ptr<SessionMonitorService> makeSessionMonitor(
      const std::filesystem::path&, SessionMonitorService::Publish) override {
    return std::make_unique<Monitor>();
  }
  ProviderIconLookup providerIcons() override {
    // The lookup captures nothing, so it stays usable after this object ends; every provider gets
    // nullopt.
    return [](std::string_view) -> std::optional<QImage> { return std::nullopt; };
  }
  AccessibilityTrust& accessibilityTrust() override { return trust_; }
  SessionOpener& sessionLauncher() override { return opener_; }
  void activateApplication() override {}
  PowerEvents& powerEvents() override { return power_; }
  // Ignores the date and leaves `firstBlock` alone: with `firstBlock` unset, a read after a record
  // still gives nullopt.
  std::optional<Date> recordFirstBlock(const std::filesystem::path&, Date) override {
    return std::nullopt;
  }
  std::optional<Date> readFirstBlockReceipt(const std::filesystem::path&) override {
    return firstBlock;
  }
  std::optional<Json> readExchangeFile(const std::filesystem::path&) override {
    return std::nullopt;
  }
  // The callback is never called, so no rule reaches the model from an inbox.
  void drainWebsiteRuleInbox(const std::filesystem::path&, const Clock&,
                             const std::function<void(const std::string&)>&) override {}

  // What the first-block receipt holds: the model's comparison date, when it has a container.
  std::optional<Date> firstBlock;
  // The readiness the model owns, while it lives.
  QuietSafariReadiness* readiness = nullptr;

 private:
  struct Blocker final : AppBlocker {
    void update(const std::set<std::string>&,
                const std::optional<AppBlockingPresentation>&) override {}
    void setOpenSession(OpenSession) override {}
    void setDidBlock(DidBlock) override {}
    void setProviderIcon(ProviderIcon) override {}
  };
  struct Publisher final : BrowserPolicyPublisher {
    BrowserPolicyPublishResult publish(const BrowserPolicyPublication&) override { return {}; }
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
      // No session counts as one that opens in the desktop, whichever session is asked about.
      return [](const AgentSession&) { return false; };
    }
    void open(const AgentSession&, Completion done) override { done(std::nullopt); }
  };

  Trust trust_;
  Opener opener_;
  PowerEventHandlers power_;
};

}  // namespace qm::test
