// One Quillmere per user: later launches hand what they were asked to the running one and end;
// and the system's quit requests end the running one after its teardown.

#include <sys/wait.h>

#include <csignal>

#include "app_integration/quillmere_process_test.h"
#include "platform/user_defaults.h"
#include "policy/app_model_settings.h"

namespace qm::app_test {
namespace {

class RunningQuillmereTest : public QuillmereProcessTest {
 protected:
  // The first process, with setup finished and a tray, so that it shows no window; returned once
  // its tray item is there, by which time it listens for later launches.
  test::ChildProcess& startFirst() {
    {
      FileUserDefaults defaults(world().defaultsFile());
      defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    }
    EXPECT_TRUE(world().startTrayHost());
    test::ChildProcess& first = world().launch();
    EXPECT_TRUE(eventually([&] { return !world().trayItems().empty(); })) << world().log();
    return first;
  }
};

TEST_F(RunningQuillmereTest, AWebsiteSettingsLinkOpensSettingsOnWebsitesInTheRunningOne) {
  test::ChildProcess& first = startFirst();
  test::ChildProcess& second = world().launch({"quillmere://settings/websites"});
  EXPECT_TRUE(exitedWithZero(second.waitFor(30))) << world().log(1);
  EXPECT_TRUE(eventually([&] { return world().showsWindow(first.pid(), "Quillmere Settings"); }))
      << world().log();
  EXPECT_NE(world().log().find("Settings shown on websites"), std::string::npos) << world().log();
  // The second launch started nothing of its own.
  EXPECT_EQ(world().log(1).find("Quillmere started"), std::string::npos) << world().log(1);
}

// A link it does not know reaches the running one, which says so in its log and opens nothing.
TEST_F(RunningQuillmereTest, ALinkItDoesNotKnowIsSaidInTheRunningOnesLog) {
  test::ChildProcess& first = startFirst();
  test::ChildProcess& second = world().launch({"quillmere://settings/devices"});
  EXPECT_TRUE(exitedWithZero(second.waitFor(30))) << world().log(1);
  EXPECT_TRUE(eventually([&] {
    return world().log().find(
               "Ignored a link Quillmere does not know: “quillmere://settings/devices”") !=
           std::string::npos;
  })) << world().log();
  EXPECT_FALSE(world().showsWindow(first.pid(), "Quillmere Settings"));
}

TEST_F(RunningQuillmereTest, APlainSecondLaunchShowsTheOverview) {
  test::ChildProcess& first = startFirst();
  ASSERT_FALSE(world().showsWindow(first.pid(), "Quillmere"));
  test::ChildProcess& second = world().launch();
  EXPECT_TRUE(exitedWithZero(second.waitFor(30))) << world().log(1);
  EXPECT_TRUE(eventually([&] { return world().showsWindow(first.pid(), "Quillmere"); }))
      << world().log();
  EXPECT_FALSE(world().showsWindow(first.pid(), "Quillmere Setup"));
}

class QuitSignalTest : public RunningQuillmereTest, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignalTest, RunsTheTeardownAndEndsWithZero) {
  test::ChildProcess& first = startFirst();
  ASSERT_EQ(::kill(first.pid(), GetParam()), 0);
  EXPECT_TRUE(exitedWithZero(first.waitFor(30))) << world().log();
  expectTeardownBeforeTheEnd(world().log());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
}  // namespace qm::app_test
