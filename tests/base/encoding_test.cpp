/*
 * Checks Base64 and hex in both directions: known vectors, round trips over byte values that are
 * not text, and malformed input, which must give no value instead of a partial result.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"

namespace qm {
namespace {

TEST(Base64, EncodesAndDecodesKnownVectors) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // RFC 4648, section 10.
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The lengths 256, 255 and 254 leave remainders 1, 0 and 2 when divided by three, so each form
  // of padding occurs.
  for (std::size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    std::string part = bytes.substr(0, length);
    std::string text = base64Encode(part);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(text), part);
  }
}

TEST(Base64, RefusesMalformedText) {
  // Each byte string has exactly one accepted spelling. In "Zh==" the h stands for 100001, but
  // only its top two bits belong to the byte and the other four must be zero, as in "Zg==".
  const char* cases[] = {
      "Zg",         // padding missing
      "Zg=",        // length not a multiple of four
      "Zm9v YmFy",  // white space
      "Zm9vYg==\n",
      "Zh==",       // non-zero bits after the last byte
      "Zm9=",
      "Zg==Zg==",   // padding before the end
      "=Zg=",
      "Z===",
      "Zm9v-_8=",   // URL-safe alphabet
      "Zm9v\xC3\xA4==",
  };
  for (const char* text : cases) {
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
  }
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // The length is given because the first byte is zero and would otherwise end the string.
  const std::string bytes("\x00\xff\x10\xab", 4);
  EXPECT_EQ(hexEncode(bytes), "00ff10ab");
  EXPECT_EQ(hexEncode(""), "");
  EXPECT_EQ(hexDecode("00ff10ab"), bytes);
  EXPECT_EQ(hexDecode("00FF10AB"), bytes);
  EXPECT_EQ(hexDecode("00Ff10aB"), bytes);
  EXPECT_EQ(hexDecode(""), std::string());
}

TEST(Hex, RefusesMalformedText) {
  // Odd lengths, spaces and other letters are refused, and so are a sign and the 0x prefix, which
  // number parsers such as strtol accept.
  for (const char* text : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "+1"}) {
    EXPECT_EQ(hexDecode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qm
