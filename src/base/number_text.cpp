/*
 * Lets std::to_chars find the shortest round-trip digits, then splits that scientific text into
 * sign, digits and exponent and lays the digits out again. Non-finite values and zero return
 * early, so the later steps see a nonzero leading digit.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qm {

std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero also equals 0, so only signbit tells the two apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form, e.g. "1.712345678901e+12".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double
  std::string sci(buffer, end);

  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  int exponent = std::atoi(sci.c_str() + ePos + 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out += "0";
    out += std::to_string(magnitude);
    return out;
  }

  std::string out;
  if (exponent < 0) {
    // 1.5e-03 has digits 15 and exponent -3: two zeros go in front, giving 0.0015.
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      // 1.5e+03 has intDigits 4, so 15 is padded to 1500 and becomes 1500.0.
      out = digits + std::string(intDigits - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  }
  return sign + out;
}

}  // namespace qm
