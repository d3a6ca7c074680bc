/*
 * Checks hashing, HMAC, key derivation, authenticated encryption, random bytes and byte
 * comparison, mostly against published test vectors. The functions return raw bytes, so results go
 * through hex or Base64 before they are compared with readable text. Where output is random, as
 * with nonces and sealed boxes, the tests check sizes, differences and round trips instead of
 * fixed values. A sealed box is one string of nonce, ciphertext and tag, and opening or sealing
 * gives no value when the input is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"

namespace qm {
namespace {

TEST(Crypto, Sha1KnownVectors) {
  EXPECT_EQ(hexEncode(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexEncode(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // This message is 56 bytes long. Padding needs one more byte and an eight-byte length, 65 in
  // all, so it spills into a second 64-byte block.
  EXPECT_EQ(hexEncode(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // The WebSocket handshake's accept value for the sample key of RFC 6455.
  EXPECT_EQ(base64Encode(sha1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11")),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Crypto, Sha256KnownVectors) {
  EXPECT_EQ(hexEncode(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexEncode(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The explicit length keeps the zero byte and what follows; a plain literal would end at "a".
  // The next check fails if the hash stops at the zero byte.
  EXPECT_EQ(sha256(std::string("a\0b", 3)).size(), 32u);
  EXPECT_NE(sha256(std::string("a\0b", 3)), sha256("a"));
}

TEST(Crypto, HmacSha256KnownVectors) {
  // RFC 4231 test cases 1, 2 and 6.
  EXPECT_EQ(hexEncode(hmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hexEncode(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key of 131 bytes exceeds the 64-byte block of SHA-256, so HMAC has to hash it before use.
  EXPECT_EQ(hexEncode(hmacSha256(std::string(131, '\xaa'),
                                 "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(hexEncode(hmacSha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// These checks cover the answer only, not the time taken. Differences are placed at the first
// byte, at the last one, in the length and behind a zero byte.
TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("token", "token"));
  EXPECT_TRUE(constantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(constantTimeEqual("token", "tokeN"));
  EXPECT_FALSE(constantTimeEqual("Token", "token"));
  EXPECT_FALSE(constantTimeEqual("token", "token "));
  EXPECT_FALSE(constantTimeEqual("", "x"));
  EXPECT_FALSE(constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(Crypto, RandomBytesHaveTheAskedLength) {
  EXPECT_EQ(randomBytes(0), "");
  EXPECT_EQ(randomBytes(1).size(), 1u);
  EXPECT_EQ(randomBytes(32).size(), 32u);
  // A large request must be filled completely, not returned short.
  EXPECT_EQ(randomBytes(100000).size(), 100000u);
  // Two equal draws of 32 bytes have a chance of 1 in 2^256, so a failure here means the bytes are
  // not random.
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

// value() throws when the text is not valid hex, so a mistyped vector fails the test instead of
// passing as an empty string.
std::string unhex(std::string_view text) { return hexDecode(text).value(); }

// Both ends are included: 0x00 to 0x0c gives 13 bytes. The counter is an int because an unsigned
// char could never exceed 0xff and the loop would not end.
std::string countingBytes(int first, int last) {
  std::string out;
  for (int b = first; b <= last; ++b) out += static_cast<char>(b);
  return out;
}

// The length counts output bytes, while expected holds lower-case hex and so has twice as many
// characters.
struct HkdfCase {
  const char* name;
  std::string inputKey, salt, info;
  std::size_t length;
  const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HkdfCase& c, std::ostream* os) { *os << c.name; }

class HkdfRfc5869 : public testing::TestWithParam<HkdfCase> {};

TEST_P(HkdfRfc5869, DerivesTheRfcOutput) {
  const HkdfCase& c = GetParam();
  // HKDF builds its output from 32-byte blocks and cuts the last one. 42 bytes take one full block
  // and 10 bytes of a second; 82 take two full blocks and 18 bytes of a third.
  EXPECT_EQ(hexEncode(hkdfSha256(c.inputKey, c.salt, c.info, c.length)), c.expected);
}

// The SHA-256 cases of RFC 5869, appendix A.
INSTANTIATE_TEST_SUITE_P(
    Crypto, HkdfRfc5869,
    testing::Values(
        HkdfCase{"basic", std::string(22, '\x0b'), countingBytes(0x00, 0x0c),
                 countingBytes(0xf0, 0xf9), 42,
                 "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b8871858"
                 "65"},
        HkdfCase{"long", countingBytes(0x00, 0x4f), countingBytes(0x60, 0xaf),
                 countingBytes(0xb0, 0xff), 82,
                 "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac78272"
                 "71cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f"
                 "1d87"},
        HkdfCase{"emptySaltAndInfo", std::string(22, '\x0b'), "", "", 42,
                 "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a"
                 "96c8"}),
    [](const testing::TestParamInfo<HkdfCase>& info) { return std::string(info.param.name); });

TEST(Crypto, HkdfEmptySaltEqualsThirtyTwoZeroBytes) {
  std::string key = randomBytes(32);
  // HMAC pads a short key with zero bytes up to its block, so an empty salt and 32 zero bytes are
  // the same key. The check after it shows that the salt does count.
  EXPECT_EQ(hkdfSha256(key, "", "label", 32), hkdfSha256(key, std::string(32, '\0'), "label", 32));
  EXPECT_NE(hkdfSha256(key, "", "label", 32), hkdfSha256(key, "x", "label", 32));
  EXPECT_EQ(hkdfSha256("", "", "", 32).size(), 32u);
}

// Test case 16 of the published GCM test vectors: AES-256, 96-bit nonce, additional data.
struct GcmVector {
  std::string key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::string nonce = unhex("cafebabefacedbaddecaf888");
  // The 60 bytes are not a multiple of the 16-byte AES block, so the last block is a partial one.
  std::string plaintext = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b39");
  std::string additionalData = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  std::string ciphertext = unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
      "56828838c5f61e6393ba7a0abcc9f662");
  std::string tag = unhex("76fc6ece0f4e1768cddf8853bb2d551b");
  // The order must match what aes256GcmOpen() takes apart: 12 bytes of nonce, 60 of ciphertext and
  // 16 of tag, 88 in all.
  std::string box() const { return nonce + ciphertext + tag; }
};

TEST(Crypto, AesGcmOpensThePublishedVector) {
  GcmVector v;
  EXPECT_EQ(aes256GcmOpen(v.key, v.box(), v.additionalData), v.plaintext);
  // Test case 13: empty plaintext and no additional data under the zero key and nonce.
  EXPECT_EQ(aes256GcmOpen(std::string(32, '\0'),
                          std::string(12, '\0') + unhex("530f8afbc74536b9a963b4f1c4cb738b"), ""),
            "");
}

TEST(Crypto, AesGcmRefusesEveryChange) {
  GcmVector v;
  std::string box = v.box();
  // Additional data is not part of the box but is authenticated with it, so leaving out its first
  // byte or all of it has to fail.
  EXPECT_EQ(aes256GcmOpen(v.key, box, v.additionalData.substr(1)), std::nullopt);
  EXPECT_EQ(aes256GcmOpen(v.key, box, ""), std::nullopt);
  std::string otherKey = v.key;
  otherKey[31] ^= 1;
  EXPECT_EQ(aes256GcmOpen(otherKey, box, v.additionalData), std::nullopt);
  // One flipped bit in each part of the box: offset 0 is in the nonce, 12 is the first ciphertext
  // byte, and the last byte belongs to the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, box.size() - 1}) {
    std::string flipped = box;
    flipped[at] ^= 0x01;
    EXPECT_EQ(aes256GcmOpen(v.key, flipped, v.additionalData), std::nullopt) << at;
  }
  // 27 bytes is one short of the smallest possible box, a 12-byte nonce and a 16-byte tag around
  // no ciphertext.
  EXPECT_EQ(aes256GcmOpen(v.key, box.substr(0, 27), v.additionalData), std::nullopt);
  EXPECT_EQ(aes256GcmOpen(v.key.substr(1), box, v.additionalData), std::nullopt);
}

TEST(Crypto, AesGcmSealsWithAFreshNonce) {
  std::string key = randomBytes(32);
  std::optional<std::string> first = aes256GcmSeal(key, "overview", "context");
  std::optional<std::string> second = aes256GcmSeal(key, "overview", "context");
  ASSERT_TRUE(first && second);
  // The 8 is the length of "overview"; GCM ciphertext is as long as its plaintext.
  EXPECT_EQ(first->size(), kAesGcmNonceSize + 8 + kAesGcmTagSize);
  // Key, text and context are equal, so only the nonce can make the boxes differ. Reusing a nonce
  // under one key breaks GCM, which is why each seal needs a new one.
  EXPECT_NE(first->substr(0, kAesGcmNonceSize), second->substr(0, kAesGcmNonceSize));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(aes256GcmOpen(key, *first, "context"), "overview");
  EXPECT_EQ(aes256GcmOpen(key, *second, "context"), "overview");
  std::optional<std::string> empty = aes256GcmSeal(key, "", "");
  // An empty plaintext is valid and gives a box of nonce and tag only. Opening it yields an empty
  // string, which is not the same as no value.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), kAesGcmNonceSize + kAesGcmTagSize);
  EXPECT_EQ(aes256GcmOpen(key, *empty, ""), "");
  // 16 bytes would be a valid AES-128 key, but this function takes 32-byte keys only.
  EXPECT_EQ(aes256GcmSeal(key.substr(0, 16), "x", ""), std::nullopt);
}

}  // namespace
}  // namespace qm
