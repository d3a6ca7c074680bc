/*
 * Turns a publication into the JSON object that is saved for the browsers, and reads that file
 * back under a freshness check. Building starts from the snapshot's own JSON and adds the
 * publication's remaining fields to it. Reading goes through a size cap, then parsing, then the
 * version and expiry test, and a failure at any step gives no policy. Nothing here writes the file
 * or keeps state between calls.
 */
#include "web/browsing_policy_file.h"

#include <utility>

#include "sessions/agent_session.h"

namespace qm {

std::optional<std::string_view> providerIconKey(std::string_view provider) {
  if (provider.starts_with("Codex")) return "Codex";
  if (provider.starts_with("Claude")) return "Claude";
  return std::nullopt;
}

OrderedJson browsingPolicyPayload(const BrowserPolicyPublication& publication,
                                  const ProviderIconURLs& icons, std::string policyRevision) {
  // Works on a copy, because the icons are filled in below and the publication is const.
  BrowsingSnapshot snapshot = publication.snapshot;
  for (auto& session : snapshot.sessions.mutableVector()) {
    // An icon URL already in the session is dropped, so only `icons` can supply one.
    session.iconURL.reset();
    if (auto key = providerIconKey(session.provider)) {
      if (auto icon = icons.find(*key); icon != icons.end()) session.iconURL = icon->second;
    }
  }

  OrderedJson payload = snapshot.toJson();
  payload["policyRevision"] = std::move(policyRevision);
  std::optional<std::string> restriction = publication.websiteRestriction;
  const std::string_view providerLimits = toString(BlockingDecision::providerLimits);
  // This restriction replaces any the publication carries, so the reason and the restriction
  // written always agree.
  if (snapshot.reason == providerLimits) {
    payload["reason"] = std::string(kManualAllowReason);
    restriction = std::string(providerLimits);
  }
  // An absent optional leaves its key out rather than writing null; the same holds for the two
  // setup objects below.
  if (restriction) payload["websiteRestriction"] = *restriction;
  payload["disabledWebsites"] = publication.disabledWebsites;
  if (publication.setupTest) payload["setupTest"] = publication.setupTest->toJson();
  if (const auto& check = publication.connectionCheck) {
    OrderedJson object = OrderedJson::object();
    object["id"] = check->id;
    object["expiresAt"] = check->expiresAt;
    payload["setupConnectionCheck"] = std::move(object);
  }
  payload["updateAvailable"] = publication.updateAvailable;
  payload["recordFirstBlock"] = publication.recordFirstBlock;
  return payload;
}

std::filesystem::path browsingPolicyFilePath(const std::filesystem::path& container) {
  return container / kBrowsingPolicyFileName;
}

FileReadResult readBrowsingPolicyFile(const std::filesystem::path& container) {
  return readFileCapped(browsingPolicyFilePath(container), kBrowsingPolicyMaxBytes);
}

bool isCurrentBrowsingPolicy(const Json& policy, Date now) {
  if (!policy.is_object()) return false;
  auto version = jsonNumber(policy, "version");
  if (!version || *version != static_cast<double>(kBrowsingPolicyVersion)) return false;
  auto expiresAt = jsonNumber(policy, "expiresAt");
  if (!expiresAt) return false;
  const double nowMilliseconds = now.millisecondsSince1970();
  // With now at 1000000, expiries above 1000000 and up to 1015000 pass. The upper bound keeps a
  // file from staying current for long after the clock is set back.
  return nowMilliseconds < *expiresAt &&
         *expiresAt <= nowMilliseconds + kBrowsingPolicyMaxLeadMilliseconds;
}

std::optional<Json> readBrowsingPolicy(const std::filesystem::path& container, Date now) {
  auto bytes = readBrowsingPolicyFile(container);
  if (!bytes) return std::nullopt;
  auto policy = parseJsonValue(*bytes.contents);
  if (!policy || !isCurrentBrowsingPolicy(*policy, now)) return std::nullopt;
  return policy;
}

}  // namespace qm
