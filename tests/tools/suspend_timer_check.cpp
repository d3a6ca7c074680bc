// A manual check of timers through a real suspend (docs/linux.md, "Timers through suspend"):
// arms a QtScheduler timer and a plain Qt timer for the same delay, then prints when each fires,
// with the wall-clock, boot-time and monotonic seconds since arming. Suspend the computer while
// it waits: the scheduler's timer fires at the wake, Qt's own later by the time spent asleep.
//
//   suspend_timer_check [seconds, default 120]

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt_scheduler.h"

namespace {

struct Readings {
  double wall;
  double boot;
  double monotonic;
};

Readings read() {
  const qm::SystemClock& clock = qm::SystemClock::shared();
  return {clock.now().secondsSince1970(), clock.continuousSeconds(), clock.monotonicSeconds()};
}

void report(const char* which, const Readings& armed) {
  const Readings now = read();
  std::printf("%s fired: %.1f s on the wall clock, %.1f s boot-time, %.1f s monotonic\n", which,
              now.wall - armed.wall, now.boot - armed.boot, now.monotonic - armed.monotonic);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  if (!(seconds > 0 && seconds < 86400)) {
    std::fprintf(stderr, "usage: suspend_timer_check [seconds between 0 and 86400]\n");
    return 2;
  }
  std::printf("Both timers are due in %.0f s. Suspend now, and wake after longer than that.\n",
              seconds);
  std::fflush(stdout);

  const Readings armed = read();
  int pending = 2;
  const auto done = [&] {
    if (--pending == 0) application.quit();
  };
  qm::QtScheduler scheduler;
  scheduler.postAfter(seconds, [&] {
    report("Boot-time timer (QtScheduler)", armed);
    done();
  });
  QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &application, [&] {
    report("Monotonic timer (QTimer)     ", armed);
    done();
  });
  return application.exec();
}
