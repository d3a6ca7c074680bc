/*
 * Maps an account and a family to one defaults key, then writes or reads a sample's JSON under it.
 * Saving and loading both build the key with savedUsageKey, so a sample is found again only with
 * the same account id and the same desktop flag.
 */
#include "usage/saved_usage.h"

#include "base/encoding.h"
#include "base/json.h"

namespace qm {

std::optional<std::string> savedUsageKey(const ProviderUsageAccount& account, bool desktop) {
  if (!account.claudeOrganizationID || !account.email) return std::nullopt;
  std::string key(desktop ? kSavedDesktopUsagePrefix : kSavedCommandLineUsagePrefix);
  // The id "ab", for example, gives a command-line key of "claude.lastSuccessfulUsage.YWI=".
  key += base64Encode(account.id);
  return key;
}

void saveClaudeUsageSample(const ClaudeUsageSample& sample, const ProviderUsageAccount& account,
                           UserDefaults& defaults, bool desktop) {
  auto key = savedUsageKey(account, desktop);
  if (!key) return;
  defaults.set(*key, DefaultsValue::data(dumpJson(sample.toJson())));
}

std::optional<ClaudeUsageSample> savedClaudeUsageSample(const ProviderUsageAccount& account,
                                                        const UserDefaults& defaults,
                                                        bool desktop) {
  auto key = savedUsageKey(account, desktop);
  if (!key) return std::nullopt;
  auto data = defaults.dataValue(*key);
  if (!data) return std::nullopt;
  auto json = parseJsonValue(*data);
  if (!json) return std::nullopt;
  return ClaudeUsageSample::fromJson(*json);
}

}  // namespace qm
