#include "history/response_history_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

namespace qm {

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr std::int64_t kWeeksListedEachSide = 4;

double longestAcceptedDuration(ResponseMetric metric) {
  return metric == ResponseMetric::questions ? 3600 : 7200;
}

// The metric-and-id keys claimed so far, as an open-addressing table of positions in the lists:
// one flat allocation of 8 bytes a slot instead of a node per interval, since a report holds
// every wait ever measured.
class ClaimedKeys {
 public:
  using PrefixedIntervals = ResponseHistoryReport::PrefixedIntervals;

  ClaimedKeys(std::span<const PrefixedIntervals> lists, std::size_t total) : lists_(lists) {
    std::size_t capacity = 16;
    while (capacity < total * 2) capacity *= 2;
    slots_.resize(capacity);
    std::uint32_t first = 0;
    for (const auto& list : lists) {
      firstPositions_.push_back(first);
      first += static_cast<std::uint32_t>(list.intervals.size());
    }
  }

  // Claims the key of interval `index` of list `list`; false when it was already claimed.
  bool claim(std::size_t list, std::size_t index) {
    const ResponseInterval& interval = lists_[list].intervals[index];
    const std::string_view prefix = lists_[list].idPrefix;
    std::uint64_t hash = std::hash<std::string_view>()(interval.id);
    hash ^=
        std::hash<std::string_view>()(prefix) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    hash = (hash ^ static_cast<std::uint64_t>(interval.metric)) * 0x9e3779b97f4a7c15ULL;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.position == 0) {
        slot = Slot{tag, firstPositions_[list] + static_cast<std::uint32_t>(index) + 1};
        return true;
      }
      if (slot.tag != tag) continue;
      const auto [otherList, otherIndex] = locate(slot.position - 1);
      const ResponseInterval& other = lists_[otherList].intervals[otherIndex];
      if (other.metric == interval.metric && other.id == interval.id &&
          lists_[otherList].idPrefix == prefix) {
        return false;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;  // 1 + position in the lists read one after the other; 0 free
  };

  std::pair<std::size_t, std::size_t> locate(std::uint32_t position) const {
    std::size_t list = firstPositions_.size() - 1;
    while (firstPositions_[list] > position) --list;
    return {list, position - firstPositions_[list]};
  }

  std::span<const PrefixedIntervals> lists_;
  std::vector<std::uint32_t> firstPositions_;
  std::vector<Slot> slots_;
};

// The anchor week and the day numbers that place a time in a week relative to it.
struct Anchor {
  Date comparison;  // cmp
  Date weekStart;   // W0
  std::int64_t weekStartDay = 0;
  bool split = false;  // the comparison date falls inside the anchor week

  // Calendar days from the anchor week's start to the day numbered `day` (0 if the calendar
  // cannot tell), in whole weeks, rounded toward minus infinity.
  std::int64_t weeksFromAnchor(std::optional<std::int64_t> day) const {
    const std::int64_t count = day ? *day - weekStartDay : 0;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(count) / 7));
  }

  // The week offset of a wait that starts at `start`, on the day numbered `startDay`.
  std::int64_t offsetOf(Date start, std::int64_t startDay) const {
    const std::int64_t k = weeksFromAnchor(startDay);
    if (start >= comparison) return k + 1;
    return split ? k - 1 : k;
  }
};

Anchor anchorFor(Date comparison, CalendarDayCache& days) {
  Anchor anchor;
  anchor.comparison = comparison;
  auto weekStart = days.calendar().startOfWeek(comparison);
  if (!weekStart) weekStart = days.startOfDay(comparison);
  anchor.weekStart = weekStart.value_or(comparison);
  anchor.weekStartDay = days.dayNumber(anchor.weekStart).value_or(0);
  anchor.split = anchor.weekStart < comparison;
  return anchor;
}

// Start of the last calendar day before `bucketEnd` that the bucket covers.
Date lastDayOf(Date bucketEnd, CalendarDayCache& days) {
  auto dayStart = days.startOfDay(bucketEnd);
  if (!dayStart) return bucketEnd;
  if (*dayStart != bucketEnd) return *dayStart;
  auto previous = days.calendar().addingDays(bucketEnd, -1);
  auto previousStart = previous ? days.startOfDay(*previous) : std::nullopt;
  return previousStart.value_or(bucketEnd);
}

