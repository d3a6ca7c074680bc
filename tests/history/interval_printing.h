#pragma once
// Readable failure messages for intervals.

#include <ostream>

#include "history/response_interval.h"

namespace qm {

inline void PrintTo(const ResponseInterval& interval, std::ostream* out) {
  *out << toString(interval.metric) << ' ' << interval.id << ' '
       << formatISO8601(interval.start, true) << " → " << formatISO8601(interval.end, true);
}

}  // namespace qm
