#include "web/setup_readiness.h"

#include <cmath>
#include <utility>

#include "platform/bundle_info.h"
#include "web/exchange_file.h"
#include "web/safari_extension_messenger.h"
#include "web/website_host.h"

namespace qm {

namespace {

// What the Safari extension writes to answer a test or a check.
struct SafariReceipt {
  std::string id;
  double checkedAt = 0;  // ms since 1970
};

// The receipt `fileName` in the container; absent when there is no container, no readable file,
// or it is not an object with a text "id" and a number "checkedAt".
std::optional<SafariReceipt> readSafariReceipt(std::string_view fileName) {
  auto container = BundleInfo::appGroupContainer();
  if (!container) return std::nullopt;
  auto receipt = readExchangeFile(*container / fileName);
  if (!receipt || !receipt->is_object()) return std::nullopt;
  auto id = jsonString(*receipt, "id");
  auto checkedAt = jsonNumber(*receipt, "checkedAt");
  if (!id || !checkedAt) return std::nullopt;
  return SafariReceipt{std::move(*id), *checkedAt};
}

}  // namespace

std::optional<std::string> safariTestLink(const SafariSetupTest& test) {
  // Anything but a plain host could turn the link into some other address.
  if (!isPlainWebsiteHost(test.domain)) return std::nullopt;
  return "https://" + test.domain + "/#quillmere-test=" + test.id;
}

std::string SetupReadiness::confirmedMessage(std::string_view domain) {
  return "Safari confirmed the blocking screen on " + std::string(domain) + ".";
}

SetupReadiness::SetupReadiness(const Clock& clock, SafariServices& services)
    : clock_(clock), services_(services), self_(std::make_shared<SetupReadiness*>(this)) {}

SetupReadiness::~SetupReadiness() = default;

double SetupReadiness::nowMilliseconds() const { return clock_.now().millisecondsSince1970(); }

void SetupReadiness::refresh(std::function<void()> done) {
  services_.extensionState(safariExtensionBundleIdentifier(),
                           [weak = std::weak_ptr<SetupReadiness*>(self_),
                            done = std::move(done)](std::optional<bool> enabled) {
                             auto self = weak.lock();
                             if (!self) return;
                             (*self)->applyExtensionState(enabled);
                             if (done) done();
                           });
}

void SetupReadiness::applyExtensionState(std::optional<bool> enabled) {
  safariEnabled_.set(enabled);
  if (enabled == false) {
    // A confirmed test does not outlive a disabled extension. A failed query clears nothing.
    verifiedDomain_.set(std::nullopt);
    verifiedAt_.set(std::nullopt);
  }
  if (enabled != true) safariConnection_.set(SafariSetupConnection::waiting());
  // The test may have started or ended while Safari was being asked. A disabled extension
  // confirms nothing: its old receipt would bring back the result just forgotten.
  if (activeTest_.get() && enabled != false) readTestReceipt();
  expireTestIfNeeded();
}

void SetupReadiness::readTestReceipt() {
  auto receipt = readSafariReceipt(kSafariTestReceiptFileName);
  if (!receipt) return;
  const SafariSetupTest& test = *activeTest_.get();
  const double now = nowMilliseconds();
  const double checkedAt = receipt->checkedAt;
  if (receipt->id != test.id || !std::isfinite(checkedAt) || checkedAt < test.startedAt ||
      checkedAt > now || checkedAt >= test.expiresAt || now >= test.expiresAt) {
    return;
  }
  verifiedDomain_.set(test.domain);
  // Reading the same receipt again keeps the first confirmation time.
  if (!verifiedAt_.get()) verifiedAt_.set(Date::fromMillisecondsSince1970(checkedAt));
  testMessage_.set(confirmedMessage(test.domain));
}

void SetupReadiness::startTest(std::string domain) {
  activeTest_.set(SafariSetupTest::begin(std::move(domain), clock_.now()));
  verifiedDomain_.set(std::nullopt);
  verifiedAt_.set(std::nullopt);
  testMessage_.set(std::string(kWaitingMessage));
}

void SetupReadiness::openTestPage(std::function<void()> done) {
  const auto& test = activeTest_.get();
  std::optional<std::string> link = test ? safariTestLink(*test) : std::nullopt;
  auto safari = link ? services_.application(kSafariBundleIdentifier)
                     : std::optional<std::filesystem::path>();
  if (!safari) {
    cancelTest();
    testMessage_.set(std::string(kSafariNotFoundMessage));
    if (done) done();
    return;
  }
  services_.openApplication(*safari, std::move(link),
                            [weak = std::weak_ptr<SetupReadiness*>(self_), testID = test->id,
                             done = std::move(done)](bool opened) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (!opened) (*self)->testPageFailedToOpen(testID);
                              if (done) done();
                            });
}

