#pragma once
// Percent-encoding of URL components (RFC 3986), for the deep links and file URLs the session and
// usage values write.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// `text` with every byte for which `isAllowed` is false written as "%XX" (upper-case hex).
std::string percentEncoded(std::string_view text, bool (*isAllowed)(unsigned char));
// Absent on a malformed escape or a NUL, raw or escaped, which would silently cut a path short.
std::optional<std::string> percentDecoded(std::string_view text);

// ALPHA / DIGIT / "-" / "." / "_" / "~".
bool isUnreservedURLCharacter(unsigned char c);

}  // namespace qm
