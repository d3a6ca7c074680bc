// Sleep and wake as logind announces them on the system bus, with a stand-in logind on a private
// bus, and what happens without any bus.

#include "platform/logind_power_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/logging.h"
#include "support/fake_logind.h"
#include "support/qt_application.h"

namespace qm {
namespace {

TEST(LogindPowerEvents, AnnouncesSleepAndWakeFromLogindOnly) {
  test::FakeLogind logind;
  if (logind.unavailable()) GTEST_SKIP() << *logind.unavailable();
  LogindPowerEvents events(logind.bus());
  ASSERT_TRUE(events.isListening());
  std::vector<std::string> heard;
  auto sleep = events.onWillSleep([&] { heard.push_back("sleep"); });
  auto wake = events.onDidWake([&] { heard.push_back("wake"); });

  // A stranger's claim comes first on the bus and is never heard.
  ASSERT_TRUE(logind.announceAsStranger(false));
  ASSERT_TRUE(logind.announcePrepareForSleep(true));
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !heard.empty(); }));
  ASSERT_TRUE(logind.announcePrepareForSleep(false));
  ASSERT_TRUE(test::runEventLoopUntil([&] { return heard.size() >= 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake"}));

  // Once its token is gone, a handler hears nothing more.
  wake.reset();
  ASSERT_TRUE(logind.announcePrepareForSleep(false));
  ASSERT_TRUE(logind.announcePrepareForSleep(true));
  ASSERT_TRUE(test::runEventLoopUntil([&] { return heard.size() >= 3; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake", "sleep"}));
}

TEST(LogindPowerEvents, WithoutABusNothingIsAnnouncedAndThatIsLoggedOnce) {
  test::qtApplication();
  std::vector<LogRecord> logged;
  setLogSink([&](const LogRecord& record) { logged.push_back(record); });
  QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/quillmere-test-bus"), QStringLiteral("no-bus"));
  LogindPowerEvents first(none);
  LogindPowerEvents second(none);
  setLogSink(nullptr);
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));

  EXPECT_FALSE(first.isListening());
  EXPECT_FALSE(second.isListening());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, LogLevel::notice) << "no error: containers have no system bus";
  EXPECT_EQ(logged[0].category, "Power");
  EXPECT_NE(logged[0].message.find("No system bus"), std::string::npos);
}

}  // namespace
}  // namespace qm
