#pragma once
// One website the user chose to block, how a typed website becomes a domain, and how the chosen
// websites are stored. A rule covers its domain and every subdomain.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_defaults.h"

namespace qm {

struct WebsiteRule {
  // The stored rules: an array of {"domain", "isEnabled"} in list order.
  static constexpr std::string_view kDefaultsKey = "websiteRules";
  // An older array of domain texts, all enabled; read when the current key is unusable, never
  // written or removed.
  static constexpr std::string_view kLegacyDefaultsKey = "blockedWebsites";

  std::string domain;  // the identity; normally as normalizedDomain() gives it
  bool isEnabled = true;

  // The host of a typed or received website, lower case, in its IDNA ASCII form, without a
  // trailing "." or leading "www." labels: "HTTPS://Www.Example.COM/page" gives "example.com".
  // Absent for anything but an http(s) address of a dotted host without user, password or port,
  // whose labels all pass isValidLabel() and which is at most 253 bytes long.
  static std::optional<std::string> normalizedDomain(std::string_view text);
  // 1 to 63 bytes of ASCII letters, digits and "-", neither first nor last a "-".
  static bool isValidLabel(std::string_view label);
  // Each domain normalised (kept as it is when it does not normalise); a later rule for a domain
  // already seen is dropped, and the first is enabled when either was.
  static std::vector<WebsiteRule> normalizedRules(const std::vector<WebsiteRule>& rules);

  // The stored rules, merged by normalizedRules(); the older key when the current one is not an
  // array of dictionaries; the default rules when neither is usable. Nothing is written back.
  static std::vector<WebsiteRule> load(const UserDefaults& defaults);
  static void save(const std::vector<WebsiteRule>& rules, UserDefaults& defaults);

  // An enabled rule for `text`; absent when it does not normalise or a rule for that domain
  // exists already (which stays as it is, even when it is off).
  static std::optional<WebsiteRule> newRule(std::string_view text,
                                            const std::vector<WebsiteRule>& existing);

  // Widely used distracting websites, one registrable domain for each kind: video sharing,
  // forums, microblogging, live streaming, social network, photo sharing, short videos, text
  // posts, pinboards (off), camera messaging, adult videos.
  static const std::vector<WebsiteRule>& defaultRules();

  friend bool operator==(const WebsiteRule&, const WebsiteRule&) = default;
};

}  // namespace qm