void SetupReadiness::testPageFailedToOpen(const std::string& testID) {
  // Only the test whose page it was ends; one stopped or replaced meanwhile is left alone.
  const auto& test = activeTest_.get();
  if (!test || test->id != testID) return;
  cancelTest();
  testMessage_.set(std::string(kOpenFailedMessage));
}

void SetupReadiness::cancelTest() {
  activeTest_.set(std::nullopt);
  // A confirmation stays; a waiting or failure message goes.
  if (!verifiedDomain_.get()) testMessage_.set(std::nullopt);
}

void SetupReadiness::expireTestIfNeeded() {
  const auto& test = activeTest_.get();
  if (!test || nowMilliseconds() < test->expiresAt) return;
  activeTest_.set(std::nullopt);
  if (!verifiedDomain_.get()) testMessage_.set(std::string(kNoConfirmationMessage));
}

void SetupReadiness::checkConnection() {
  if (safariEnabled_.get() != true) return;
  const SafariSetupConnection& connection = safariConnection_.get();
  switch (connection.kind()) {
    case SafariSetupConnection::Kind::waiting:
      safariConnection_.set(
          SafariSetupConnection::checking(SafariSetupConnectionCheck::begin(clock_.now())));
      return;
    case SafariSetupConnection::Kind::checking: {
      const SafariSetupConnectionCheck check = *connection.check();
      const double now = nowMilliseconds();
      // Expiry first: a receipt that turns up after 15 s is never read.
      if (now >= check.expiresAt) {
        safariConnection_.set(SafariSetupConnection::failed());
        return;
      }
      auto receipt = readSafariReceipt(kSafariConnectionReceiptFileName);
      if (receipt && receipt->id == check.id && check.startedAt <= receipt->checkedAt &&
          receipt->checkedAt <= now) {
        safariConnection_.set(SafariSetupConnection::verified());
      }
      return;
    }
    case SafariSetupConnection::Kind::verified:
    case SafariSetupConnection::Kind::failed:
      // The result stays until something returns the check to waiting.
      return;
  }
}

bool SetupReadiness::resetSafariConnection() {
  return safariConnection_.set(SafariSetupConnection::waiting());
}

void SetupReadiness::openSafariExtensionSettings(std::function<void()> done) {
  settingsError_.set(std::nullopt);
  services_.showExtensionSettings(
      safariExtensionBundleIdentifier(),
      [weak = std::weak_ptr<SetupReadiness*>(self_), done = std::move(done)](bool shown) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (shown) {
          if (done) done();
        } else {
          (*self)->settingsFailedToShow(std::move(done));
        }
      });
}

void SetupReadiness::settingsFailedToShow(std::function<void()> done) {
  settingsError_.set(std::string(kSettingsErrorMessage));
  auto safari = services_.application(kSafariBundleIdentifier);
  if (!safari) {
    if (done) done();
    return;
  }
  // Whether Safari opens does not matter: the message already says where to look.
  services_.openApplication(
      *safari, std::nullopt,
      [weak = std::weak_ptr<SetupReadiness*>(self_), done = std::move(done)](bool) {
        if (weak.lock() && done) done();
      });
}

}  // namespace qm
