#pragma once
// A QCoreApplication for tests that run Qt event loops, threads or timers. The first call creates
// it on the calling (main) thread; it is deleted after the last test of the executable. Tests of
// views use guiApplication() (support/gui_application.h) instead, which makes it a QApplication;
// afterwards qtApplication() returns that one.

class QCoreApplication;

namespace qm::test {

QCoreApplication& qtApplication();

namespace detail {
// The arguments every test application is created with.
int& applicationArgc();
char** applicationArgv();
// Has `application` deleted after the last test.
void deleteAfterLastTest(QCoreApplication* application);
}  // namespace detail

// Runs a local event loop until `done` holds or `timeoutSeconds` pass (a safety bound, not a
// timing assertion); returns whether `done` held.
template <typename Predicate>
bool runEventLoopUntil(Predicate done, double timeoutSeconds = 10.0);

}  // namespace qm::test

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace qm::test {

template <typename Predicate>
bool runEventLoopUntil(Predicate done, double timeoutSeconds) {
  qtApplication();
  if (done()) return true;
  QElapsedTimer elapsed;
  elapsed.start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || elapsed.elapsed() > static_cast<qint64>(timeoutSeconds * 1000)) loop.quit();
  });
  poll.start();
  loop.exec();
  return done();
}

}  // namespace qm::test
