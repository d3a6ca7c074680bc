// The installed program over a live Claude Code session: what the session's status implies
// reaches the browsing policy file and the tray item.

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "app_integration/quillmere_process.h"
#include "base/json.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model_settings.h"
#include "policy/website_rule.h"

namespace qm::app_test {
namespace {

constexpr const char* kSessionID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The kernel's start tick count of `pid` (field 22 of /proc/<pid>/stat).
std::string startTicks(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  return field;
}

class EndToEndTest : public QuillmereProcessTest {
 protected:
  // Installs the built program into a staging folder and returns the installed executable.
  std::filesystem::path install() {
    std::filesystem::path stage = home() / "stage";
    std::filesystem::path out = home() / "install.log";
    test::ScopedEnvironment destination("DESTDIR", stage.string());
    test::ChildProcess cmake({QM_CMAKE, "--install", QM_BUILD_DIR, "--prefix", "/usr", "--strip"},
                             {.standardOutput = out, .standardError = out});
    auto status = cmake.waitFor(300);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readText(out);
    return stage / "usr/bin/quillmere";
  }

  // A Claude Code registry entry of `agent`, a live process, with `status`.
  void writeEntry(pid_t agent, const std::string& status) {
    std::filesystem::path registry = home() / ".claude/sessions";
    std::filesystem::create_directories(registry);
    double now = SystemClock::shared().now().millisecondsSince1970();
    Json entry{{"pid", agent},
               {"sessionId", kSessionID},
               {"cwd", home().string()},
               {"startedAt", now},
               {"procStart", startTicks(agent)},
               {"kind", "interactive"},
               {"entrypoint", "cli"},
               {"name", "quill"},
               {"status", status},
               {"updatedAt", now},
               {"statusUpdatedAt", now}};
    std::filesystem::path temporary = registry / (std::to_string(agent) + ".json.tmp");
    std::ofstream(temporary) << entry.dump();
    std::filesystem::rename(temporary, registry / (std::to_string(agent) + ".json"));
  }

  std::optional<Json> policy() {
    try {
      return Json::parse(readText(policyFile()));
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
    FileUserDefaults defaults(defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticWebsiteBlockingKey, true);
    WebsiteRule::save({WebsiteRule{"example.com", true}}, defaults);
  }
  test::ChildProcess agent;  // the agent's process the entry names
  writeEntry(agent.pid(), "busy");
  startTrayHost();
  launch({}, quillmere);

  ASSERT_TRUE(eventually([&] { return reason() == "agentsWorking"; }))
      << readText(policyFile()) << log();
  EXPECT_EQ((*policy())["websites"], Json::array({"example.com"}));
  ASSERT_TRUE(eventually([&] { return !trayItems().empty(); })) << log();
  std::string item = trayItems().front();
  EXPECT_TRUE(eventually([&] {
    return trayItemProperty(item, "ToolTip").find("Your agents are working.") != std::string::npos;
  })) << trayItemProperty(item, "ToolTip");

  writeEntry(agent.pid(), "idle");
  EXPECT_TRUE(eventually([&] { return reason() == "noAgentWorking"; }))
      << readText(policyFile());
  EXPECT_TRUE(eventually([&] {
    return trayItemProperty(item, "ToolTip").find("No monitored agent is working.") !=
           std::string::npos;
  })) << trayItemProperty(item, "ToolTip");
}

}  // namespace
}  // namespace qm::app_test
