#include "web/browser_bridge.h"

#include <utility>

#include "base/files.h"
#include "base/uuid.h"
#include "platform/bundle_info.h"

namespace qm {

namespace {

// "accepted", or the platform error as "<domain>:<code>".
std::string deliveryOutcome(const std::optional<SafariMessageError>& error) {
  if (!error) return "accepted";
  return error->domain + ":" + std::to_string(error->code);
}

}  // namespace

BrowserBridge::BrowserBridge(Scheduler& mainScheduler, SafariExtensionMessenger& messenger,
                             const ProviderIconSource& iconSource)
    : scheduler_(mainScheduler),
      messenger_(messenger),
      iconSource_(iconSource),
      logger_(BundleInfo::bundleIdentifier() + ".Browser", "publisher"),
      self_(std::make_shared<BrowserBridge*>(this)) {}

BrowserBridge::~BrowserBridge() {
  if (notificationTask_) scheduler_.cancel(*notificationTask_);
}

BrowserPolicyPublishResult BrowserBridge::publish(const BrowserPolicyPublication& publication) {
  using Failure = BrowserPolicyPublishResult::Failure;
  const bool sameContent = lastPublication_ && lastPublication_->hasSameContent(publication);
  if (sameContent) {
    // The reference is always the last written publication, so a run of skipped ones cannot
    // push the next rewrite ever further out.
    double moved = publication.snapshot.expiresAt - lastPublication_->snapshot.expiresAt;
    if (moved >= 0 && moved < kRewriteIntervalMilliseconds) return {};
  }

  if (!BundleInfo::appGroupContainer()) {
    return {Failure::noContainer,
            "The browser policy cannot be saved: no application group is configured."};
  }
  std::string error;
  auto container = BundleInfo::createAppGroupContainer(&error);
  if (!container) {
    return {Failure::directory, "The application group folder cannot be created: " + error};
  }

  // The same content reuses the payload and the text last written with only the expiry moved:
  // the payload's changed in place rather than copied, and put back when the write fails.
  const std::string expiryText = dumpJson(OrderedJson(publication.snapshot.expiresAt));
  const bool renewal = sameContent && !writtenBeforeExpiry_.empty();
  OrderedJson built;
  if (!sameContent) built = browsingPolicyPayload(publication, icons(), Uuid::random().text());
  OrderedJson& payload = sameContent ? latestPayload_ : built;
  OrderedJson& expiry = payload["expiresAt"];
  OrderedJson previousExpiry = std::exchange(expiry, publication.snapshot.expiresAt);
  std::string text;
  if (renewal) {
    text.reserve(writtenBeforeExpiry_.size() + expiryText.size() + writtenAfterExpiry_.size());
    text.append(writtenBeforeExpiry_).append(expiryText).append(writtenAfterExpiry_);
  } else {
    text = dumpJson(payload);
  }
  if (!writeFileAtomically(browsingPolicyFilePath(*container), text, 0600, &error,
                           Durability::unflushed)) {
    expiry = std::move(previousExpiry);
    return {Failure::write, "The browser policy cannot be saved: " + error};
  }
  if (!renewal) {
    // "version" comes first and is a number, so the first "expiresAt" is the top-level one.
    const std::string key = "\"expiresAt\":";
    const std::size_t at = text.find(key);
    const std::size_t number = at == std::string::npos ? at : at + key.size();
    if (number != std::string::npos && text.compare(number, expiryText.size(), expiryText) == 0) {
      writtenBeforeExpiry_.assign(text, 0, number);
      writtenAfterExpiry_.assign(text, number + expiryText.size());
    } else {
      writtenBeforeExpiry_.clear();
      writtenAfterExpiry_.clear();
    }
  }
  if (!sameContent) latestPayload_ = std::move(built);
  lastPublication_ = publication;
  // The snapshot's own reason, so "providerLimits" is logged as such.
  if (lastReason_ != publication.snapshot.reason) {
    lastReason_ = publication.snapshot.reason;
    logger_.notice("Policy published: " + *lastReason_);
  }
  notifySafariExtension();
  return {};
}

void BrowserBridge::notifySafariExtension() {
  // A pending message will carry the newest payload.
  if (notificationTask_ || !messenger_.isSafariRunning()) return;
  notificationTask_ = scheduler_.postAfter(kSafariMessageDelaySeconds,
                                           [weak = std::weak_ptr<BrowserBridge*>(self_)] {
                                             if (auto self = weak.lock())
                                               (*self)->sendSafariMessage();
                                           });
}

void BrowserBridge::sendSafariMessage() {
  // From here on a new write asks for a new message.
  notificationTask_.reset();
  if (!messenger_.isSafariRunning()) return;
  OrderedJson userInfo = OrderedJson::object();
  userInfo["snapshot"] = latestPayload_;
  messenger_.dispatchMessage(kPolicyChangedMessage, safariExtensionBundleIdentifier(), userInfo,
                             [weak = std::weak_ptr<BrowserBridge*>(self_),
                              scheduler = &scheduler_](std::optional<SafariMessageError> error) {
                               // Any thread: touch nothing of the bridge here, hand the outcome to
                               // the main thread.
                               scheduler->post([weak, outcome = deliveryOutcome(error)] {
                                 if (auto self = weak.lock()) (*self)->recordDelivery(outcome);
                               });
                             });
}

void BrowserBridge::recordDelivery(const std::string& outcome) {
  if (lastDeliveryResult_ == outcome) return;
  lastDeliveryResult_ = outcome;
  logger_.notice("Safari dispatch: " + outcome);
}

const ProviderIconURLs& BrowserBridge::icons() {
  if (!icons_) {
    icons_.emplace();
    for (const char* key : {"Codex", "Claude"}) {
      auto image = iconSource_.icon(key);
      if (!image) continue;
      if (auto url = providerIconDataURL(*image)) icons_->emplace(key, std::move(*url));
    }
  }
  return *icons_;
}

}  // namespace qm
