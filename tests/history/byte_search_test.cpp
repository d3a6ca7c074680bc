#include "history/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qm {
namespace {

// Every place and every haystack length around the 16-byte blocks, from both ends, agrees with
// a plain search; the haystacks are made of the needle's own bytes, so near misses are common.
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
        EXPECT_EQ(byte_search::contains(haystack, needle), expected) << needle << " in " << haystack;
        EXPECT_EQ(byte_search::contains(haystack, needle, true), expected)
            << needle << " from the end of " << haystack;
      }
    }
  }
}

TEST(ByteSearchTest, FindsThePatternAtTheEdgesOfLongText) {
  const std::string needle = "\"timestamp\"";
  for (std::size_t length : {needle.size(), std::size_t{16}, std::size_t{27}, std::size_t{512},
                             std::size_t{4099}}) {
    std::string text(length, '"');
    text.replace(0, needle.size(), needle);
    EXPECT_TRUE(byte_search::contains(text, needle)) << length;
    EXPECT_TRUE(byte_search::contains(text, needle, true)) << length;
    std::string atEnd(length, '"');
    atEnd.replace(length - needle.size(), needle.size(), needle);
    EXPECT_TRUE(byte_search::contains(atEnd, needle)) << length;
    EXPECT_TRUE(byte_search::contains(atEnd, needle, true)) << length;
    EXPECT_FALSE(byte_search::contains(std::string(length, '"'), needle)) << length;
  }
  EXPECT_FALSE(byte_search::contains("", needle));
  EXPECT_FALSE(byte_search::contains("\"timestam", needle, true));
}

}  // namespace
}  // namespace qm
