#pragma once
// Distances between dates for the notification rules, exact for any two dates: the rules compare
// stored and observed times that may lie anywhere in the range of `Date`, where a plain
// subtraction of microseconds could overflow.

#include <algorithm>
#include <cstdint>

#include "base/date.h"

namespace qm {

// Reset times closer than this (inclusive) are the same reset: the agents' readings of one reset
// time wobble.
inline constexpr std::uint64_t kSameResetMicroseconds = 3'000'000;

// How many microseconds `later` lies after `earlier`; 0 when it does not lie after it.
inline std::uint64_t microsecondsAfter(Date later, Date earlier) {
  if (later <= earlier) return 0;
  // Unsigned arithmetic wraps, and the true difference of two 64-bit values fits 64 bits unsigned.
  return static_cast<std::uint64_t>(later.microsecondsSince1970()) -
         static_cast<std::uint64_t>(earlier.microsecondsSince1970());
}

// The distance between two dates in microseconds, in either direction.
inline std::uint64_t microsecondsApart(Date a, Date b) {
  return std::max(microsecondsAfter(a, b), microsecondsAfter(b, a));
}

}  // namespace qm
