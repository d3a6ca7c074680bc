/*
 * Checks where the usage tools are looked for and what a probe carries once its tool is found. The
 * candidate tests compare the ordered path list for a given home folder and environment, with
 * npm's global prefix adding one last folder. The factory tests put a stub script into a temporary
 * home, let make() search there, and then read the probe's executable, source, profile name and
 * environment. The tests never start the tool themselves, so the stub's text does not matter.
 */
#include "usage/usage_tool_lookup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temporary_directory.h"
#include "usage/usage_limit_probe.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Provider = UsageLimitProbeProvider;

// The parent folders come first because a file stream does not create them. The stream is a
// temporary, so it is closed at the end of its statement, before the mode changes.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

TEST(UsageToolCandidates, CodexAppCopiesComeFirstThenTheUsualFolders) {
  const fs::path home = "/home/a";
  EXPECT_EQ(usageToolCandidates(Provider::codex, home, {}),
            (std::vector<fs::path>{
                "/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
                "/Applications/ChatGPT.app/Contents/Resources/codex",
                "/Applications/Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
                "/Applications/Codex.app/Contents/Resources/codex",
                "/home/a/.local/bin/codex",
                "/opt/homebrew/bin/codex",
                "/usr/local/bin/codex",
                "/usr/bin/codex",
            }));
  EXPECT_EQ(usageToolCandidates(Provider::claude, home, {}),
            (std::vector<fs::path>{"/home/a/.local/bin/claude", "/opt/homebrew/bin/claude",
                                   "/usr/local/bin/claude", "/usr/bin/claude"}));
}

TEST(UsageToolCandidates, NpmGlobalBinFolderComesLast) {
  test::TemporaryDirectory home;
  // A comment line, spaces around the equals sign and an unrelated setting surround the prefix, so
  // it has to be picked out of ordinary npm syntax. The tilde stands for the home folder passed
  // in, not that of the user running the test.
  writeFile(home / ".npmrc", "; settings\nprefix = ~/.npm-global\nfund=false\n",
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(usageToolCandidates(Provider::claude, home.path(), {}).back(),
            home / ".npm-global/bin/claude");
  // The environment's setting, in any letter case, outranks the file.
  EXPECT_EQ(usageToolCandidates(Provider::claude, home.path(), {{"NPM_CONFIG_PREFIX", "/opt/npm"}})
                .back(),
            fs::path("/opt/npm/bin/claude"));
  EXPECT_EQ(usageToolCandidates(Provider::codex, home.path(), {{"npm_config_prefix", "/opt/npm"}})
                .back(),
            fs::path("/opt/npm/bin/codex"));
  // A relative prefix names no folder.
  EXPECT_EQ(usageToolCandidates(Provider::claude, home.path(), {{"npm_config_prefix", "npm"}})
                .back(),
            fs::path("/usr/bin/claude"));
}

TEST(UsageLimitProbeFactory, FindsTheToolInTheHomeFolder) {
  test::TemporaryDirectory home;
  writeFile(home / ".local/bin/claude", "#!/bin/sh\n", fs::perms::owner_all);
  InMemoryUserDefaults defaults;
  // PATH names only /usr/bin, so the copy under the home folder has to come from the candidate
  // list.
  auto probe = UsageLimitProbe::make(Provider::claude, home.path(), {{"PATH", "/usr/bin"}},
                                     std::nullopt, defaults);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->executable(), home / ".local/bin/claude");
  EXPECT_EQ(probe->source(), "claude:default");
  EXPECT_FALSE(probe->profileName());
  EXPECT_EQ(probe->environment(), (ProcessEnvironment{{"PATH", "/usr/bin"}}));
}

TEST(UsageLimitProbeFactory, ProfileSetsTheToolsConfigurationFolder) {
  test::TemporaryDirectory home;
  writeFile(home / ".local/bin/codex", "#!/bin/sh\n", fs::perms::owner_all);
  writeFile(home / ".local/bin/claude", "#!/bin/sh\n", fs::perms::owner_all);
  InMemoryUserDefaults defaults;
  const ProcessEnvironment environment = {{"CODEX_HOME", "/home/a/.codex"},
                                          {"CODEX_SQLITE_HOME", "/home/a/db"}};

  auto codex = UsageLimitProbe::make(Provider::codex, home.path(), environment,
                                     UsageProfile{Provider::codex, "/home/a/.codex-work"}, defaults);
  ASSERT_TRUE(codex);
  // Comparing the whole map shows more than the new CODEX_HOME: an inherited CODEX_SQLITE_HOME
  // must not survive into a Codex profile.
  EXPECT_EQ(codex->environment(), (ProcessEnvironment{{"CODEX_HOME", "/home/a/.codex-work"}}));
  EXPECT_EQ(codex->source(), "codex:/home/a/.codex-work");
  EXPECT_EQ(codex->profileName(), ".codex-work");

  auto claude = UsageLimitProbe::make(Provider::claude, home.path(), environment,
                                      UsageProfile{Provider::claude, "/home/a/.claude-2/"},
                                      defaults);
  ASSERT_TRUE(claude);
  // The trailing slash is dropped, so "/home/a/.claude-2/" still yields ".claude-2" as the profile
  // name. The Codex variable stays because this profile belongs to the other tool.
  EXPECT_EQ(claude->environment().at("CLAUDE_CONFIG_DIR"), "/home/a/.claude-2");
  EXPECT_EQ(claude->environment().at("CODEX_SQLITE_HOME"), "/home/a/db");
  EXPECT_EQ(claude->profileName(), ".claude-2");
}

}  // namespace
}  // namespace qm
