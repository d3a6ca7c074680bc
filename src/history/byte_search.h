#pragma once
// Whether a short byte pattern occurs in a line, for the prefilters that run on every line of a
// history file. Transcript lines are dense in quotes, so a search that starts from the pattern's
// first byte (a quote) stops every few bytes; this one tests two inner bytes of the pattern at
// sixteen places at once and compares in full only where both match.

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm::byte_search {

namespace detail {

#if defined(__SSE2__)
// Bit k of the result is set when `at[k + first]` and `at[k + second]` hold the two bytes.
inline unsigned candidates(const char* at, std::size_t first, std::size_t second, __m128i a,
                           __m128i b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
}
#endif

}  // namespace detail

// True when `needle` occurs in `haystack`. With `fromEnd` the search starts at the end, for a
// pattern that usually sits near it; the answer is the same.
inline bool contains(std::string_view haystack, std::string_view needle, bool fromEnd = false) {
  const std::size_t size = needle.size();
  if (haystack.size() < size) return false;
#if defined(__SSE2__)
  if (size >= 3) {
    const char* const bytes = haystack.data();
    const std::size_t places = haystack.size() - size + 1;  // where the pattern could start
    // The bytes after the opening quote and before the closing one vary most in JSON keys.
    const std::size_t first = 1;
    const std::size_t second = size - 2;
    const __m128i a = _mm_set1_epi8(needle[first]);
    const __m128i b = _mm_set1_epi8(needle[second]);
    auto matchesAt = [&](std::size_t at) {
      return std::memcmp(bytes + at, needle.data(), size) == 0;
    };
    // The 16 places from `start` on; their loads end at start + 15 + size, inside the haystack
    // while start + 16 <= places.
    auto block = [&](std::size_t start) {
      for (unsigned mask = detail::candidates(bytes + start, first, second, a, b); mask != 0;
           mask &= mask - 1) {
        if (matchesAt(start + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
      }
      return false;
    };
    const std::size_t blocks = places / 16;
    const std::size_t rest = places - blocks * 16;
    if (fromEnd) {
      for (std::size_t k = 1; k <= blocks; ++k) {
        if (block(places - 16 * k)) return true;
      }
      for (std::size_t at = 0; at < rest; ++at) {
        if (matchesAt(at)) return true;
      }
      return false;
    }
    for (std::size_t k = 0; k < blocks; ++k) {
      if (block(16 * k)) return true;
    }
    for (std::size_t at = blocks * 16; at < places; ++at) {
      if (matchesAt(at)) return true;
    }
    return false;
  }
#endif
  (void)fromEnd;
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace qm::byte_search
