#include "ui/date_text.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "base/user_locale.h"

namespace qm {

std::string skeletonDateText(Date date, std::u16string_view skeleton, std::string_view localeID,
                             std::string_view timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(localeID.empty() ? userLocaleID().c_str() : std::string(localeID).c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // "j" is the locale's preferred hour cycle, with its abbreviated day period where it has one.
  icu::UnicodeString pattern = generator->getBestPattern(
      icu::UnicodeString(skeleton.data(), static_cast<int32_t>(skeleton.size())), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // The zone is looked up on every call, like the user's calendar does, so that it follows TZ.
  std::unique_ptr<icu::TimeZone> zone(
      timeZoneID.empty() ? icu::TimeZone::detectHostTimeZone()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                               icu::StringPiece(timeZoneID.data(),
                                                static_cast<int32_t>(timeZoneID.size())))));
  if (!zone || *zone == icu::TimeZone::getUnknown()) {
    zone.reset(icu::TimeZone::createTimeZone("UTC"));
  }
  format.adoptTimeZone(zone.release());
  icu::UnicodeString text;
  format.format(static_cast<UDate>(date.millisecondsSince1970()), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string monthDayTimeText(Date date, std::string_view localeID, std::string_view timeZoneID) {
  return skeletonDateText(date, u"MMMdjmm", localeID, timeZoneID);
}

}  // namespace qm
