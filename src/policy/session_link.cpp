/*
 * Accepts a link only by exact scheme and host, then settles on the first "id" item, so a
 * valueless first "id" hides any later one.
 */
#include "policy/session_link.h"

#include "base/url_parts.h"

namespace qm {

std::optional<std::string> sessionLinkID(std::string_view url) {
  auto parts = parseURLParts(url);
  if (!parts || parts->scheme != kSessionLinkScheme || parts->host != kSessionLinkHost) {
    return std::nullopt;
  }
  auto items = parseQueryItems(parts->query.value_or(""));
  if (!items) return std::nullopt;
  for (auto& item : *items) {
    if (item.name == "id") return std::move(item.value);
  }
  return std::nullopt;
}

}  // namespace qm
