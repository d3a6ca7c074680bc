#pragma once
// UUIDs as the agents write them: the canonical 36-character 8-4-4-4-12 form in either letter case.
// Parsed values compare by value, so letter case does not matter once parsed.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class Uuid {
 public:
  static std::optional<Uuid> parse(std::string_view text);
  static Uuid random();  // version 4, from the system's secure random source

  std::string text() const;       // upper case, like the platform's own UUID text
  std::string lowerText() const;  // lower case, as the agents write their ids
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// True when `text` has the canonical UUID form.
inline bool isUuidText(std::string_view text) { return Uuid::parse(text).has_value(); }

}  // namespace qm
