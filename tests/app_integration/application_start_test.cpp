// The program started in a fresh world: what it shows at launch, what it publishes, how it ends.

#include <sys/wait.h>

#include <csignal>

#include "app_integration/quillmere_process_test.h"
#include "platform/user_defaults.h"
#include "policy/app_model_settings.h"

namespace qm::app_test {
namespace {

class ApplicationStartTest : public QuillmereProcessTest {};

TEST_F(ApplicationStartTest, FreshHomeOpensTheMainWindowWithTheGuidedSetup) {
  ASSERT_TRUE(world().startTrayHost());
  auto& quillmere = world().launch();
  EXPECT_TRUE(eventually([&] {
    return world().showsWindow(quillmere.pid(), "Quillmere") &&
           world().showsWindow(quillmere.pid(), "Quillmere Setup");
  })) << world().log();
  // The menu-bar item is shown as well, and the policy is published.
  EXPECT_TRUE(eventually([&] { return !world().trayItems().empty(); })) << world().log();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(world().policyFile()); }))
      << world().log();
}

TEST_F(ApplicationStartTest, FinishedSetupStartsInTheTrayAlone) {
  {
    FileUserDefaults defaults(world().defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  }
  ASSERT_TRUE(world().startTrayHost());
  auto& quillmere = world().launch();
  ASSERT_TRUE(eventually([&] { return !world().trayItems().empty(); })) << world().log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(world().policyFile()); }))
      << world().log();
  for (const auto& window : topLevelWindows(world().displayName())) {
    if (window.pid == quillmere.pid()) {
      EXPECT_FALSE(window.mapped) << window.title;
    }
  }
}

TEST_F(ApplicationStartTest, WithoutATrayTheMainWindowOpensAfterFinishedSetup) {
  {
    FileUserDefaults defaults(world().defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  }
  auto& quillmere = world().launch();
  EXPECT_TRUE(eventually([&] { return world().showsWindow(quillmere.pid(), "Quillmere"); }))
      << world().log();
  EXPECT_FALSE(world().showsWindow(quillmere.pid(), "Quillmere Setup"));
}

// The setup's sheet keeps itself open; it must not hold the process once the teardown is done.
TEST_F(ApplicationStartTest, SigtermWhileTheGuidedSetupIsShownEndsWithZero) {
  auto& quillmere = world().launch();
  ASSERT_TRUE(eventually([&] { return world().showsWindow(quillmere.pid(), "Quillmere Setup"); }))
      << world().log();
  ASSERT_EQ(::kill(quillmere.pid(), SIGTERM), 0);
  std::optional<int> status = quillmere.waitFor(30);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << world().log();
  EXPECT_NE(world().log().find("Quillmere ended"), std::string::npos) << world().log();
}

}  // namespace
}  // namespace qm::app_test
