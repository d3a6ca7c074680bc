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

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

}  // namespace qm
