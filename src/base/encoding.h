#pragma once
// Base64 (standard alphabet, padded) and hexadecimal text of byte strings.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space. Absent on anything else.
std::optional<std::string> base64Decode(std::string_view text);

// The value 0 … 15 of one hexadecimal digit in either letter case, or -1.
int hexDigitValue(char c);

std::string hexEncode(std::string_view bytes);  // lower case
// Either letter case; absent on an odd length or a non-hex character.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace qm
