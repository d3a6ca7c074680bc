#pragma once
// The text the agents' ids use for a floating-point number: the shortest text that reads back as
// the same double, with ".0" on integral values and exponent form from 1e16 (and below 1e-4).
//   7 → "7.0", 1712345678901 → "1712345678901.0", 2.5 → "2.5", 0.1 → "0.1", 1e16 → "1e+16"

#include <string>

namespace qm {

std::string numberText(double value);

}  // namespace qm
