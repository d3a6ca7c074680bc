#pragma once
// What the usage cards need of the program: the session launcher their session rows open
// sessions through, the time they draw at, and the main thread's scheduler that redraws them when
// a saved reading's window resets and after the observations change.

namespace qm {

class ApplicationIcons;
class Clock;
class Scheduler;
class SessionLauncher;

struct UsageViewServices {
  SessionLauncher& launcher;
  const Clock& clock;
  Scheduler& scheduler;
  // The agents' desktop-app icons; the process's shared ones when null.
  ApplicationIcons* icons = nullptr;
};

}  // namespace qm
