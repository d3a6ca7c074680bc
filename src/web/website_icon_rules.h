#pragma once
// The rules of the website icon cache that need no network and no image decoder: where a domain's
// icon is looked for, which responses and addresses are acceptable, how a cache file is named and
// how long its content counts as fresh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"

namespace qm {

// The largest icon we read, announced or received, and the largest cache file we read.
inline constexpr std::size_t kWebsiteIconMaxBytes = 524'288;
// The largest width or height, in pixels, of an icon we decode.
inline constexpr int kWebsiteIconMaxPixels = 2048;
// How long a decodable file counts as fresh, and how long a failure (empty file) or a file that
// no longer decodes is remembered.
inline constexpr double kWebsiteIconLifetimeSeconds = 604'800;
inline constexpr double kWebsiteIconFailureLifetimeSeconds = 3'600;
// The paths tried on the website, in this order.
inline constexpr std::array<std::string_view, 2> kWebsiteIconCandidatePaths = {
    "/favicon.ico", "/apple-touch-icon.png"};
// At most this many redirects are followed for one candidate.
inline constexpr int kWebsiteIconMaxRedirects = 5;
// A candidate fails when no data arrives for the first span, or when it has not finished within
// the second (redirects included).
inline constexpr double kWebsiteIconIdleTimeoutSeconds = 10;
inline constexpr double kWebsiteIconTransferTimeoutSeconds = 15;

// The cache file name of `domain`: the SHA-256 of its UTF-8 bytes as 64 lower-case hex digits.
// The domain is taken exactly as given (no case folding or trimming).
std::string websiteIconFileName(std::string_view domain);

// "https://" + domain + path, or absent unless `domain` is a plain host name
// (`isPlainWebsiteHost`). Every request, this first one included, must also pass
// `isFetchableIconAddress`.
std::optional<std::string> websiteIconURL(std::string_view domain, std::string_view path);

// Whether a request may go to an address with this scheme and host: the scheme must be exactly
// "https", and the host must not be on this computer or its local network (`localHostKind`).
// `allowLoopback` lets loopback hosts through; only tests set it.
bool isFetchableIconAddress(std::string_view scheme, std::string_view host, bool allowLoopback);

// What a response's head says before its body is read.
struct WebsiteIconResponseHead {
  std::optional<int> statusCode;  // absent when the response is not HTTP
  std::string finalScheme;        // of the address after every redirect
  std::optional<std::int64_t> announcedLength;  // absent when the server does not say
};
// Status 200-299, a final "https" address, and an announced length of at most
// `kWebsiteIconMaxBytes`.
bool isAcceptableIconResponse(const WebsiteIconResponseHead& head);

// Each side at least 1 and at most `kWebsiteIconMaxPixels`.
bool isAcceptableIconPixelSize(int width, int height);

// Until when a cache file modified at `modified` counts as fresh: 7 days when its bytes decode as
// an icon, else 1 hour.
Date websiteIconFreshUntil(Date modified, bool decodes);

}  // namespace qm
