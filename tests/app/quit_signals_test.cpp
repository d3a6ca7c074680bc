#include "app/quit_signals.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <csignal>
#include <stdexcept>
#include <vector>

#include "support/gui/gui_application.h"
#include "support/qt_application.h"

namespace qm {
namespace {

class QuitSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::guiApplication(); }
};

TEST_F(QuitSignalsTest, EachSignalArrivesOnTheEventLoopAsItsQuitReason) {
  std::vector<QuitReason> received;
  QuitSignals watcher([&](const QuitEvent& event) {
    ASSERT_TRUE(event.reason.has_value());
    received.push_back(*event.reason);
  });
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  // Nothing runs inside the handler: the receiver waits for the event loop.
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(test::runEventLoopUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received, (std::vector<QuitReason>{QuitReason::terminateSignal,
                                               QuitReason::interruptSignal,
                                               QuitReason::hangupSignal}));
}

TEST_F(QuitSignalsTest, OneWatcherAtATimeAndThePreviousHandlersComeBack) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    QuitSignals first([](const QuitEvent&) {});
    EXPECT_THROW(QuitSignals([](const QuitEvent&) {}), std::runtime_error);
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // Another may watch now.
  QuitSignals second([](const QuitEvent&) {});
}

TEST_F(QuitSignalsTest, OtherSignalsAreNoQuitRequests) {
  EXPECT_EQ(QuitSignals::reasonForSignal(SIGUSR1), std::nullopt);
  EXPECT_EQ(QuitSignals::reasonForSignal(SIGPIPE), std::nullopt);
}

// The commit-data request carries a session manager that only Qt itself can make, so the session
// end's path is left to a desktop session; the event loop's end is emitted here.
TEST_F(QuitSignalsTest, TheEventLoopsEndIsPassedOnUntilTheContextEnds) {
  int willQuit = 0;
  {
    QObject context;
    followSessionEnd(static_cast<QGuiApplication&>(*QGuiApplication::instance()), &context,
                     [](const QuitEvent&) {}, [&] { ++willQuit; });
    QMetaObject::invokeMethod(QGuiApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(willQuit, 1);
  }
  QMetaObject::invokeMethod(QGuiApplication::instance(), "aboutToQuit", Qt::DirectConnection);
  EXPECT_EQ(willQuit, 1);
}

}  // namespace
}  // namespace qm
