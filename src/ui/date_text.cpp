#include "ui/date_text.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace qm {

std::string monthDayTimeText(Date date, std::string_view localeID, std::string_view timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = localeID.empty() ? icu::Locale::getDefault()
                                        : icu::Locale(std::string(localeID).c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // "j" is the locale's preferred hour cycle, with its abbreviated day period where it has one.
  icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMMdjmm"), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  if (!timeZoneID.empty()) {
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
  }
  icu::UnicodeString text;
  format.format(static_cast<UDate>(date.millisecondsSince1970()), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace qm
