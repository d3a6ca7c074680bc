#include "base/json.h"

#include <cmath>
#include <limits>

namespace qm {

namespace {

// Measures bracket nesting outside strings, so that the parser never sees a text deeper than the
// limit. Linear, no recursion.
bool depthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

JsonParseResult parseJson(std::string_view text, std::size_t maxDepth) {
  JsonParseResult result;
  // A raw NUL is never valid JSON (not white space, and control characters in strings must be
  // escaped), but nlohmann's lexer takes it for the end of input and would accept
  // "{}\0<anything>".
  if (text.find('\0') != std::string_view::npos) {
    result.error = "JSON text holds a NUL byte";
    return result;
  }
  if (!depthWithin(text, maxDepth)) {
    result.error = "JSON nesting deeper than " + std::to_string(maxDepth) + " levels";
    return result;
  }
  try {
    result.value = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    result.error = e.what();
  }
  return result;
}

std::optional<Json> parseJsonValue(std::string_view text, std::size_t maxDepth) {
  return parseJson(text, maxDepth).value;
}

std::string dumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dumpJson(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

const Json* jsonMember(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* jsonMember(const Json* value, std::string_view key) {
  return value == nullptr ? nullptr : jsonMember(*value, key);
}

std::optional<bool> jsonBool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> jsonString(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<double> jsonNumber(const Json* value) {
  // nlohmann keeps Booleans apart from numbers, so is_number() is already exact.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::int64_t> jsonInteger(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  double d = value->get<double>();
  // 2^63 is exactly representable; every double below it and at or above -2^63 converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

const Json* jsonObject(const Json* value) {
  return value != nullptr && value->is_object() ? value : nullptr;
}

const Json* jsonArray(const Json* value) {
  return value != nullptr && value->is_array() ? value : nullptr;
}

std::optional<Date> jsonReferenceDate(const Json* value) {
  std::optional<double> seconds = jsonNumber(value);
  if (!seconds) return std::nullopt;
  return Date::fromSecondsSinceReferenceDate(*seconds);
}

bool isIntegralNumber(const Json& value) { return jsonInteger(&value).has_value(); }

}  // namespace qm
