/*
 * Cuts a URL at its delimiters and copies the pieces unchanged. parseURLParts first checks the
 * whole text for spaces, control characters and broken escapes, which is why the character tests
 * further down can accept a bare "%". It then takes off the scheme, the fragment and the query,
 * hands the authority to parseAuthority and keeps the rest as the path. Decoding happens only in
 * parseQueryItems, which works on a query by itself.
 */
#include "base/url_parts.h"

#include "base/percent_encoding.h"
#include "base/text.h"

namespace qm {

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSchemeCharacter(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

// unreserved / sub-delims, plus the bytes of letters above ASCII.
bool isRegNameCharacter(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c >= 0x80 ||
         std::string_view("-._~!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isUserInfoCharacter(unsigned char c) { return isRegNameCharacter(c) || c == ':'; }

bool isIPLiteralCharacter(unsigned char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("-._~!$&'()*+,;=:").find(static_cast<char>(c)) != std::string_view::npos;
}

bool all(std::string_view text, bool (*accepted)(unsigned char)) {
  for (unsigned char c : text) {
    if (!accepted(c)) return false;
  }
  return true;
}

// Every "%" starts an escape of two hexadecimal digits.
bool hasWellFormedEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text: "%4" at the end fails.
    if (i + 2 >= text.size() || !isHexDigit(static_cast<unsigned char>(text[i + 1])) ||
        !isHexDigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Fills `parts` as it goes, so after a false return they may be half filled; parseURLParts then
// drops them.
bool parseAuthority(std::string_view authority, URLParts& parts) {
  // Splits at the last "@". An earlier one lands in the user info, whose character set lacks it,
  // so "a@b@c" is refused.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    if (!all(userInfo, isUserInfoCharacter)) return false;
    parts.userInfo = std::string(userInfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view afterHost;
  // Brackets are handled before any search for a colon, since the address has colons of its own:
  // "[::1]:80" splits into "[::1]" and ":80".
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    if (!all(host.substr(1, host.size() - 2), isIPLiteralCharacter)) return false;
    afterHost = authority.substr(close + 1);
    if (!afterHost.empty() && afterHost.front() != ':') return false;
  } else {
    // A second colon ends up in the port and fails the digit test, as in "a:1:2".
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!all(host, isRegNameCharacter)) return false;
    if (colon != std::string_view::npos) afterHost = authority.substr(colon);
  }
  parts.host = std::string(host);
  // Here `afterHost` is empty or begins with ":". A bare ":" passes because `all` accepts an empty
  // text.
  if (!afterHost.empty()) {
    std::string_view port = afterHost.substr(1);
    if (!all(port, isDigit)) return false;
    parts.port = std::string(port);
  }
  return true;
}

}  // namespace

std::optional<URLParts> parseURLParts(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!hasWellFormedEscapes(text)) return std::nullopt;

  URLParts parts;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!isAlpha(static_cast<unsigned char>(scheme.front())) || !all(scheme, isSchemeCharacter)) {
    return std::nullopt;
  }
  parts.scheme = std::string(scheme);
  std::string_view rest = text.substr(colon + 1);

  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (!parseAuthority(rest.substr(0, slash), parts)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = std::string(rest);
  return parts;
}

std::optional<std::vector<URLQueryItem>> parseQueryItems(std::string_view query) {
  std::vector<URLQueryItem> items;
  if (query.empty()) return items;
  for (std::string_view item : splitOnSeparator(query, '&')) {
    // Only the first "=" separates: "a=b=c" has the value "b=c". Without one, `substr` takes the
    // whole item as the name.
    std::size_t equals = item.find('=');
    auto name = percentDecoded(item.substr(0, equals));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = percentDecoded(item.substr(equals + 1));
      if (!value) return std::nullopt;
    }
    items.push_back({std::move(*name), std::move(value)});
  }
  return items;
}

}  // namespace qm
