#include "history/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {
namespace {

// The search the processor runs and each of the ways it may take, for needles of three bytes or
// more: 16 places at a time, and 32 where the processor has AVX2.
using Search = bool (*)(std::string_view, std::string_view, bool);
std::vector<std::pair<const char*, Search>> searches(std::size_t needleSize) {
  std::vector<std::pair<const char*, Search>> found = {
      {"contains", [](std::string_view h, std::string_view n, bool e) {
         return byte_search::contains(h, n, e);
       }}};
#if defined(__SSE2__)
  // The narrow and wide searches take haystacks at least as long as the needle.
  if (needleSize >= 3) {
    found.emplace_back("narrow", [](std::string_view h, std::string_view n, bool e) {
      return h.size() >= n.size() && byte_search::detail::containsNarrow(h, n, e);
    });
#if defined(QM_BYTE_SEARCH_AVX2)
    if (byte_search::detail::wideAvailable) {
      found.emplace_back("wide", [](std::string_view h, std::string_view n, bool e) {
        return h.size() >= n.size() && byte_search::detail::containsWide(h, n, e);
      });
    }
#endif
  }
#endif
  return found;
}

// Every place and every haystack length around the blocks of 16 and 32 places, from both ends
// and in each way of searching, agrees with a plain search; the haystacks are made of the
// needle's own bytes, so near misses are common.
TEST(ByteSearchTest, AgreesWithAPlainSearchAtEveryPlace) {
  const std::string needles[] = {"\"type\":\"user\"", "\"type\":\"tool_result\"",
                                 "\"timestamp\"", "abc", "ab", "x"};
  std::mt19937 random(7);
  for (const std::string& needle : needles) {
    const std::string alphabet = needle + "\\ ";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (std::size_t length = 0; length <= 80; ++length) {
      for (int round = 0; round < 20; ++round) {
        std::string haystack(length, ' ');
        for (char& c : haystack) c = alphabet[pick(random)];
        // Plant the needle at a random place in half of the rounds.
        if (round % 2 == 0 && length >= needle.size()) {
          std::uniform_int_distribution<std::size_t> place(0, length - needle.size());
          haystack.replace(place(random), needle.size(), needle);
        }
        const bool expected = haystack.find(needle) != std::string::npos;
        for (const auto& [name, search] : searches(needle.size())) {
          EXPECT_EQ(search(haystack, needle, false), expected)
              << name << ": " << needle << " in " << haystack;
          EXPECT_EQ(search(haystack, needle, true), expected)
              << name << ": " << needle << " from the end of " << haystack;
        }
      }
    }
  }
}

TEST(ByteSearchTest, FindsThePatternAtTheEdgesOfLongText) {
  const std::string needle = "\"timestamp\"";
  for (std::size_t length : {needle.size(), std::size_t{16}, std::size_t{27}, std::size_t{42},
                             std::size_t{43}, std::size_t{512}, std::size_t{4099}}) {
    for (const auto& [name, search] : searches(needle.size())) {
      std::string text(length, '"');
      text.replace(0, needle.size(), needle);
      EXPECT_TRUE(search(text, needle, false)) << name << " " << length;
      EXPECT_TRUE(search(text, needle, true)) << name << " " << length;
      std::string atEnd(length, '"');
      atEnd.replace(length - needle.size(), needle.size(), needle);
      EXPECT_TRUE(search(atEnd, needle, false)) << name << " " << length;
      EXPECT_TRUE(search(atEnd, needle, true)) << name << " " << length;
      EXPECT_FALSE(search(std::string(length, '"'), needle, false)) << name << " " << length;
    }
  }
  EXPECT_FALSE(byte_search::contains("", needle));
  EXPECT_FALSE(byte_search::contains("\"timestam", needle, true));
}

}  // namespace
}  // namespace qm
