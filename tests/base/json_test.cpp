/*
 * Exercises the JSON layer from text to typed values and back. Input goes through parseJson or
 * parseJsonValue, the result is checked for success before it is dereferenced, and accessors then
 * read a value or its members as optionals or pointers that are empty on a type mismatch. Refused
 * input has to come back as a false result with an error text. An OrderedJson is also dumped, and
 * the dump is parsed again to show that both directions agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace qm {
namespace {

TEST(Json, BooleanIsNeverANumber) {
  // nlohmann's own get<int>() accepts a boolean and gives 1, so a plain conversion would not be
  // enough to keep true out of the numbers.
  Json value = true;
  EXPECT_FALSE(jsonNumber(value));
  EXPECT_FALSE(jsonInteger(value));
  EXPECT_EQ(jsonBool(value), true);
  EXPECT_FALSE(jsonString(value));
}

TEST(Json, IntegralRule) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> integral;
  };
  // The value decides, not the spelling: 2.0 counts as 2. It must also fit 64 signed bits, so
  // 9223372036854775807 passes, one more fails, and -9223372036854775808.0 passes because a double
  // holds that power of two exactly.
  const Case cases[] = {
      {"2", 2},
      {"2.0", 2},
      {"-7", -7},
      {"2.5", std::nullopt},
      {"true", std::nullopt},
      {"\"2\"", std::nullopt},
      {"null", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"1e300", std::nullopt},
      {"-9223372036854775808.0", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto parsed = parseJsonValue(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(jsonInteger(*parsed), c.integral) << c.text;
    EXPECT_EQ(isIntegralNumber(*parsed), c.integral.has_value()) << c.text;
  }
}

TEST(Json, DeepNestingIsAnErrorNotACrash) {
  // The brackets balance, so the text is well-formed and only its depth of 100000 can be the
  // reason for refusal.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto result = parseJson(deep);
  EXPECT_FALSE(result);
  EXPECT_FALSE(result.error.empty());

  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1";
  objects += std::string(100000, '}');
  EXPECT_FALSE(parseJson(objects));
}

TEST(Json, BracketsInsideStringsDoNotCountAsNesting) {
  // The escaped quote does not end the string, so the bracket after it is still text. A depth
  // count that missed the escape would go wrong here.
  std::string text = "{\"a\":\"" + std::string(1000, '[') + "\\\"]\"}";
  auto result = parseJson(text);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(jsonString(*result.value, "a"), std::string(1000, '[') + "\"]");
}

TEST(Json, ErrorsAreReturnedNotThrown) {
  // In order: empty input, an unclosed object, a trailing comma, text after a complete value, and
  // a byte that is not UTF-8.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\""}) {
    auto result = parseJson(bad);
    EXPECT_FALSE(result) << bad;
    EXPECT_FALSE(result.error.empty()) << bad;
  }
}

// nlohmann's lexer reads a NUL byte as the end of input; whatever follows must not be ignored.
TEST(Json, NulBytesAreRefusedWherever) {
  using namespace std::string_literals;
  // The s suffix keeps the full length; as a plain C string the first case would arrive as "{}"
  // and parse. The blank before the 2 stops \0 from swallowing it as an octal digit.
  for (const std::string& bad : {"{}\0junk"s, "{}\0"s, "\0{}"s, "{\"a\":\"x\0y\"}"s, "[1,\0 2]"s}) {
    auto result = parseJson(bad);
    EXPECT_FALSE(result) << bad.size();
    EXPECT_FALSE(result.error.empty());
  }
  // An escaped NUL inside a string is valid JSON and stays accepted.
  auto escaped = parseJson(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(escaped) << escaped.error;
  EXPECT_EQ(jsonString(*escaped.value, "a"), "x\0y"s);
}

TEST(Json, MemberAccessorsTestTheExactType) {
  auto value = parseJsonValue(R"({"n":3,"s":"3","b":false,"o":{},"a":[]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(jsonNumber(*value, "n"), 3.0);
  EXPECT_FALSE(jsonNumber(*value, "s"));
  EXPECT_FALSE(jsonString(*value, "n"));
  // An empty optional does not equal false, so this tells a stored false from a refused member.
  EXPECT_EQ(jsonBool(*value, "b"), false);
  EXPECT_NE(jsonObject(*value, "o"), nullptr);
  EXPECT_EQ(jsonObject(*value, "a"), nullptr);
  EXPECT_NE(jsonArray(*value, "a"), nullptr);
  EXPECT_EQ(jsonMember(*value, "missing"), nullptr);
  // Looking up a key in something that is not an object gives null, just like a missing key.
  EXPECT_EQ(jsonMember(Json::array(), "n"), nullptr);
}

TEST(JsonNumberTest, AcceptsNumbersOnly) {
  auto parsed = parseJsonValue(
      R"({"int": 3, "float": 2.5, "negative": -7, "big": 18446744073709551615,
          "true": true, "false": false, "text": "3", "null": null, "array": [3], "object": {}})");
  ASSERT_TRUE(parsed);
  const Json& j = *parsed;
  EXPECT_EQ(jsonNumber(jsonMember(j, "int")), 3.0);
  EXPECT_EQ(jsonNumber(jsonMember(j, "float")), 2.5);
  EXPECT_EQ(jsonNumber(jsonMember(j, "negative")), -7.0);
  // This exceeds the signed 64-bit range but is still a number; as doubles both sides round to 2
  // to the power of 64.
  EXPECT_EQ(jsonNumber(jsonMember(j, "big")), 18446744073709551615.0);
  for (const char* key : {"true", "false", "text", "null", "array", "object", "missing"}) {
    EXPECT_EQ(jsonNumber(jsonMember(j, key)), std::nullopt) << key;
  }
  EXPECT_EQ(jsonNumber(nullptr), std::nullopt);
}

TEST(OrderedJsonTest, KeepsInsertionOrderAndNeverThrows) {
  OrderedJson value;
  value["zeta"] = 1;
  value["alpha"] = OrderedJson::array({"b", "a"});
  value["mid"] = OrderedJson{{"y", true}, {"x", nullptr}};
  // The default nlohmann object would sort the keys as alpha, mid, zeta.
  EXPECT_EQ(dumpJson(value), R"({"zeta":1,"alpha":["b","a"],"mid":{"y":true,"x":null}})");

  // Invalid UTF-8 is replaced, never thrown.
  OrderedJson bad = {{"text", std::string("a\xFF" "b")}};
  EXPECT_EQ(dumpJson(bad), "{\"text\":\"a\xEF\xBF\xBD" "b\"}");

  // What is written reads back through the one parser.
  auto parsed = parseJsonValue(dumpJson(value, 2));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(jsonInteger(*parsed, "zeta"), 1);
}

TEST(Json, OptionalMemberTellsAbsentFromWrongType) {
  auto parsed = parseJsonValue(R"({"n": 4, "null": null, "text": "4", "date": 0})");
  ASSERT_TRUE(parsed);
  // jsonInteger is called with different argument lists, so the lambda settles which form is
  // passed on.
  auto integer = [](const Json* value) { return jsonInteger(value); };
  struct Case {
    const char* key;
    bool ok;
    std::optional<std::int64_t> value;
  };
  // Null and a missing key are both fine and carry no value; only a present value of the wrong
  // type clears ok.
  for (const Case& c : {Case{"n", true, 4}, Case{"null", true, std::nullopt},
                        Case{"missing", true, std::nullopt}, Case{"text", false, std::nullopt}}) {
    JsonOptionalMember<std::int64_t> member = jsonOptionalMember(*parsed, c.key, integer);
    EXPECT_EQ(member.ok, c.ok) << c.key;
    EXPECT_EQ(member.value, c.value) << c.key;
  }
  auto date = jsonOptionalMember(*parsed, "date", jsonReferenceDate);
  ASSERT_TRUE(date.ok && date.value);
  EXPECT_EQ(formatISO8601(*date.value), "2001-01-01T00:00:00Z");
  EXPECT_FALSE(jsonOptionalMember(*parsed, "text", jsonReferenceDate).ok);
}

}  // namespace
}  // namespace qm
