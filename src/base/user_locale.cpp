/*
 * Reads the locale from the environment and has ICU bring it into its canonical form. Each failure
 * on the way ends in the same POSIX id, so callers get a non-empty id without an error to handle.
 */
#include "base/user_locale.h"

#include <unicode/uloc.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace qm {

namespace {

constexpr std::string_view kPosixLocaleID = "en_US_POSIX";

}  // namespace

std::string localeIDFromPosixName(std::string_view name) {
  // "language_TERRITORY.codeset@modifier": the codeset says nothing ICU needs, and the modifiers
  // in use ("@euro", "@latin") are not ICU keywords.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::string(kPosixLocaleID);
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const std::string text(name);
  int32_t length = uloc_canonicalize(text.c_str(), buffer.data(), buffer.size(), &status);
  // ICU's "not terminated" status is a warning that U_FAILURE does not catch, so it is tested by
  // itself.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) {
    return std::string(kPosixLocaleID);
  }
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string userLocaleID() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable set decides, even when it falls back: LC_ALL=C hides LANG=de_DE.UTF-8.
    if (value && *value) return localeIDFromPosixName(value);
  }
  return std::string(kPosixLocaleID);
}

}  // namespace qm
