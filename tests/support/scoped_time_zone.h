#pragma once
// Puts the process in the time zone `zone` (an IANA name such as "Europe/Berlin") for the life of
// the object, then restores the previous TZ. Process-wide: use it only from the test's own thread.

#include <optional>
#include <string>

#include "support/scoped_environment.h"

namespace qm::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnvironment> tz_;
};

}  // namespace qm::test
