/*
 * Turns the browsing policy file into messages for the extension and checks what the extension
 * sends back against that policy. On the way out, `poll` compares the file's raw bytes with those
 * last sent, has `policyMessage` build the message, and writes the receipt once the send has
 * succeeded. On the way in, `decode` checks a request's shape, and later steps decide whether its
 * claims count. Website lookups read the policy file afresh on each call, so the one state kept
 * between calls is the forwarder's `lastSent_`.
 */
#include "web/chrome_native_host.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/files.h"
#include "platform/bundle_info.h"
#include "policy/browsing_snapshot.h"
#include "sessions/agent_session.h"
#include "web/browsing_policy_file.h"
#include "web/native_messaging_stream.h"
#include "web/website_rule_inbox.h"

namespace qm {

namespace {

// The reasons of a policy that blocks websites.
bool isBlockingReason(std::string_view reason) {
  // Compared as exact text, so a reason in another case or with extra words does not count.
  const std::array<std::string_view, 4> blocking = {
      kManualBlockReason, toString(BlockingDecision::needsDecision),
      toString(BlockingDecision::noAgentWorking), kCheckingSessionsReason};
  return std::find(blocking.begin(), blocking.end(), reason) != blocking.end();
}

// The member `key` of `policy` when it is an array of texts.
std::optional<std::vector<std::string>> textArray(const Json& policy, std::string_view key) {
  const Json* array = jsonArray(policy, key);
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const Json& element : *array) {
    auto text = jsonString(element);
    // One element that is not a text voids the whole array. A shortened list would make a listed
    // domain look unlisted to the callers.
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The limit applies to the whole message, wrapper included. {"snapshot":} adds 13 bytes, so under
// the limit of 1,048,576 a policy of 1,048,563 bytes still fits and one byte more does not.
std::optional<std::string> snapshotMessage(const Json& policy) {
  Json message = Json::object();
  message["snapshot"] = policy;
  std::string bytes = dumpJson(message);
  if (bytes.size() > kNativeMessageMaxOutboundBytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<PopupRequest> PopupRequest::decode(std::string_view body) {
  auto json = parseJsonValue(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto requestID = jsonInteger(*json, "requestID");
  auto type = jsonString(*json, "type");
  if (!requestID || !type) return std::nullopt;
  // These names are overloaded, so they cannot be passed on as they are; each lambda settles on
  // the overload that takes a pointer.
  const auto text = [](const Json* value) { return jsonString(value); };
  const auto number = [](const Json* value) { return jsonNumber(value); };
  auto domain = jsonOptionalMember(*json, "domain", text);
  auto appliedAt = jsonOptionalMember(*json, "appliedAt", number);
  auto expiresAt = jsonOptionalMember(*json, "expiresAt", number);
  auto reason = jsonOptionalMember(*json, "reason", text);
  // A wrong type in an optional key refuses the whole request, even when its type makes no use of
  // that key.
  if (!domain.ok || !appliedAt.ok || !expiresAt.ok || !reason.ok) return std::nullopt;
  return PopupRequest{*requestID,       std::move(*type), std::move(domain.value),
                      appliedAt.value,  expiresAt.value,  std::move(reason.value)};
}

std::optional<std::string> ChromeNativeHost::extensionID() {
  return BundleInfo::validChromeExtensionID();
}

bool ChromeNativeHost::isAllowedOrigin(std::string_view origin) {
  auto id = extensionID();
  return id && origin == std::string(kOriginPrefix) + *id + "/";
}

std::optional<std::filesystem::path> ChromeNativeHost::appGroupContainerURL() {
  return BundleInfo::appGroupContainer();
}

std::optional<std::string> ChromeNativeHost::policyMessage(std::string_view policyBytes,
                                                           Date now) {
  auto policy = parseJsonValue(policyBytes);
  if (!policy || !isCurrentBrowsingPolicy(*policy, now)) return std::nullopt;
  // The Safari test and check are Safari's own; the Chrome extension never sees them.
  policy->erase("setupTest");
  // Both keys go before the size is measured, so they cannot cost the extension its session list.
  // The erasures touch the parsed copy, not the file.
  policy->erase("setupConnectionCheck");
  if (auto message = snapshotMessage(*policy)) return message;
  // The session list is what grows without bound; the block itself still gets through.
  policy->erase("sessions");
  return snapshotMessage(*policy);
}

std::optional<Date> ChromeNativeHost::reportedFirstBlock(const PopupRequest& request, Date now) {
  if (!request.appliedAt || !request.expiresAt || !request.reason) return std::nullopt;
  if (!isBlockingReason(*request.reason)) return std::nullopt;
  const double nowMilliseconds = now.millisecondsSince1970();
  const double appliedAt = *request.appliedAt;
  const double expiresAt = *request.expiresAt;
  // Both ends are included: with now at 100000, an appliedAt of 40000 or 100000 passes, while
  // 39999 and 100001 do not.
  if (appliedAt < nowMilliseconds - kFirstBlockMaxAgeMilliseconds || appliedAt > nowMilliseconds) {
    return std::nullopt;
  }
  // The expiry is measured from appliedAt, not from now, so a block that has since expired still
  // counts. Applied at 50000, it may expire from 50001 to 65000.
  if (expiresAt <= appliedAt || expiresAt > appliedAt + kFirstBlockMaxLifetimeMilliseconds) {
    return std::nullopt;
  }
  return Date::fromMillisecondsSince1970(appliedAt);
}

std::optional<std::vector<std::string>> ChromeNativeHost::blockedWebsites(
    const std::filesystem::path& container, Date now) {
  auto policy = readBrowsingPolicy(container, now);
  if (!policy) return std::nullopt;
  return textArray(*policy, "websites");
}

bool ChromeNativeHost::queueWebsiteRuleRequest(std::string_view domain,
                                               const std::filesystem::path& container, Date now) {
  auto policy = readBrowsingPolicy(container, now);
  if (!policy) return false;
  auto websites = textArray(*policy, "websites");
  auto disabledWebsites = textArray(*policy, "disabledWebsites");
  // Without both lists it cannot be told whether a rule exists, so nothing is queued.
  if (!websites || !disabledWebsites) return false;
  // A rule for the domain exists already, switched on or off.
  if (contains(*websites, domain) || contains(*disabledWebsites, domain)) return false;
  return WebsiteRuleInbox::submit(domain, container, now);
}

// The clock is kept by reference and must outlive the forwarder.
ChromePolicyForwarder::ChromePolicyForwarder(std::filesystem::path container, const Clock& clock,
                                             Send send)
    : container_(std::move(container)), clock_(clock), send_(std::move(send)) {}

void ChromePolicyForwarder::poll() {
  auto bytes = readBrowsingPolicyFile(container_);
  if (!bytes) return;
  // `lastSent_` starts absent, so the first contents read always differ, even empty ones.
  // Unchanged bytes stop here, before any parsing.
  if (lastSent_ == bytes.contents) return;
  auto message = ChromeNativeHost::policyMessage(*bytes.contents, clock_.now());
  if (!message || !send_(*message)) return;
  // The message is out; a receipt that cannot be written only delays "connected".
  const Json sentAt = clock_.now().secondsSince1970();
  writeFileAtomically(container_ / ChromeNativeHost::kReceiptFileName, dumpJson(sentAt), 0600);
  // Set only after a successful send; set earlier, a failed message would pass for delivered and
  // not be tried again.
  lastSent_ = std::move(bytes.contents);
}

}  // namespace qm
