/*
 * Turns instants into localised text through ICU, for a single date or a range. Each call resolves
 * the locale, reuses or rebuilds the calling thread's cached formatter, gives it the requested
 * zone, then formats to UTF-8. A formatter is cached only after it was built without error, so a
 * failure yields an empty string and the next call tries again. The date and the range functions
 * keep separate caches.
 */
#include "ui/controls/date_text.h"

#include <unicode/dtintrv.h>
#include <unicode/dtitvfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "base/user_locale.h"

namespace qm {

namespace {

// The zone is looked up on every call, like the user's calendar does, so that it follows TZ.
std::unique_ptr<icu::TimeZone> timeZone(std::string_view timeZoneID) {
  // ICU hands back a new zone object that the caller owns, hence the smart pointer.
  std::unique_ptr<icu::TimeZone> zone(
      timeZoneID.empty() ? icu::TimeZone::detectHostTimeZone()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                               icu::StringPiece(timeZoneID.data(),
                                                static_cast<int32_t>(timeZoneID.size())))));
  // ICU answers an ID it does not recognise with its "unknown" zone rather than an error; that
  // case, like an undetectable host zone, becomes UTC.
  if (!zone || *zone == icu::TimeZone::getUnknown()) {
    zone.reset(icu::TimeZone::createTimeZone("UTC"));
  }
  return zone;
}

// Resolved before the cache is consulted, so a changed user locale misses the cache and rebuilds
// the formatter.
std::string resolvedLocaleID(std::string_view localeID) {
  return localeID.empty() ? userLocaleID() : std::string(localeID);
}

// Building a formatter costs far more than formatting: each thread keeps its last formatter of
// each kind for the locale and skeleton it was made for. The zone is set on every call.
template <typename Format>
struct CachedFormat {
  std::string localeID;
  std::u16string skeleton;
  std::unique_ptr<Format> format;

  // The test for a format comes first: a fresh cache has empty keys, which could equal an empty
  // skeleton while there is nothing to format with.
  bool matches(const std::string& locale, std::u16string_view fields) const {
    return format && localeID == locale && skeleton == fields;
  }
  // Copies the skeleton because the view's text may not outlive the call, while the key must last
  // until the next one.
  void keep(std::string locale, std::u16string_view fields, std::unique_ptr<Format> made) {
    localeID = std::move(locale);
    skeleton = std::u16string(fields);
    format = std::move(made);
  }
};

icu::UnicodeString skeletonText(std::u16string_view skeleton) {
  return icu::UnicodeString(skeleton.data(), static_cast<int32_t>(skeleton.size()));
}

}  // namespace

// A skeleton names the wanted fields, not their order: the generator turns "MMMd" into a pattern
// such as "MMM d" for US English or "d. MMM" for German.
std::string skeletonDateText(Date date, std::u16string_view skeleton, std::string_view localeID,
                             std::string_view timeZoneID) {
  thread_local CachedFormat<icu::SimpleDateFormat> cache;
  std::string locale = resolvedLocaleID(localeID);
  if (!cache.matches(locale, skeleton)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale place(locale.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(place, status));
    // Checked before the generator is used, as it may be null after a failure.
    if (U_FAILURE(status)) return {};
    // "j" is the locale's preferred hour cycle, with its abbreviated day period where it has one.
    icu::UnicodeString pattern = generator->getBestPattern(skeletonText(skeleton), status);
    if (U_FAILURE(status)) return {};
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, place, status);
    if (U_FAILURE(status)) return {};
    cache.keep(std::move(locale), skeleton, std::move(format));
  }
  // The formatter takes ownership of the zone and deletes it, so the pointer is released. This
  // happens on a cache hit too, since the zone is not part of the cache key.
  cache.format->adoptTimeZone(timeZone(timeZoneID).release());
  icu::UnicodeString text;
  cache.format->format(static_cast<UDate>(date.millisecondsSince1970()), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string skeletonDateIntervalText(Date from, Date to, std::u16string_view skeleton,
                                     std::string_view localeID, std::string_view timeZoneID) {
  thread_local CachedFormat<icu::DateIntervalFormat> cache;
  std::string locale = resolvedLocaleID(localeID);
  if (!cache.matches(locale, skeleton)) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateIntervalFormat> format(icu::DateIntervalFormat::createInstance(
        skeletonText(skeleton), icu::Locale(locale.c_str()), status));
    if (U_FAILURE(status) || !format) return {};
    cache.keep(std::move(locale), skeleton, std::move(format));
  }
  // Must precede formatting: the zone decides which calendar day each end falls on, and the cached
  // formatter still has the previous call's zone.
  cache.format->adoptTimeZone(timeZone(timeZoneID).release());
  icu::DateInterval interval(static_cast<UDate>(from.millisecondsSince1970()),
                             static_cast<UDate>(to.millisecondsSince1970()));
  icu::UnicodeString text;
  // Required by the ICU call; the field position it reports is not read.
  icu::FieldPosition position;
  UErrorCode status = U_ZERO_ERROR;
  cache.format->format(&interval, text, position, status);
  if (U_FAILURE(status)) return {};
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string monthDayTimeText(Date date, std::string_view localeID, std::string_view timeZoneID) {
  return skeletonDateText(date, u"MMMdjmm", localeID, timeZoneID);
}

}  // namespace qm
