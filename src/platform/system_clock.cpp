#include <time.h>

#include <chrono>

#include "platform/scheduler.h"

namespace qm {

Date SystemClock::now() const {
  using namespace std::chrono;
  auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch());
  return Date::fromMicrosecondsSince1970(since1970.count());
}

double SystemClock::monotonicSeconds() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::continuousSeconds() const {
  timespec spec{};
  clock_gettime(CLOCK_BOOTTIME, &spec);
  return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) / 1e9;
}

const SystemClock& SystemClock::shared() {
  // Never destroyed: when the process ends through exit() (as Qt does when the display goes),
  // threads still running read the clock while static objects are torn down.
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace qm
