#pragma once
// The project's one JSON vocabulary: the parsed-value type, a parse that cannot be driven into deep
// recursion by hostile input and never throws, and accessors that test the exact JSON type.
// A value of the wrong type counts as absent: a Boolean is never a number, a number never a text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/date.h"

namespace qm {

using Json = nlohmann::json;
// Objects that keep their keys in insertion order, for the formats we write whose key order is
// fixed. Read them back through `parseJson`; key order never matters to a reader.
using OrderedJson = nlohmann::ordered_json;

// Deeper nesting than this is refused before parsing; no agent file comes close.
inline constexpr std::size_t kJsonMaxDepth = 256;

struct JsonParseResult {
  std::optional<Json> value;  // absent on error
  std::string error;          // why parsing failed; empty on success

  explicit operator bool() const { return value.has_value(); }
};

// Parses one complete JSON text (surrounding white space allowed). Refuses nesting deeper than
// `maxDepth`, invalid UTF-8 and trailing content. Never throws.
JsonParseResult parseJson(std::string_view text, std::size_t maxDepth = kJsonMaxDepth);

// Short form: the value, or absent on any error.
std::optional<Json> parseJsonValue(std::string_view text, std::size_t maxDepth = kJsonMaxDepth);

// Serialises without throwing: invalid UTF-8 in strings is replaced by U+FFFD.
std::string dumpJson(const Json& value, int indent = -1);
std::string dumpJson(const OrderedJson& value, int indent = -1);

// The member `key` of an object, or null when `value` is not an object or has no such member.
const Json* jsonMember(const Json& value, std::string_view key);
const Json* jsonMember(const Json* value, std::string_view key);

// Exact-type reads. Null pointers and values of any other type give absent.
std::optional<bool> jsonBool(const Json* value);
std::optional<std::string> jsonString(const Json* value);
// Any JSON number that is not a Boolean, as a double.
std::optional<double> jsonNumber(const Json* value);
// The project's integral-number rule: a non-Boolean number whose value is integral and fits a
// signed 64-bit integer. 2 and 2.0 are integral, 2.5 is not.
std::optional<std::int64_t> jsonInteger(const Json* value);
const Json* jsonObject(const Json* value);  // the value itself when it is an object
const Json* jsonArray(const Json* value);   // the value itself when it is an array

inline std::optional<bool> jsonBool(const Json& value) { return jsonBool(&value); }
inline std::optional<std::string> jsonString(const Json& value) { return jsonString(&value); }
inline std::optional<double> jsonNumber(const Json& value) { return jsonNumber(&value); }
inline std::optional<std::int64_t> jsonInteger(const Json& value) { return jsonInteger(&value); }

// Member reads of an object: `jsonString(object, "title")` and so on.
inline std::optional<bool> jsonBool(const Json& object, std::string_view key) {
  return jsonBool(jsonMember(object, key));
}
inline std::optional<std::string> jsonString(const Json& object, std::string_view key) {
  return jsonString(jsonMember(object, key));
}
inline std::optional<double> jsonNumber(const Json& object, std::string_view key) {
  return jsonNumber(jsonMember(object, key));
}
inline std::optional<std::int64_t> jsonInteger(const Json& object, std::string_view key) {
  return jsonInteger(jsonMember(object, key));
}
inline const Json* jsonObject(const Json& object, std::string_view key) {
  return jsonObject(jsonMember(object, key));
}
inline const Json* jsonArray(const Json& object, std::string_view key) {
  return jsonArray(jsonMember(object, key));
}

// True when `value` is a non-Boolean number that satisfies the integral rule above.
bool isIntegralNumber(const Json& value);

// A JSON number of seconds since 2001-01-01T00:00:00Z, the date form of the platform's default
// JSON coding. Out-of-range values are clamped like `Date::fromSecondsSinceReferenceDate`.
std::optional<Date> jsonReferenceDate(const Json* value);

// An optional member as the platform's default JSON decoding reads it: missing or null is absent
// (`ok`); present and readable is the value; present with another type is not `ok`, which fails
// the whole record.
template <typename T>
struct JsonOptionalMember {
  bool ok = true;
  std::optional<T> value;
};

// `read` takes a `const Json*` and returns a std::optional of the member's type.
template <typename Read>
auto jsonOptionalMember(const Json& object, std::string_view key, Read read) {
  using T = typename std::invoke_result_t<Read, const Json*>::value_type;
  const Json* member = jsonMember(object, key);
  if (member == nullptr || member->is_null()) return JsonOptionalMember<T>{};
  std::optional<T> value = read(member);
  bool ok = value.has_value();
  return JsonOptionalMember<T>{ok, std::move(value)};
}

}  // namespace qm
