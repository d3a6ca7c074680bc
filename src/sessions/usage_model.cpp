/*
 * Identifies usage accounts and profiles, reads and writes their usage samples, and works out
 * which usage windows still count at a given moment. The moment is passed in as `now`, and a
 * reading's age is measured from its `sampledAt`, so results depend on the arguments and the
 * object alone. Folder paths go through one text form for ids, equality and hashing, so a trailing
 * slash does not make a second profile. The JSON readers give back a whole value or nothing.
 */
#include "sessions/usage_model.h"

#include <algorithm>

#include "base/text.h"
#include "base/percent_encoding.h"

namespace qm {

namespace {

// Windows without a reset time are trusted this long after they were read.
constexpr double kUndatedWindowLifetimeSeconds = 300;

// A folder's path as a URL's path component gives it: without a trailing separator, except "/".
std::string folderPathText(const std::filesystem::path& folder) {
  // Only trailing separators are evened out: "/a//" becomes "/a", while "/a/../b" stays as it is
  // and counts as a different folder from "/b".
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The characters a URL path may hold unescaped.
bool isURLPathCharacter(unsigned char c) {
  // "?", "#" and "%" are not in the set, so they get escaped. pathOfFileURL refuses a raw "?" or
  // "#", and a raw "%" would be decoded as the start of an escape.
  return isUnreservedURLCharacter(c) ||
         std::string_view("!$&'()*+,/:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string fileURLText(const std::filesystem::path& folder) {
  std::string path = folderPathText(folder);
  if (path.empty() || path.back() != '/') path += '/';
  return "file://" + percentEncoded(path, isURLPathCharacter);
}

// The absolute path of a "file:" URL, or absent for anything else.
std::optional<std::filesystem::path> pathOfFileURL(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || !equalsIgnoringCase(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(0, slash);
  if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
  std::string_view encoded = url.substr(slash);
  // Tested before decoding, because an escaped "%3F" is a real question mark in a folder name and
  // must pass.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto path = percentDecoded(encoded);
  if (!path) return std::nullopt;
  return std::filesystem::path(folderPathText(*path));
}

// The windows of `windows` still current at `now` for a reading `age` seconds old.
std::vector<ProviderUsageWindow> windowsCurrentAt(const std::vector<ProviderUsageWindow>& windows,
                                                  Date now, double age, bool keepUndated) {
  std::vector<ProviderUsageWindow> current;
  // Written as a negation because every comparison with NaN is false, so `age < 0` would let it
  // through.
  if (!(age >= 0)) return current;  // sampled in the future (or not a number)
  for (const auto& window : windows) {
    // A dated window is judged by its reset time alone, however old the reading, and is over at
    // the very moment of reset. An undated one lasts while the age is below 300 seconds, so 299
    // passes and 300 does not, unless keepUndated is set.
    if (window.resetsAt ? *window.resetsAt > now
                        : (age < kUndatedWindowLifetimeSeconds || keepUndated)) {
      current.push_back(window);
    }
  }
  return current;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view toString(UsageLimitProbeProvider provider) {
  switch (provider) {
    case UsageLimitProbeProvider::codex: return "codex";
    case UsageLimitProbeProvider::claude: return "claude";
  }
  return "claude";
}

std::optional<UsageLimitProbeProvider> usageLimitProbeProviderFromString(std::string_view text) {
  for (auto provider : {UsageLimitProbeProvider::codex, UsageLimitProbeProvider::claude}) {
    if (toString(provider) == text) return provider;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

std::string UsageProfile::id() const { return usageProbeSourceID(provider, directory); }

Json UsageProfile::toJson() const {
  return Json{{"provider", std::string(toString(provider))}, {"directory", fileURLText(directory)}};
}

std::optional<UsageProfile> UsageProfile::fromJson(const Json& json) {
  auto providerText = jsonString(json, "provider");
  auto directoryText = jsonString(json, "directory");
  if (!providerText || !directoryText) return std::nullopt;
  auto provider = usageLimitProbeProviderFromString(*providerText);
  auto directory = pathOfFileURL(*directoryText);
  if (!provider || !directory) return std::nullopt;
  return UsageProfile{*provider, *directory};
}

bool operator==(const UsageProfile& a, const UsageProfile& b) {
  // Compares the trimmed texts because path equality treats "/a" and "/a/" as different.
  return a.provider == b.provider && folderPathText(a.directory) == folderPathText(b.directory);
}

// ---------------------------------------------------------------------------------------------

std::optional<Date> ProviderUsageWindow::exhaustedUntil(
    const std::vector<ProviderUsageWindow>& windows, Date now) {
  std::optional<Date> latest;
  for (const auto& window : windows) {
    if (window.usedPercent != fullWindowLimit || !window.resetsAt || *window.resetsAt <= now) {
      continue;
    }
    // The latest reset wins, since the account stays blocked until its last full window resets:
    // full windows ending at 14:00 and 17:00 give 17:00.
    if (!latest || *window.resetsAt > *latest) latest = window.resetsAt;
  }
  return latest;
}

Json ProviderUsageWindow::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  if (durationMinutes) json["durationMinutes"] = *durationMinutes;
  json["usedPercent"] = usedPercent;
  if (resetsAt) json["resetsAt"] = resetsAt->secondsSinceReferenceDate();
  return json;
}

std::optional<ProviderUsageWindow> ProviderUsageWindow::fromJson(const Json& json) {
  auto id = jsonString(json, "id");
  auto usedPercent = jsonNumber(json, "usedPercent");
  auto duration = jsonOptionalMember(json, "durationMinutes",
                                     [](const Json* value) { return jsonInteger(value); });
  auto resetsAt = jsonOptionalMember(json, "resetsAt", jsonReferenceDate);
  // A duration or reset time may be missing, as toJson leaves out absent ones, but one that is
  // present and unreadable fails the window.
  if (!id || !usedPercent || !duration.ok || !resetsAt.ok) return std::nullopt;
  return ProviderUsageWindow{*id, duration.value, *usedPercent, resetsAt.value};
}

// ---------------------------------------------------------------------------------------------

Json ClaudeUsageSample::toJson() const {
  Json list = Json::array();
  for (const auto& window : windows) list.push_back(window.toJson());
  return Json{{"windows", std::move(list)}, {"sampledAt", sampledAt.secondsSinceReferenceDate()}};
}

std::optional<ClaudeUsageSample> ClaudeUsageSample::fromJson(const Json& json) {
  const Json* list = jsonArray(json, "windows");
  auto sampledAt = jsonNumber(json, "sampledAt");
  if (!list || !sampledAt) return std::nullopt;
  ClaudeUsageSample sample;
  for (const auto& item : *list) {
    auto window = ProviderUsageWindow::fromJson(item);
    // One unreadable window fails the whole sample, so a shortened list is not taken for a
    // complete reading.
    if (!window) return std::nullopt;
    sample.windows.push_back(std::move(*window));
  }
  sample.sampledAt = Date::fromSecondsSinceReferenceDate(*sampledAt);
  return sample;
}

// ---------------------------------------------------------------------------------------------

std::optional<CodexAccountIdentity> CodexAccountIdentity::from(
    const std::optional<std::string>& accountID, const std::optional<std::string>& userID) {
  if (!accountID || accountID->empty() || !userID || userID->empty()) return std::nullopt;
  return CodexAccountIdentity{*accountID, *userID};
}

std::string CodexAccountIdentity::usageAccountID() const {
  // The length marks where the account id ends. Without it "ab" with "c" and "a" with "bc" would
  // both end in "abc"; with it they give "2:abc" and "1:abc".
  return "codex-account:" + std::to_string(accountID.size()) + ":" + accountID + userID;
}

std::string claudeUsageAccountID(std::string_view email, std::string_view organizationID) {
  std::string id = "claude:" + lowercased(email);
  // Appended as a character, since the literal "\0" would add nothing. The id therefore holds a
  // NUL inside, and code that reads it as a C string would lose the organization.
  id += '\0';
  id += organizationID;
  return id;
}

std::string codexUsageAccountID(std::string_view accountID) {
  return "codex:" + std::string(accountID);
}

std::string usageProbeSourceID(UsageLimitProbeProvider provider,
                               const std::optional<std::filesystem::path>& profileFolder) {
  std::string id(toString(provider));
  // UsageProfile's id and hash both rest on this text, for example "codex:/a" for the folder
  // "/a/".
  return profileFolder ? id + ":" + folderPathText(*profileFolder) : id + ":default";
}

// ---------------------------------------------------------------------------------------------

bool ProviderUsageAccount::hasUsageData() const {
  return !windows.empty() || exhaustedUntil.has_value() || quotaUnavailable;
}

std::vector<ProviderUsageWindow> ProviderUsageAccount::currentWindows(Date now,
                                                                      bool quotaUnavailable) const {
  // The parameter hides the member of the same name, so the caller's value decides. For a reading
  // ten minutes old, undated windows stay when it is false and go when it is true.
  return windowsCurrentAt(windows, now, now.secondsSince(sampledAt), !quotaUnavailable);
}

std::optional<Date> ProviderUsageAccount::allExhaustedUntil(
    const std::vector<ProviderUsageAccount>& accounts, bool resolved, Date now) {
  if (!resolved || accounts.empty()) return std::nullopt;
  std::vector<Date> times;
  for (const auto& account : accounts) {
    // One account without a future exhaustion time is enough to end the search, because that
    // account is not known to be blocked.
    if (!account.exhaustedUntil || *account.exhaustedUntil <= now) return std::nullopt;
    times.push_back(*account.exhaustedUntil);
  }
  // Here the earliest time counts, unlike among the windows of one account: with accounts blocked
  // until 14:00 and 16:00, one is free again at 14:00.
  return minimumDate(times);
}

ProviderUsageAccount ProviderUsageAccount::carryingForwardWindows(
    const std::optional<ProviderUsageAccount>& previous, Date now) const {
  // Old windows are carried only into a reading without quota, and only when id, email and
  // workspace all match, so one account's usage never shows under another.
  if (!quotaUnavailable || !previous || previous->id != id || previous->email != email ||
      previous->workspace != workspace) {
    return *this;
  }
  auto kept = windowsCurrentAt(previous->windows, now, now.secondsSince(previous->sampledAt),
                               /*keepUndated=*/false);
  if (kept.empty()) return *this;
  ProviderUsageAccount carried;
  carried.id = id;
  carried.email = email;
  carried.workspace = workspace;
  carried.profileName = profileName;
  carried.windows = std::move(kept);
  // The old sample time stays with the old windows. With a new one, each carry would grant undated
  // windows another 300 seconds and they might never expire.
  carried.sampledAt = previous->sampledAt;
  carried.quotaUnavailable = true;
  carried.claudeOrganizationID = claudeOrganizationID;
  return carried;
}

std::vector<ProviderUsageAccount> ProviderUsageAccount::uniqueByID(
    const std::vector<ProviderUsageAccount>& accounts) {
  std::vector<ProviderUsageAccount> unique;
  for (const auto& candidate : accounts) {
    auto kept = std::find_if(unique.begin(), unique.end(), [&](const ProviderUsageAccount& a) {
      return a.id == candidate.id;
    });
    if (kept == unique.end()) {
      unique.push_back(candidate);
      continue;
    }
    // A reading with quota beats one without, whatever their times; between two of the same kind
    // the later sample wins, and on a tie the later entry. Replacing in place keeps the position
    // of the id's first appearance.
    bool replace = kept->quotaUnavailable != candidate.quotaUnavailable
                       ? !candidate.quotaUnavailable
                       : candidate.sampledAt >= kept->sampledAt;
    if (replace) *kept = candidate;
  }
  return unique;
}

std::optional<Date> ProviderUsageAccount::minimumDate(const std::vector<Date>& dates) {
  // min_element returns the end iterator for an empty list, which must not be dereferenced.
  if (dates.empty()) return std::nullopt;
  return *std::min_element(dates.begin(), dates.end());
}

}  // namespace qm

// What id() is built from and what operator== compares must change together, or unordered
// containers could hold equal profiles twice.
std::size_t std::hash<qm::UsageProfile>::operator()(const qm::UsageProfile& profile) const noexcept {
  // The same text equality compares, so equal profiles hash alike.
  return std::hash<std::string>()(profile.id());
}
