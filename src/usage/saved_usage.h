#pragma once
// The saved last good Claude usage samples, kept in the user defaults per account: one family
// written after every good command-line reading, one from the Claude desktop app's history.
// Nothing here removes an entry.

#include <optional>
#include <string>

#include "platform/user_defaults.h"
#include "sessions/usage_model.h"

namespace qm {

inline constexpr std::string_view kSavedCommandLineUsagePrefix = "claude.lastSuccessfulUsage.";
inline constexpr std::string_view kSavedDesktopUsagePrefix = "claude.lastDesktopUsage.";

// The prefix of the family (`desktop` picks the desktop-history one) followed by the padded
// standard Base64 of the account id's UTF-8 bytes, its NUL included. Absent unless the account
// has both an organization id and an e-mail: nothing is saved or read for it then.
std::optional<std::string> savedUsageKey(const ProviderUsageAccount& account, bool desktop);

// Stores the sample's JSON as a data value under the account's key; nothing without a key.
void saveClaudeUsageSample(const ClaudeUsageSample& sample, const ProviderUsageAccount& account,
                           UserDefaults& defaults, bool desktop);

// The sample stored under the account's key; absent without a key, without a data value there,
// or when the data does not decode.
std::optional<ClaudeUsageSample> savedClaudeUsageSample(const ProviderUsageAccount& account,
                                                        const UserDefaults& defaults,
                                                        bool desktop);

}  // namespace qm
