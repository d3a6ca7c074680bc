#pragma once
// Whether a short byte pattern occurs in a line, for the prefilters that run on every line of a
// history file. Transcript lines are dense in quotes, so a search that starts from the pattern's
// first byte (a quote) stops every few bytes; this one tests two inner bytes of the pattern at
// sixteen places at once (thirty-two where the processor has AVX2) and compares in full only
// where both match.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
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

// The bytes after the opening quote and before the closing one vary most in JSON keys.
constexpr std::size_t firstProbe(std::string_view) { return 1; }
constexpr std::size_t secondProbe(std::string_view needle) { return needle.size() - 2; }

// Calls `block(start)` for blocks of `width` places from the start or the end of `places`
// places (at least `width`) until one returns true; the last block overlaps its neighbour
// instead of leaving places to compare one by one.
template <std::size_t width, typename Block>
[[gnu::always_inline]] inline bool inBlocks(std::size_t places, bool fromEnd, const Block& block) {
  if (fromEnd) {
    std::size_t end = places;
    for (; end >= width; end -= width) {
      if (block(end - width)) return true;
    }
    return end > 0 && block(0);
  }
  std::size_t start = 0;
  for (; start + width <= places; start += width) {
    if (block(start)) return true;
  }
  return start < places && block(places - width);
}

// The search 16 places at a time, for needles of at least 3 bytes in haystacks at least as long.
// The last block (the first from the end) overlaps its neighbour instead of leaving places to
// compare one by one.
inline bool containsNarrow(std::string_view haystack, std::string_view needle, bool fromEnd) {
  const std::size_t size = needle.size();
  const char* const bytes = haystack.data();
  const std::size_t places = haystack.size() - size + 1;  // where the pattern could start
  const std::size_t first = firstProbe(needle);
  const std::size_t second = secondProbe(needle);
  auto matchesAt = [&](std::size_t at) {
    return std::memcmp(bytes + at, needle.data(), size) == 0;
  };
  if (places < 16) {
    for (std::size_t at = 0; at < places; ++at) {
      if (matchesAt(at)) return true;
    }
    return false;
  }
  const __m128i a = _mm_set1_epi8(needle[first]);
  const __m128i b = _mm_set1_epi8(needle[second]);
  // The 16 places from `start` on; their loads end at start + 15 + size, inside the haystack
  // while start + 16 <= places.
  auto block = [&](std::size_t start) {
    for (unsigned mask = candidates(bytes + start, first, second, a, b); mask != 0;
         mask &= mask - 1) {
      if (matchesAt(start + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
    }
    return false;
  };
  return inBlocks<16>(places, fromEnd, block);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_BYTE_SEARCH_AVX2 1
// Whether `needle` starts at one of the 32 places from `at` on.
[[gnu::target("avx2"), gnu::always_inline]] inline bool wideBlock(const char* at,
                                                                  std::string_view needle,
                                                                  std::size_t first,
                                                                  std::size_t second, __m256i a,
                                                                  __m256i b) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + first));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + second));
  for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
           _mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
       mask != 0; mask &= mask - 1) {
    if (std::memcmp(at + __builtin_ctz(mask), needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

// The same 32 places at a time, for processors that have AVX2 (see wideAvailable).
[[gnu::target("avx2")]] inline bool containsWide(std::string_view haystack,
                                                 std::string_view needle, bool fromEnd) {
  const std::size_t size = needle.size();
  const char* const bytes = haystack.data();
  const std::size_t places = haystack.size() - size + 1;
  if (places < 32) return containsNarrow(haystack, needle, fromEnd);
  const std::size_t first = firstProbe(needle);
  const std::size_t second = secondProbe(needle);
  const __m256i a = _mm256_set1_epi8(needle[first]);
  const __m256i b = _mm256_set1_epi8(needle[second]);
  // The loops of inBlocks, written out: a lambda or a template would not take this function's
  // target.
  if (fromEnd) {
    std::size_t end = places;
    for (; end >= 32; end -= 32) {
      if (wideBlock(bytes + end - 32, needle, first, second, a, b)) return true;
    }
    return end > 0 && wideBlock(bytes, needle, first, second, a, b);
  }
  std::size_t start = 0;
  for (; start + 32 <= places; start += 32) {
    if (wideBlock(bytes + start, needle, first, second, a, b)) return true;
  }
  return start < places && wideBlock(bytes + places - 32, needle, first, second, a, b);
}

// Whether this processor runs containsWide; the build itself assumes only SSE2.
inline const bool wideAvailable = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace detail

// True when `needle` occurs in `haystack`. With `fromEnd` the search starts at the end, for a
// pattern that usually sits near it; the answer is the same.
inline bool contains(std::string_view haystack, std::string_view needle, bool fromEnd = false) {
  if (haystack.size() < needle.size()) return false;
#if defined(__SSE2__)
  if (needle.size() >= 3) {
#if defined(QM_BYTE_SEARCH_AVX2)
    if (detail::wideAvailable) return detail::containsWide(haystack, needle, fromEnd);
#endif
    return detail::containsNarrow(haystack, needle, fromEnd);
  }
#endif
  (void)fromEnd;
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace qm::byte_search
