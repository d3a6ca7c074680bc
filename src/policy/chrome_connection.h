#pragma once
// Whether the Chrome extension is connected, judged from the receipt the native-messaging host
// leaves in the application-group container each time it forwards a policy to the extension: the
// file "chrome-policy-receipt" (no extension) holding one JSON number, the moment of that message
// in seconds since 1970 with a fraction. The host rewrites it whenever the policy file changes,
// and the heartbeat renews the policy's expiry every 3 s, so a receipt younger than 12 s means the
// host and its extension are alive.

#include <optional>
#include <string_view>

#include "base/date.h"
#include "base/json.h"

namespace qm {

inline constexpr std::string_view kChromePolicyReceiptFileName = "chrome-policy-receipt";
inline constexpr double kChromeReceiptLifetimeSeconds = 12;

// True when `receipt` is a JSON number t (a Boolean is none) with 0 ≤ now − t < 12 s. A missing
// or unreadable receipt, any other JSON value and a moment in the future all give false.
bool isChromeReceiptFresh(const std::optional<Json>& receipt, Date now);

}  // namespace qm
