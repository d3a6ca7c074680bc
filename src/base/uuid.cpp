/*
 * Converts between 16 raw bytes and the dashed hexadecimal text, and makes random ids. Parsing and
 * formatting place the dashes by fixed positions, counted in characters in one and in bytes in the
 * other.
 */
#include "base/uuid.h"

#include "base/crypto.h"
#include "base/encoding.h"

namespace qm {

namespace {

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 fall on characters 8, 13, 18 and 23, where `parse`
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = hexDigitValue(text[i]);
    // Each group has an even length, so a pair does not straddle a dash and the last one ends at
    // character 35.
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes_[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

Uuid Uuid::random() {
  Uuid uuid;
  std::string random = randomBytes(16);
  for (std::size_t i = 0; i < 16; ++i) uuid.bytes_[i] = static_cast<std::uint8_t>(random[i]);
  // Sets the version and variant bits and keeps the rest random: 0xFF becomes 0x4F here and 0xBF
  // in byte 8.
  uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);
  uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);
  return uuid;
}

std::string Uuid::text() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowerText() const { return format(bytes_, "0123456789abcdef"); }

}  // namespace qm
