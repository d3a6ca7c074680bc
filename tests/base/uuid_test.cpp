#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/uuid.h"

namespace qm {
namespace {

TEST(Uuid, ParsesEitherCaseToTheSameValue) {
  auto lower = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  auto upper = Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  auto mixed = Uuid::parse("6Ba7b810-9dAD-11d1-80B4-00c04Fd430c8");
  ASSERT_TRUE(lower && upper && mixed);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(*lower, *mixed);
  EXPECT_EQ(lower->text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(upper->lowerText(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(lower->bytes()[0], 0x6B);
  EXPECT_EQ(lower->bytes()[15], 0xC8);
  EXPECT_NE(*lower, *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c9"));
}

TEST(Uuid, RefusesAnythingButTheCanonicalForm) {
  const char* cases[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c",    // 35 characters
      "6ba7b810-9dad-11d1-80b4-00c04fd430c88",  // 37 characters
      "6ba7b8109-dad-11d1-80b4-00c04fd430c8",   // hyphen one place late
      "6ba7b810-9dad-11d180-b4-00c04fd430c8",
      "6ba7b810-9dad-11d1-80b400c04fd430c8-",
      "6ba7b8109dad11d180b400c04fd430c8",       // no hyphens
      "6ba7b810-9dad-11d1-80b4-00c04fd430cg",   // not hexadecimal
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c}",
      " 6ba7b810-9dad-11d1-80b4-00c04fd430c",
      "6ba7b810_9dad_11d1_80b4_00c04fd430c8",
      "",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
    EXPECT_FALSE(isUuidText(text)) << text;
  }
}

TEST(Uuid, RandomValuesAreVersion4) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid uuid = Uuid::random();
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);  // RFC 4122 variant
    std::string text = uuid.text();
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), uuid);
    EXPECT_EQ(Uuid::parse(uuid.lowerText()), uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace qm
