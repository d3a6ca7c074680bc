/*
 * Turns typed or stored website texts into one comparable domain form and keeps rule lists in that
 * form. Normalising cleans the text, lets the URL parser split it and then checks the host label
 * by label, giving up at the first failed step. Adding a rule and merging a list both rely on it,
 * and loading merges whatever stored list it can use. Saving writes the list as given, so
 * duplicates are merged only by the next load.
 */
#include "policy/website_rule.h"

#include <algorithm>
#include <unordered_map>

#include "base/idna.h"
#include "base/text.h"
#include "base/url_parts.h"

namespace qm {

namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool isAscii(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // comparison.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool WebsiteRule::isValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), isLabelCharacter);
}

std::optional<std::string> WebsiteRule::normalizedDomain(std::string_view text) {
  std::string typed = lowercased(trimmedWhitespace(text));
  if (containsWhitespace(typed)) return std::nullopt;
  if (typed.find("://") == std::string::npos) typed.insert(0, "https://");

  auto parts = parseURLParts(typed);
  if (!parts) return std::nullopt;
  if (parts->scheme != "https" && parts->scheme != "http") return std::nullopt;
  // An empty port (a bare ":") is the scheme's own port, so it is no port.
  if (parts->userInfo || (parts->port && !parts->port->empty())) return std::nullopt;
  if (!parts->host || parts->host->empty()) return std::nullopt;

  // Browsers report a host with letters beyond ASCII in its IDNA form; match that form.
  std::string host = *parts->host;
  if (!isAscii(host)) {
    auto ascii = idnaASCIIHost(host);
    if (!ascii) return std::nullopt;
    host = std::move(*ascii);
  }

  // One trailing dot goes before the checks: "localhost." is then refused for having no dot, and
  // "a.com.." for its empty last label.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.find('.') == std::string::npos || host.size() > kMaxHostBytes) return std::nullopt;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    // At the last label `dot` is npos, and substr() cuts the oversized length to the rest of the
    // host.
    if (!isValidLabel(std::string_view(host).substr(start, dot - start))) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  while (host.starts_with("www.") && host.find('.', 4) != std::string::npos) host.erase(0, 4);
  return host;
}

std::vector<WebsiteRule> WebsiteRule::normalizedRules(const std::vector<WebsiteRule>& rules) {
  std::vector<WebsiteRule> merged;
  std::unordered_map<std::string, std::size_t> positions;
  for (const WebsiteRule& rule : rules) {
    std::string domain = normalizedDomain(rule.domain).value_or(rule.domain);
    auto [it, inserted] = positions.try_emplace(domain, merged.size());
    if (inserted) {
      merged.push_back({std::move(domain), rule.isEnabled});
    } else {
      merged[it->second].isEnabled = merged[it->second].isEnabled || rule.isEnabled;
    }
  }
  return merged;
}

std::vector<WebsiteRule> WebsiteRule::load(const UserDefaults& defaults) {
  if (auto stored = defaults.value(kDefaultsKey)) {
    const DefaultsArray* items = stored->arrayItems();
    // One item of another type makes the whole array unusable. An empty array passes, so a list
    // the user emptied stays empty instead of bringing back the older key or the defaults.
    if (items && std::all_of(items->begin(), items->end(), [](const DefaultsValue& item) {
          return item.type() == DefaultsValueType::dictionary;
        })) {
      std::vector<WebsiteRule> rules;
      for (const DefaultsValue& item : *items) {
        const DefaultsValue* domain = item.member("domain");
        const DefaultsValue* isEnabled = item.member("isEnabled");
        // A dictionary with a missing or mistyped member is skipped alone; the other rules still
        // count.
        if (!domain || !isEnabled || !domain->stringValue() || !isEnabled->boolValue()) continue;
        rules.push_back({*domain->stringValue(), *isEnabled->boolValue()});
      }
      return normalizedRules(rules);
    }
  }
  if (auto legacy = defaults.value(kLegacyDefaultsKey)) {
    const DefaultsArray* items = legacy->arrayItems();
    if (items && std::all_of(items->begin(), items->end(), [](const DefaultsValue& item) {
          return item.type() == DefaultsValueType::string;
        })) {
      std::vector<WebsiteRule> rules;
      for (const DefaultsValue& item : *items) rules.push_back({*item.stringValue(), true});
      return normalizedRules(rules);
    }
  }
  return defaultRules();
}

void WebsiteRule::save(const std::vector<WebsiteRule>& rules, UserDefaults& defaults) {
  DefaultsArray stored;
  stored.reserve(rules.size());
  for (const WebsiteRule& rule : rules) {
    stored.emplace_back(DefaultsDictionary{{"domain", rule.domain}, {"isEnabled", rule.isEnabled}});
  }
  defaults.set(kDefaultsKey, std::move(stored));
}

std::optional<WebsiteRule> WebsiteRule::newRule(std::string_view text,
                                                const std::vector<WebsiteRule>& existing) {
  auto domain = normalizedDomain(text);
  if (!domain) return std::nullopt;
  // Compares exact texts, so `existing` should hold normalised domains. A subdomain of an existing
  // rule's domain still gets its own rule.
  bool exists = std::any_of(existing.begin(), existing.end(),
                            [&](const WebsiteRule& rule) { return rule.domain == *domain; });
  if (exists) return std::nullopt;
  return WebsiteRule{std::move(*domain), true};
}

const std::vector<WebsiteRule>& WebsiteRule::defaultRules() {
  static const std::vector<WebsiteRule> rules = {
      {"youtube.com", true},    // video sharing
      {"reddit.com", true},     // discussion forums
      {"x.com", true},          // microblogging
      {"twitch.tv", true},      // live streaming
      {"facebook.com", true},   // social network
      {"instagram.com", true},  // photo sharing
      {"tiktok.com", true},     // short videos
      {"threads.com", true},    // text-based social posts
      {"pinterest.com", false}, // image pinboards
      {"snapchat.com", true},   // camera messaging
      {"pornhub.com", true},    // adult videos
  };
  return rules;
}

}  // namespace qm
