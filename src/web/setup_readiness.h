#pragma once
// Whether the program's Safari extension is ready to block websites: whether Safari reports it as
// enabled, whether it answers a short connection check, and whether it really blocks a chosen
// website (the blocking test). The application tells the extension about a running test or check
// through the policy file; the extension answers with a receipt in the application-group
// container, which this reads. Nothing here is stored: every run starts from the initial values.
//
// One instance, on the main thread, for the life of the process. Its properties are observable
// and notify only when a value changes. While an answer from Safari is awaited other main-thread
// work may run, so each answer looks at the state again when it arrives.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "policy/safari_setup_readiness.h"
#include "web/safari_services.h"

namespace qm {

inline constexpr std::string_view kSafariTestReceiptFileName = "setup-receipt.json";
inline constexpr std::string_view kSafariConnectionReceiptFileName =
    "setup-connection-receipt.json";

// The page the blocking test opens: "https://" + domain + "/#quillmere-test=" + id. Absent unless
// the domain is a plain host name, one that normalises to itself as a website rule's domain.
std::optional<std::string> safariTestLink(const SafariSetupTest& test);

class SetupReadiness final : public SafariSetupReadiness {
 public:
  static constexpr std::string_view kWaitingMessage =
      "Waiting for Safari to confirm the blocking screen… Allow website access if Safari asks, "
      "then reload the test page.";
  static constexpr std::string_view kSafariNotFoundMessage =
      "Safari could not be found on this computer.";
  static constexpr std::string_view kOpenFailedMessage =
      "Could not open the test page in Safari. Try again.";
  static constexpr std::string_view kNoConfirmationMessage =
      "No confirmation received. Enable the extension, allow access to this website, reload the "
      "page and retry. Redirects that remove the test link also prevent verification.";
  static constexpr std::string_view kSettingsErrorMessage =
      "Safari could not open this extension’s settings directly. In Safari, choose Settings → "
      "Extensions → Quillmere. Also check Extensions for your Safari profile.";
  // "Safari confirmed the blocking screen on " + domain + ".".
  static std::string confirmedMessage(std::string_view domain);

  // `clock` and `services` must outlive the readiness. The receipts are read from the
  // application-group container.
  SetupReadiness(const Clock& clock, SafariServices& services);
  ~SetupReadiness() override;
  SetupReadiness(const SetupReadiness&) = delete;
  SetupReadiness& operator=(const SetupReadiness&) = delete;

  // Observed properties.
  const std::optional<bool>& safariEnabled() const override { return safariEnabled_.get(); }
  const SafariSetupConnection& safariConnection() const override { return safariConnection_.get(); }
  const std::optional<std::string>& settingsError() const { return settingsError_.get(); }
  const std::optional<SafariSetupTest>& activeTest() const override { return activeTest_.get(); }
  const std::optional<std::string>& verifiedDomain() const { return verifiedDomain_.get(); }
  const std::optional<Date>& verifiedAt() const { return verifiedAt_.get(); }
  const std::optional<std::string>& testMessage() const { return testMessage_.get(); }

  // Asks Safari for the extension's state; when it answers, updates `safariEnabled` (a disabled
  // extension also forgets the verified result), returns the connection check to `waiting`
  // unless the extension is enabled, reads the test receipt while a test runs (unless the
  // extension is disabled) and expires the test when due.
  void refresh(std::function<void()> done) override;
  // Starts a 30 s blocking test of `domain` and forgets the verified result. The caller runs the
  // policy pass before it opens the test page, so that the policy file carries the test.
  void startTest(std::string domain);
  // Opens the active test's link in Safari. Without a test, a usable link or Safari, the test is
  // cancelled at once; a failure to open cancels it only if that test still runs. `done` (may be
  // empty) runs on the main thread afterwards, unless the readiness is gone by then.
  void openTestPage(std::function<void()> done);
  // Ends the test; its message goes too unless the test was confirmed.
  void cancelTest() override;
  void expireTestIfNeeded() override;
  void checkConnection() override;
  bool resetSafariConnection() override;
  // Asks Safari to show the extension's settings; when it cannot, `settingsError` explains where
  // to find them and Safari itself is opened. `done` as for `openTestPage`.
  void openSafariExtensionSettings(std::function<void()> done);

 private:
  void applyExtensionState(std::optional<bool> enabled);
  void readTestReceipt();
  void testPageFailedToOpen(const std::string& testID);
  void settingsFailedToShow(std::function<void()> done);
  double nowMilliseconds() const;

  const Clock& clock_;
  SafariServices& services_;
  Observable<std::optional<bool>> safariEnabled_;
  Observable<SafariSetupConnection> safariConnection_;
  Observable<std::optional<std::string>> settingsError_;
  Observable<std::optional<SafariSetupTest>> activeTest_;
  Observable<std::optional<std::string>> verifiedDomain_;
  Observable<std::optional<Date>> verifiedAt_;
  Observable<std::optional<std::string>> testMessage_;
  // Answers hold the readiness through this and do nothing once it is gone.
  std::shared_ptr<SetupReadiness*> self_;
};

}  // namespace qm
