#include "web/website_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "policy/website_rule.h"

namespace qm {

namespace {

LocalHostKind ipv4Kind(std::uint32_t address) {
  auto inNetwork = [address](std::uint32_t network, int prefix) {
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
  };
  if (inNetwork(0x7F000000, 8)) return LocalHostKind::loopback;
  if (inNetwork(0x00000000, 8) || inNetwork(0x0A000000, 8) || inNetwork(0xAC100000, 12) ||
      inNetwork(0xC0A80000, 16) || inNetwork(0xA9FE0000, 16)) {
    return LocalHostKind::local;
  }
  return LocalHostKind::none;
}

LocalHostKind ipv6Kind(const std::array<unsigned char, 16>& a) {
  constexpr std::array<unsigned char, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), a.begin())) {
    return ipv4Kind(std::uint32_t{a[12]} << 24 | std::uint32_t{a[13]} << 16 |
                    std::uint32_t{a[14]} << 8 | a[15]);
  }
  bool zeroUpTo15 = std::all_of(a.begin(), a.begin() + 15, [](unsigned char b) { return b == 0; });
  if (zeroUpTo15 && a[15] == 1) return LocalHostKind::loopback;
  if (zeroUpTo15 && a[15] == 0) return LocalHostKind::local;
  if ((a[0] & 0xFE) == 0xFC) return LocalHostKind::local;                  // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return LocalHostKind::local;  // fe80::/10
  return LocalHostKind::none;
}

}  // namespace

bool isPlainWebsiteHost(std::string_view domain) {
  return WebsiteRule::normalizedDomain(domain) == domain;
}

LocalHostKind localHostKind(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return LocalHostKind::none;
  std::string text(host);
  std::string lower = lowercased(text);
  if (lower == "localhost" || lower.ends_with(".localhost")) return LocalHostKind::loopback;

  // The resolver reads numeric hosts as inet_aton does ("127.1", "0x7f000001", "2130706433"), so
  // the same parser decides what a host names.
  in_addr v4{};
  if (inet_aton(text.c_str(), &v4) != 0) return ipv4Kind(ntohl(v4.s_addr));
  // A zone ("fe80::1%eth0") names an interface, not another address.
  std::string address = text.substr(0, text.find('%'));
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, address.c_str(), v6.data()) == 1) return ipv6Kind(v6);
  return LocalHostKind::none;
}

}  // namespace qm
