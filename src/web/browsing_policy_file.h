#pragma once
// The policy file "browsing-policy.json" in the application-group container: how the browser
// bridge builds it from a publication, and the rule by which every reader (the Safari extension,
// the Chrome native-messaging host) accepts it as current. Times are milliseconds since 1970.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "base/files.h"
#include "base/json.h"
#include "policy/browser_policy_publication.h"

namespace qm {

inline constexpr std::string_view kBrowsingPolicyFileName = "browsing-policy.json";
inline constexpr std::int64_t kBrowsingPolicyVersion = 1;
// A reader accepts an expiry at most this far ahead of its own clock.
inline constexpr double kBrowsingPolicyMaxLeadMilliseconds = 15000;
// Far above any file we write (a few kilobytes per listed session).
inline constexpr std::size_t kBrowsingPolicyMaxBytes = 16 * 1024 * 1024;

// Provider icons as data URLs, keyed "Codex" and "Claude".
using ProviderIconURLs = std::map<std::string, std::string, std::less<>>;

// The icon key of a provider name: "Codex" for names beginning with "Codex", else "Claude" for
// names beginning with "Claude", else absent.
std::optional<std::string_view> providerIconKey(std::string_view provider);

// The file's object for `publication`: the snapshot's seven keys first, in their order, with each
// session's "iconURL" taken from `icons`, then "policyRevision", "websiteRestriction",
// "disabledWebsites", "setupTest", "setupConnectionCheck", "updateAvailable", "recordFirstBlock".
// A snapshot reason "providerLimits" is written as "manualAllow" with the restriction
// "providerLimits", since the extensions know only the gate restrictions.
OrderedJson browsingPolicyPayload(const BrowserPolicyPublication& publication,
                                  const ProviderIconURLs& icons, std::string policyRevision);

std::filesystem::path browsingPolicyFilePath(const std::filesystem::path& container);

// The file's bytes, refused above `kBrowsingPolicyMaxBytes`.
FileReadResult readBrowsingPolicyFile(const std::filesystem::path& container);

// The readers' rule: `policy` is an object whose "version" is the number 1 and whose "expiresAt"
// is a number with now < expiresAt <= now + 15 s.
bool isCurrentBrowsingPolicy(const Json& policy, Date now);

// The container's policy when it can be read, parsed and is current; absent otherwise.
std::optional<Json> readBrowsingPolicy(const std::filesystem::path& container, Date now);

}  // namespace qm
