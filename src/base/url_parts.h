#pragma once
// Splitting a URL into its RFC 3986 components, without decoding or normalising any of them.
// Letters above ASCII are accepted where the grammar has letters (as in internationalised
// URLs, RFC 3987), so that a host like "bücher.example" arrives as typed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct URLParts {
  std::string scheme;  // as written, without ":"
  // The following three are present only when the URL has an authority ("//" after the scheme).
  std::optional<std::string> userInfo;  // the text before "@", when there is one
  std::optional<std::string> host;      // may be empty ("file:///x"); IP literals keep "[ ]"
  std::optional<std::string> port;      // the digits after ":"; empty for a bare ":"
  std::string path;
  std::optional<std::string> query;     // after "?"
  std::optional<std::string> fragment;  // after "#"
};

// Absent when `text` is not an absolute URL: no scheme, a scheme with characters other than
// letters, digits, "+", "-" and ".", a character the authority's parts may not hold, a port that is
// not all digits, a malformed "%" escape, or a space or control character anywhere.
std::optional<URLParts> parseURLParts(std::string_view text);

// One "name=value" item of a query, both percent-decoded; an item without "=" has no value.
struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

// The items of a query (the text after "?"), split at every "&", in order; "+" stays "+". An
// empty query has none. Absent when some name or value does not decode (`percentDecoded`).
std::optional<std::vector<URLQueryItem>> parseQueryItems(std::string_view query);

}  // namespace qm
