#include "web/website_icon_rules.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "web/website_host.h"

namespace qm {

std::string websiteIconFileName(std::string_view domain) { return hexEncode(sha256(domain)); }

std::optional<std::string> websiteIconURL(std::string_view domain, std::string_view path) {
  if (!isPlainWebsiteHost(domain)) return std::nullopt;
  return "https://" + std::string(domain) + std::string(path);
}

bool isFetchableIconAddress(std::string_view scheme, std::string_view host, bool allowLoopback) {
  if (scheme != "https" || host.empty()) return false;
  switch (localHostKind(host)) {
    case LocalHostKind::none:
      return true;
    case LocalHostKind::loopback:
      return allowLoopback;
    case LocalHostKind::local:
      return false;
  }
  return false;
}

bool isAcceptableIconResponse(const WebsiteIconResponseHead& head) {
  if (!head.statusCode || *head.statusCode < 200 || *head.statusCode > 299) return false;
  if (head.finalScheme != "https") return false;
  return !head.announcedLength ||
         *head.announcedLength <= static_cast<std::int64_t>(kWebsiteIconMaxBytes);
}

bool isAcceptableIconPixelSize(int width, int height) {
  return width >= 1 && height >= 1 && width <= kWebsiteIconMaxPixels &&
         height <= kWebsiteIconMaxPixels;
}

Date websiteIconFreshUntil(Date modified, bool decodes) {
  return modified.addingSeconds(decodes ? kWebsiteIconLifetimeSeconds
                                        : kWebsiteIconFailureLifetimeSeconds);
}

}  // namespace qm
