#include "ui/controls/locale_numbers.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <optional>
#include <string>

#include "base/user_locale.h"

namespace qm {

namespace {

// Making a formatter costs far more than formatting with it, and the chart formats a label per
// week: each thread keeps the last one of each kind, for the locale it was made for.
struct CachedFormatter {
  std::string localeID;
  std::optional<icu::number::LocalizedNumberFormatter> formatter;
};

template <typename Make>
const icu::number::LocalizedNumberFormatter& cached(CachedFormatter& cache, Make make) {
  std::string localeID = userLocaleID();
  if (!cache.formatter || cache.localeID != localeID) {
    cache.formatter = make(icu::number::NumberFormatter::withLocale(icu::Locale(localeID.c_str())));
    cache.localeID = std::move(localeID);
  }
  return *cache.formatter;
}

QString format(const icu::number::LocalizedNumberFormatter& formatter, std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
  if (U_FAILURE(status)) return {};
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString wholePercentText(std::int64_t percent) {
  // The percent unit takes the number as it is: 42 is "42%", not 4,200 %.
  thread_local CachedFormatter cache;
  QString text = format(cached(cache,
                               [](icu::number::LocalizedNumberFormatter formatter) {
                                 return formatter.unit(icu::MeasureUnit::getPercent())
                                     .precision(icu::number::Precision::integer());
                               }),
                        percent);
  return text.isEmpty() ? QString::number(percent) + u'%' : text;
}

QString signedIntegerText(std::int64_t value) {
  thread_local CachedFormatter cache;
  QString text = format(
      cached(cache,
             [](icu::number::LocalizedNumberFormatter formatter) {
               return formatter.sign(UNUM_SIGN_ALWAYS).precision(icu::number::Precision::integer());
             }),
      value);
  if (!text.isEmpty()) return text;
  return value < 0 ? QString::number(value) : u'+' + QString::number(value);
}

QString integerText(std::int64_t value) {
  thread_local CachedFormatter cache;
  QString text = format(cached(cache,
                               [](icu::number::LocalizedNumberFormatter formatter) {
                                 return formatter.precision(icu::number::Precision::integer());
                               }),
                        value);
  return text.isEmpty() ? QString::number(value) : text;
}

}  // namespace qm
