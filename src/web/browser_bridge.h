#pragma once
// The website channel's way to the browsers: each publication of the policy pass becomes the
// policy file in the application-group container, which the Safari extension reads and the Chrome
// native-messaging host forwards; after each write the Safari extension is told, at most once per
// 0.15 s burst of writes. One instance, on the main thread, for the life of the process.

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/logging.h"
#include "platform/scheduler.h"
#include "policy/browser_policy_publication.h"
#include "web/browsing_policy_file.h"
#include "web/provider_icon_source.h"
#include "web/safari_extension_messenger.h"

namespace qm {

class BrowserBridge final : public BrowserPolicyPublisher {
 public:
  // While the content is unchanged, the file is rewritten only once the expiry has moved this far.
  static constexpr double kRewriteIntervalMilliseconds = 2000;
  // How long a burst of writes is gathered into one Safari message.
  static constexpr double kSafariMessageDelaySeconds = 0.15;
  static constexpr std::string_view kPolicyChangedMessage = "policyChanged";

  // `mainScheduler` runs the Safari message and its outcome on the main thread; it, `messenger`
  // and `iconSource` must outlive the bridge and any message still in flight.
  explicit BrowserBridge(Scheduler& mainScheduler,
                         SafariExtensionMessenger& messenger = SafariExtensionMessenger::system(),
                         const ProviderIconSource& iconSource = ProviderIconSource::system());
  ~BrowserBridge() override;
  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;

  // Writes "browsing-policy.json" unless the last written publication has the same content and
  // an expiry between 0 and 2 s earlier; a rewrite of the same content keeps its
  // "policyRevision" and is the text last written with only the expiry's number replaced, so the
  // sessions are not serialised again on every heartbeat. The file is valid for seconds and made
  // anew after a restart, so its write is not flushed to the disk. Never throws; on failure
  // nothing changes and Safari is not told.
  BrowserPolicyPublishResult publish(const BrowserPolicyPublication& publication) override;

  // Asks for one "policyChanged" message carrying the payload last written, unless one is
  // already pending or Safari is not running.
  void notifySafariExtension();

  const std::optional<std::string>& lastReason() const { return lastReason_; }
  const std::optional<std::string>& lastDeliveryResult() const { return lastDeliveryResult_; }
  const std::optional<BrowserPolicyPublication>& lastPublication() const {
    return lastPublication_;
  }
  const OrderedJson& latestPayload() const { return latestPayload_; }
  bool hasPendingSafariMessage() const { return notificationTask_.has_value(); }

 private:
  // Built on first use and kept: an app installed later shows its icon after a restart.
  const ProviderIconURLs& icons();
  void sendSafariMessage();
  void recordDelivery(const std::string& outcome);

  Scheduler& scheduler_;
  SafariExtensionMessenger& messenger_;
  const ProviderIconSource& iconSource_;
  Logger logger_;
  std::optional<std::string> lastReason_;
  std::optional<std::string> lastDeliveryResult_;
  std::optional<BrowserPolicyPublication> lastPublication_;
  OrderedJson latestPayload_ = OrderedJson::object();
  // The text last written, cut around the number of its top-level "expiresAt"; both empty when
  // the text was not cut.
  std::string writtenBeforeExpiry_;
  std::string writtenAfterExpiry_;
  std::optional<TimerId> notificationTask_;
  std::optional<ProviderIconURLs> icons_;
  // Work handed to the scheduler holds the bridge through this and does nothing once it is gone.
  std::shared_ptr<BrowserBridge*> self_;
};

}  // namespace qm
