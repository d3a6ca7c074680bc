/*
 * Turns the texts of a registry entry into values that can be checked against a running process.
 * The functions share no state and answer malformed input with an absent, unknown or false result.
 * The start check takes the longest path: claudeProcessStartMatches compares a digits-only text as
 * ticks and hands other text to parseClaudeProcessStart, first as UTC and then as local time. That
 * parser walks the text once, with small readers that advance a common position.
 */
#include "observers/claude/claude_registry_entry.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

#include "base/text.h"

namespace qm {

std::optional<pid_t> claudeRegistryPid(std::string_view baseName) {
  // Leading zeros and a plus sign pass, so "+0042" gives 42. An empty name or a lone sign is
  // refused; a negative number is read in full and then refused.
  std::size_t pos = 0;
  bool negative = false;
  if (pos < baseName.size() && (baseName[pos] == '+' || baseName[pos] == '-')) {
    negative = baseName[pos] == '-';
    ++pos;
  }
  if (pos == baseName.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; pos < baseName.size(); ++pos) {
    char c = baseName[pos];
    if (c < '0' || c > '9') return std::nullopt;
    // The check below kept value at 2147483648 or less, so ten times it plus a digit stays far
    // inside int64.
    value = value * 10 + (c - '0');
    // One past the largest magnitude is enough to tell an overflow; stop before int64 does.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return std::nullopt;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

SessionStatus claudeRegistryStatus(std::string_view status,
                                   std::optional<std::string_view> waitingFor) {
  if (status == "busy" || status == "shell") return SessionStatus::working;
  if (status == "idle") return SessionStatus::idle;
  // A "waiting" entry with no reason, or with another reason, falls through to unknown.
  if (status == "waiting" && waitingFor &&
      (*waitingFor == "permission prompt" || *waitingFor == "input needed")) {
    return SessionStatus::needsAttention;
  }
  return SessionStatus::unknown;
}

ClaudeEntrypoint claudeEntrypoint(const std::optional<std::string>& entrypoint) {
  // An absent optional equals neither text, so it ends with both target and origin absent.
  if (entrypoint == "claude-desktop") return {SessionOpenTarget::desktop, SessionOrigin::desktop};
  if (entrypoint == "cli") return {SessionOpenTarget::terminal, SessionOrigin::cli};
  return {};
}

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Index of the three-letter English name in `names` (case-insensitive), or -1.
template <std::size_t N>
int nameIndex(std::string_view word, const std::array<std::string_view, N>& names) {
  if (word.size() != 3) return -1;
  for (std::size_t i = 0; i < N; ++i) {
    bool same = true;
    for (std::size_t k = 0; k < 3; ++k)
      same = same && asciiLower(word[k]) == asciiLower(names[i][k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// A run of 1 … maxDigits decimal digits.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t minDigits,
                std::size_t maxDigits, int& out) {
  std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos - start < minDigits) return false;
  // One more digit means the number is too long: "123" with a limit of two fails instead of giving
  // 12 and leaving the 3 behind.
  if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') return false;
  out = value;
  return true;
}

bool skipSpaces(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos > start;
}

std::string_view readWord(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  while (pos < text.size() &&
         ((text[pos] >= 'A' && text[pos] <= 'Z') || (text[pos] >= 'a' && text[pos] <= 'z'))) {
    ++pos;
  }
  return text.substr(start, pos - start);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 … 12).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last and January and February in the
  // year before. For 1970-01-01 this gives year 1969, era 4, yearOfEra 369, dayOfYear 306 and
  // dayOfEra 135080; 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::optional<Date> parseClaudeProcessStart(std::string_view original, bool inUtc) {
  // Unicode white space and line breaks around the text (a no-break space, U+2028) do not count.
  const std::string trimmed = trimmedWhitespace(original);
  const std::string_view text = trimmed;

  std::size_t pos = 0;
  // The weekday must be a known name but is not compared with the date, so a wrong weekday still
  // parses.
  if (nameIndex(readWord(text, pos), kWeekdays) < 0 || !skipSpaces(text, pos)) return std::nullopt;
  int month = nameIndex(readWord(text, pos), kMonths);
  if (month < 0 || !skipSpaces(text, pos)) return std::nullopt;
  int day, hour, minute, second, year;
  // The order matters: the bounds test stands before text[pos++], and the last comparison refuses
  // anything after the year.
  if (!readNumber(text, pos, 1, 2, day) || !skipSpaces(text, pos) ||
      !readNumber(text, pos, 1, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
      !readNumber(text, pos, 2, 2, minute) || pos >= text.size() || text[pos++] != ':' ||
      !readNumber(text, pos, 2, 2, second) || !skipSpaces(text, pos) ||
      !readNumber(text, pos, 4, 4, year) || pos != text.size()) {
    return std::nullopt;
  }

  // February has 29 days here; the leap rule below takes the day back in common years, so 29
  // February passes for 2000 and fails for 1900.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > kDaysInMonth[month] || (month == 1 && day == 29 && !leap) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }

  if (inUtc) {
    std::int64_t seconds =
        daysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Date::fromSecondsSince1970(static_cast<double>(seconds));
  }
  std::tm civil{};
  civil.tm_year = year - 1900;
  civil.tm_mon = month;
  civil.tm_mday = day;
  civil.tm_hour = hour;
  civil.tm_min = minute;
  civil.tm_sec = second;
  civil.tm_isdst = -1;  // let the zone rules decide whether summer time applies
  std::time_t seconds = std::mktime(&civil);
  // mktime reports a time it cannot represent as -1.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return Date::fromSecondsSince1970(static_cast<double>(seconds));
}

bool claudeProcessStartMatches(std::string_view original, const ProcessStartTime& processStart) {
  const std::string trimmed = trimmedWhitespace(original);
  const std::string_view text = trimmed;
  // A digits-only text is settled here and never tried as a date. A count too large for 64 bits
  // makes from_chars report an error, which is no match.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t ticks = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
    return error == std::errc() && end == text.data() + text.size() &&
           ticks == processStart.ticksSinceBoot;
  }
  const double start = static_cast<double>(processStart.seconds);
  for (bool inUtc : {true, false}) {
    auto recorded = parseClaudeProcessStart(text, inUtc);
    // Parsed times are whole seconds, so against a start of 1000 a recorded 1000 matches, while
    // 1001 differs by exactly 1.0 and does not.
    if (recorded && std::fabs(recorded->secondsSince1970() - start) < 1.0) return true;
  }
  return false;
}

bool isObservedClaudeKind(std::string_view kind) { return kind == "interactive" || kind == "bg"; }

}  // namespace qm
