#include "support/scoped_time_zone.h"

#include <ctime>

namespace qm::test {

// localtime_r does not re-read TZ by itself; tzset makes each change take effect.
ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  tz_.emplace("TZ", zone);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  tz_.reset();
  ::tzset();
}

}  // namespace qm::test