// The first moment of the day `weeks` weeks after the anchor week's start.
std::optional<Date> weekStartAfter(const Anchor& anchor, std::int64_t weeks,
                                   CalendarDayCache& days) {
  auto moved = days.calendar().addingDays(anchor.weekStart, 7 * weeks);
  return moved ? days.startOfDay(*moved) : std::nullopt;
}

}  // namespace

ResponseHistoryReport ResponseHistoryReport::build(std::span<const ResponseInterval> intervals,
                                                   Date comparisonDate, Date now,
                                                   const Calendar& calendar) {
  CalendarDayCache days(calendar);
  const PrefixedIntervals list{{}, intervals};
  return build(std::span<const PrefixedIntervals>(&list, 1), comparisonDate, now, days);
}

ResponseHistoryReport ResponseHistoryReport::build(std::span<const PrefixedIntervals> lists,
                                                   Date comparisonDate, Date now,
                                                   CalendarDayCache& days) {
  ResponseHistoryReport report;
  const Date cmp = std::min(comparisonDate, now);
  report.comparisonDate = cmp;
  const Anchor anchor = anchorFor(cmp, days);

  std::size_t total = 0;
  for (const auto& list : lists) total += list.intervals.size();
  ClaimedKeys claimed(lists, total);
  std::map<std::int64_t, std::vector<double>> durationsByOffset;
  std::int64_t smallestOffset = -kWeeksListedEachSide;

  for (std::size_t list = 0; list < lists.size(); ++list) {
    const auto& intervals = lists[list].intervals;
    for (std::size_t index = 0; index < intervals.size(); ++index) {
      const ResponseInterval& interval = intervals[index];
      if (interval.end > now) continue;
      const double duration = interval.duration();
      if (!(duration >= 0) || duration > longestAcceptedDuration(interval.metric)) continue;
      auto startDay = days.dayNumber(interval.start);
      auto endDay = days.dayNumber(interval.end);
      if (!startDay || !endDay || *startDay != *endDay) continue;
      if (interval.start < cmp && interval.end > cmp) continue;
      if (!claimed.claim(list, index)) continue;

      const std::int64_t offset = anchor.offsetOf(interval.start, *startDay);
      durationsByOffset[offset].push_back(duration);
      smallestOffset = std::min(smallestOffset, offset);
    }
  }

  std::vector<double> before;
  std::vector<double> after;
  for (const auto& [offset, durations] : durationsByOffset) {
    auto& side = offset < 0 ? before : after;
    if (offset != 0) side.insert(side.end(), durations.begin(), durations.end());
  }
  report.before = ResponseStatistics(std::move(before));
  report.after = ResponseStatistics(std::move(after));
  report.isAvailable =
      now.secondsSince(comparisonDate) >= kSecondsPerDay && report.after.count >= 1;

  const std::int64_t currentOffset = anchor.weeksFromAnchor(days.dayNumber(now)) + 1;
  const std::int64_t largestOffset = std::max(kWeeksListedEachSide, currentOffset);
  for (std::int64_t offset = smallestOffset; offset <= largestOffset; ++offset) {
    if (offset == 0) continue;
    // −1 and +1 both name the anchor week when the comparison date splits it.
    const std::int64_t index = offset > 0 ? offset - 1 : (anchor.split ? offset + 1 : offset);
    auto weekStart = weekStartAfter(anchor, index, days);
    auto weekEnd = weekStartAfter(anchor, index + 1, days);
    if (!weekStart || !weekEnd) continue;
    const Date bucketStart = offset == 1 ? cmp : *weekStart;
    const Date bucketEnd = offset == -1 && anchor.split ? cmp : *weekEnd;

    Week week;
    week.start = bucketStart;
    week.lastDay = lastDayOf(bucketEnd, days);
    week.offset = offset;
    week.isPartial = bucketStart != *weekStart || bucketEnd != *weekEnd;
    week.isUpcoming = bucketStart > now;
    if (auto found = durationsByOffset.find(offset); found != durationsByOffset.end()) {
      week.statistics = ResponseStatistics(std::move(found->second));
    }
    report.weeks.push_back(std::move(week));
  }
  return report;
}

}  // namespace qm
