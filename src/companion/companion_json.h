#pragma once
// Readers and writers shared by the companion records' JSON forms (see companion_protocol.h):
// UUIDs as text, enumerations by raw text, optionals left out when absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/uuid.h"

namespace qm::companion_json {

inline std::optional<Uuid> readUuid(const Json* value) {
  std::optional<std::string> text = jsonString(value);
  return text ? Uuid::parse(*text) : std::nullopt;
}

inline std::optional<std::string> readString(const Json* value) { return jsonString(value); }

inline std::optional<std::int64_t> readInteger(const Json* value) { return jsonInteger(value); }

// A reader of one enumeration's raw text, for jsonOptionalMember.
template <typename FromString>
auto enumReader(FromString fromString) {
  return [fromString](const Json* value) -> decltype(fromString(std::string_view())) {
    std::optional<std::string> text = jsonString(value);
    if (!text) return std::nullopt;
    return fromString(*text);
  };
}

template <typename T, typename Write>
void setIfPresent(Json& object, const char* key, const std::optional<T>& value, Write write) {
  if (value) object[key] = write(*value);
}

}  // namespace qm::companion_json
