// The program started in a fresh world: what it shows at launch, what it publishes, how it ends.

#include <sys/wait.h>

#include <csignal>

#include "app_integration/quillmere_process.h"
#include "platform/user_defaults.h"
#include "policy/app_model_settings.h"

namespace qm::app_test {
namespace {

class ApplicationStartTest : public QuillmereProcessTest {};

TEST_F(ApplicationStartTest, FreshHomeOpensTheMainWindowWithTheGuidedSetup) {
  startTrayHost();
  auto& quillmere = launch();
  EXPECT_TRUE(eventually([&] {
    return showsWindow(quillmere.pid(), "Quillmere") &&
           showsWindow(quillmere.pid(), "Quillmere Setup");
  })) << log();
  // The menu-bar item is shown as well, and the policy is published.
  EXPECT_TRUE(eventually([&] { return !trayItems().empty(); })) << log();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(policyFile()); })) << log();
}

TEST_F(ApplicationStartTest, FinishedSetupStartsInTheTrayAlone) {
  {
    FileUserDefaults defaults(defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  }
  startTrayHost();
  auto& quillmere = launch();
  ASSERT_TRUE(eventually([&] { return !trayItems().empty(); })) << log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(policyFile()); })) << log();
  for (const auto& window : topLevelWindows(display_->displayName())) {
    if (window.pid == quillmere.pid()) {
      EXPECT_FALSE(window.mapped) << window.title;
    }
  }
}

TEST_F(ApplicationStartTest, WithoutATrayTheMainWindowOpensAfterFinishedSetup) {
  {
    FileUserDefaults defaults(defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  }
  auto& quillmere = launch();
  EXPECT_TRUE(eventually([&] { return showsWindow(quillmere.pid(), "Quillmere"); })) << log();
  EXPECT_FALSE(showsWindow(quillmere.pid(), "Quillmere Setup"));
}

}  // namespace
}  // namespace qm::app_test
