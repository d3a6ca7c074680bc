#pragma once
// Website rules asked for by the Chrome extension travel from the native-messaging host (another
// process) to the application through the inbox folder "website-rule-inbox" in the
// application-group container: one file per request, named "<UUID>.json", holding
// {"domain": text, "expiresAt": seconds since 2001}. The host only adds complete files under new
// names and the application only reads and deletes them, so no lock is needed. A request is valid
// for 6 s: one the application does not pick up in time is discarded, not applied later.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "platform/scheduler.h"

namespace qm {

struct WebsiteRuleInbox {
  static constexpr std::string_view kDirectoryName = "website-rule-inbox";
  static constexpr double kRequestLifetimeSeconds = 6;
  // The longest domain a request may carry, in UTF-8 bytes.
  static constexpr std::size_t kMaxDomainBytes = 253;

  // Takes a requested domain; the application adds it as a website rule the way the rules
  // editor does (normalised, checked, not twice).
  using AddRule = std::function<void(const std::string& domain)>;

  // Writes one request for `domain`, valid until `now` + 6 s, into the container's inbox (made
  // with mode 0700 when missing) as a 0600 file. The domain is not normalised here. False when the
  // domain is empty or longer than 253 bytes, or the file cannot be written.
  static bool submit(std::string_view domain, const std::filesystem::path& container, Date now);

  // Hands the domain of every fresh request in the inbox to `add` and deletes every request file
  // it examines: applied, stale, from the future, unreadable or malformed alike. Files of other
  // names stay. `clock` gives "now" for each file. Without an inbox nothing happens.
  static void drain(const std::filesystem::path& container, const Clock& clock, const AddRule& add);
  // The same for the application-group container; nothing without one.
  static void drain(const Clock& clock, const AddRule& add);

  static std::filesystem::path directory(const std::filesystem::path& container);
};

}  // namespace qm
