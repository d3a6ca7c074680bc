#pragma once
// A process activity: on the Mac, a declaration that the process does user-initiated work and must
// not be throttled (App Nap) while the system may still sleep when idle. Linux throttles no
// background process that way, and idle sleep must stay allowed, so an activity here holds
// nothing and takes no logind inhibitor; the type keeps the places that begin and hold one.

#include <string_view>

namespace qm {

class ProcessActivity {
 public:
  // Begins an activity for `reason` ("Monitor agent sessions and update Safari rules").
  static ProcessActivity begin(std::string_view reason) {
    (void)reason;
    return ProcessActivity();
  }

 private:
  ProcessActivity() = default;
};

}  // namespace qm
