#pragma once
// Thin wrappers over OpenSSL's libcrypto. Byte strings are std::string (any bytes, not text).

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

std::string sha1(std::string_view data);    // 20 bytes
std::string sha256(std::string_view data);  // 32 bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // 32 bytes
// Bytes from the system's secure random source; aborts if the source fails (never weak bytes).
std::string randomBytes(std::size_t count);
// Compares in time that depends only on the lengths, for MACs and tokens.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace qm
