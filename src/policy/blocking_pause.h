#pragma once
// Pausing a blocking channel: the lengths the user picks from, and the pause that then runs.

#include <array>
#include <cstdint>
#include <optional>

#include "base/date.h"

namespace qm {

// The fixed pause lengths, in the order views list them; the raw value is the length in minutes.
enum class BlockingPause { five, ten, twenty, thirty, fortyFive, sixty };

const std::array<BlockingPause, 6>& allBlockingPauses();
int blockingPauseRawValue(BlockingPause pause);  // 5, 10, 20, 30, 45, 60
// Exactly those six numbers; any other gives none.
std::optional<BlockingPause> blockingPauseFromRawValue(std::int64_t rawValue);

// A pause in force: until a moment, or until the application next starts. Only the first kind
// is stored, so a pause until restart ends with the process.
class ActiveBlockingPause {
 public:
  static ActiveBlockingPause until(Date end) { return ActiveBlockingPause(end); }
  static ActiveBlockingPause untilRestart() { return ActiveBlockingPause(std::nullopt); }

  bool isUntilRestart() const { return !end_; }
  // The moment the pause ends; absent for a pause until restart.
  const std::optional<Date>& endDate() const { return end_; }
  // A pause until a moment is over once that moment is not later than `now`; a pause until
  // restart never ends by time.
  bool isOver(Date now) const { return end_ && *end_ <= now; }

  friend bool operator==(const ActiveBlockingPause&, const ActiveBlockingPause&) = default;

 private:
  explicit ActiveBlockingPause(std::optional<Date> end) : end_(end) {}
  std::optional<Date> end_;
};

// What the user picks when pausing.
class BlockingPauseOption {
 public:
  enum class Kind { duration, untilTomorrow, untilRestart };

  static BlockingPauseOption duration(BlockingPause length) {
    return BlockingPauseOption(Kind::duration, length);
  }
  static BlockingPauseOption untilTomorrow() {
    return BlockingPauseOption(Kind::untilTomorrow, std::nullopt);
  }
  static BlockingPauseOption untilRestart() {
    return BlockingPauseOption(Kind::untilRestart, std::nullopt);
  }

  Kind kind() const { return kind_; }
  // The length of a duration option.
  const std::optional<BlockingPause>& length() const { return length_; }

  // The pause this option starts at `now`: a duration ends that many minutes later,
  // "until tomorrow" at the next local midnight (TZ), "until restart" with the process.
  std::optional<ActiveBlockingPause> activePause(Date now) const;

  friend bool operator==(const BlockingPauseOption&, const BlockingPauseOption&) = default;

 private:
  BlockingPauseOption(Kind kind, std::optional<BlockingPause> length)
      : kind_(kind), length_(length) {}
  Kind kind_;
  std::optional<BlockingPause> length_;
};

}  // namespace qm
