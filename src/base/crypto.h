#pragma once
// Thin wrappers over OpenSSL's libcrypto. Byte strings are std::string (any bytes, not text).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

std::string sha1(std::string_view data);    // 20 bytes
std::string sha256(std::string_view data);  // 32 bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // 32 bytes
// Bytes from the system's secure random source; aborts if the source fails (never weak bytes).
std::string randomBytes(std::size_t count);
// Frees the crypto library's state kept for the calling thread (error queue, generators). A thread
// that can be counted as finished before its exit hooks run calls it last.
void releaseThreadCryptoState();
// Overwrites the bytes of a secret with zeros in a way the compiler keeps, before they are freed.
void wipeBytes(std::string& bytes);
// Compares in time that depends only on the lengths, for MACs and tokens.
bool constantTimeEqual(std::string_view a, std::string_view b);

// HKDF with SHA-256 (RFC 5869): `length` bytes (1 … 8160) of output keying material. An empty
// salt is the RFC's "not provided", which equals a salt of 32 zero bytes.
std::string hkdfSha256(std::string_view inputKey, std::string_view salt, std::string_view info,
                       std::size_t length);

// AES-256-GCM in the combined form: 12-byte nonce, ciphertext (as long as the plaintext), 16-byte
// tag. Every sealing draws a fresh nonce from `randomBytes`, so one key never reuses one.
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;
// Absent when the key is not 32 bytes or the plaintext is too large for one call.
std::optional<std::string> aes256GcmSeal(std::string_view key, std::string_view plaintext,
                                         std::string_view additionalData);
// The plaintext, or absent when the key is not 32 bytes, the box is shorter than nonce and tag,
// or the tag does not authenticate box and additional data.
std::optional<std::string> aes256GcmOpen(std::string_view key, std::string_view box,
                                         std::string_view additionalData);

}  // namespace qm
