/*
 * Converts the pause lengths to minutes and back, and turns the option the user picked into a
 * running pause that starts at a given moment.
 */
#include "policy/blocking_pause.h"

namespace qm {

namespace {

constexpr std::array<int, 6> kMinutes = {5, 10, 20, 30, 45, 60};

}  // namespace

const std::array<BlockingPause, 6>& allBlockingPauses() {
  static const std::array<BlockingPause, 6> pauses = {
      BlockingPause::five,   BlockingPause::ten,       BlockingPause::twenty,
      BlockingPause::thirty, BlockingPause::fortyFive, BlockingPause::sixty};
  return pauses;
}

int blockingPauseRawValue(BlockingPause pause) {
  // The enumerator is the index into the table, so both must keep the same order: `twenty` is 2
  // and gives 20.
  return kMinutes[static_cast<std::size_t>(pause)];
}

std::optional<BlockingPause> blockingPauseFromRawValue(std::int64_t rawValue) {
  for (BlockingPause pause : allBlockingPauses()) {
    if (blockingPauseRawValue(pause) == rawValue) return pause;
  }
  return std::nullopt;
}

std::optional<ActiveBlockingPause> BlockingPauseOption::activePause(Date now) const {
  switch (kind_) {
    case Kind::duration:
      // Only the `duration` factory creates this kind, and it sets the length; `thirty` adds 1800
      // seconds.
      return ActiveBlockingPause::until(now.addingSeconds(blockingPauseRawValue(*length_) * 60.0));
    case Kind::untilTomorrow:
      return ActiveBlockingPause::until(nextLocalMidnight(now));
    case Kind::untilRestart:
      return ActiveBlockingPause::untilRestart();
  }
  return std::nullopt;
}

}  // namespace qm
