// The installed program over a live Claude Code session: what the session's status implies
// reaches the browsing policy file and the tray item.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_integration/quillmere_process_test.h"
#include "base/json.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model_settings.h"
#include "policy/website_rule.h"

namespace qm::app_test {
namespace {

constexpr const char* kSessionID = "0f8fad5b-d9cb-469f-a165-70867728950e";

class EndToEndTest : public QuillmereProcessTest {
 protected:
  // Installs the built program into a staging folder and returns the installed executable.
  std::filesystem::path install() {
    std::filesystem::path stage = world().home() / "stage";
    std::filesystem::path out = world().home() / "install.log";
    test::ScopedEnvironment destination("DESTDIR", stage.string());
    test::ChildProcess cmake({QM_CMAKE, "--install", QM_BUILD_DIR, "--prefix", "/usr", "--strip"},
                             {.standardOutput = out, .standardError = out});
    auto status = cmake.waitFor(300);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readText(out);
    return stage / "usr/bin/quillmere";
  }

  std::optional<Json> policy() {
    try {
      return Json::parse(readText(world().policyFile()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The policy's reason; empty while there is no readable policy.
  std::string reason() {
    auto current = policy();
    if (!current || !current->contains("reason") || !(*current)["reason"].is_string()) return {};
    return (*current)["reason"].get<std::string>();
  }
};

TEST_F(EndToEndTest, TheSessionsStatusReachesThePolicyFileAndTheTray) {
  std::filesystem::path quillmere = install();
  ASSERT_TRUE(std::filesystem::exists(quillmere));
  {
    FileUserDefaults defaults(world().defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticWebsiteBlockingKey, true);
    WebsiteRule::save({WebsiteRule{"example.com", true}}, defaults);
    // No Chrome extension reports here, so the website channel cannot block: the app channel
    // (X11 reachable) carries the sessions' status to the tray.
    defaults.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    AppBlockingRule::save({AppBlockingRule{"org.videolan.VLC", "VLC", true, std::nullopt}},
                          defaults);
  }
  test::ChildProcess agent;  // the agent's process the entry names
  world().writeClaudeEntry(agent.pid(), kSessionID, "busy");
  ASSERT_TRUE(world().startTrayHost());
  world().launch({}, quillmere);

  ASSERT_TRUE(eventually([&] { return reason() == "agentsWorking"; }))
      << readText(world().policyFile()) << world().log();
  EXPECT_EQ((*policy())["websites"], Json::array({"example.com"}));
  ASSERT_TRUE(eventually([&] { return !world().trayItems().empty(); })) << world().log();
  std::string item = world().trayItems().front();
  EXPECT_TRUE(eventually([&] {
    return world().trayItemProperty(item, "ToolTip").find("Your agents are working.") !=
           std::string::npos;
  })) << world().trayItemProperty(item, "ToolTip");

  world().writeClaudeEntry(agent.pid(), kSessionID, "idle");
  EXPECT_TRUE(eventually([&] { return reason() == "noAgentWorking"; }))
      << readText(world().policyFile());
  EXPECT_TRUE(eventually([&] {
    return world().trayItemProperty(item, "ToolTip").find("No monitored agent is working.") !=
           std::string::npos;
  })) << world().trayItemProperty(item, "ToolTip");
}

}  // namespace
}  // namespace qm::app_test
