/*
 * Checks the decisions behind finding a session's terminal: where the agent's executable may lie,
 * whether the recorded process still runs the session, which ancestor is the terminal emulator,
 * and which helper output counts as success. Process facts come from an in-memory table and
 * registry entries from a temporary folder, so a test can change one fact and ask again. The
 * liveness tests start from a process and navigation that agree, then break that agreement. The
 * ancestor walk and the answer check are driven by tables of cases.
 */
#include "launch/terminal_focus.h"

#include <gtest/gtest.h>

#include "launch/launch_fixtures.h"
#include "support/fake_process_table.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using launch_test::writeFile;
using test::FakeProcessTable;

// A registry entry has to repeat this id as its sessionId. The mismatching entry below differs
// from it in the first character only.
constexpr const char* kSession = "5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f";

TEST(AgentExecutableCandidatesTest, LocalFoldersFirstThenTheSearchPath) {
  const fs::path home = "/home/me";
  // The relative "bin" yields no candidate, while /usr/bin appears twice: duplicates between the
  // fixed folders and the search path are kept.
  EXPECT_EQ(agentExecutableCandidates("Codex CLI", home, "/opt/bin:bin:/usr/bin"),
            (std::vector<fs::path>{"/usr/local/bin/codex", "/home/me/.local/bin/codex",
                                   "/usr/bin/codex", "/opt/bin/codex", "/usr/bin/codex"}));
  EXPECT_EQ(agentExecutableCandidates("Claude", home, ""),
            (std::vector<fs::path>{"/usr/local/bin/claude", "/home/me/.local/bin/claude",
                                   "/usr/bin/claude"}));
  // Every provider that is not Codex runs Claude's tool.
  EXPECT_EQ(agentExecutableCandidates("Other", home, "").front(), "/usr/local/bin/claude");
}

class LiveTerminalProcessTest : public ::testing::Test {
 protected:
  // The process is added first because its identity is then taken from the table.
  void SetUp() override {
    processes.add(4100, 4000, "node", "/dev/pts/3");
    navigation.terminalProcess = launch_test::identityOf(4100, processes);
    navigation.resumeID = kSession;
    navigation.claudeRegistry = registry;
  }

  void writeEntry(const std::string& text) { writeFile(registry / "4100.json", text); }
  // The temporary folder is passed as the home folder, which matters once claudeRegistry is reset.
  std::optional<TerminalProcessIdentity> live() const {
    return liveTerminalProcess(navigation, processes, directory.path());
  }

  test::TemporaryDirectory directory;
  // Built from directory, so it has to be declared after it.
  fs::path registry = directory / "claude" / "sessions";
  FakeProcessTable processes;
  SessionNavigation navigation;
};

TEST_F(LiveTerminalProcessTest, TheRegistryEntryMustNameThisCommandLineSession) {
  struct Case {
    std::string entry;
    bool live;
  };
  const std::string session = kSession;
  // The entry must be an object whose entrypoint is the string "cli": a missing one, an array
  // holding "cli" or an array around the whole object is refused. The pid and kind fields are not
  // required, as later tests leave them out.
  const Case cases[] = {
      {R"({"pid":4100,"sessionId":")" + session + R"(","entrypoint":"cli","kind":"interactive"})",
       true},
      {R"({"sessionId":"0f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f","entrypoint":"cli"})", false},
      {R"({"sessionId":")" + session + R"(","entrypoint":"claude-desktop"})", false},
      {R"({"sessionId":")" + session + R"("})", false},
      {R"({"sessionId":")" + session + R"(","entrypoint":["cli"]})", false},
      {R"([{"sessionId":")" + session + R"(","entrypoint":"cli"}])", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    writeEntry(c.entry);
    EXPECT_EQ(live().has_value(), c.live) << c.entry;
  }
  // The loop ended with an empty file, so a missing file is checked separately.
  fs::remove(registry / "4100.json");
  EXPECT_FALSE(live().has_value());
}

TEST_F(LiveTerminalProcessTest, EntriesOfOneMebibyteAndMoreAreNotRead) {
  const std::string entry =
      std::string(R"({"sessionId":")") + kSession + R"(","entrypoint":"cli"})";
  // Trailing spaces leave the JSON valid, so size alone decides: 1,048,575 bytes are read,
  // 1,048,576 are not.
  writeEntry(entry + std::string(1'048'575 - entry.size(), ' '));
  EXPECT_EQ(live(), navigation.terminalProcess);
  writeEntry(entry + std::string(1'048'576 - entry.size(), ' '));
  EXPECT_FALSE(live().has_value());
}

TEST_F(LiveTerminalProcessTest, TheProcessMustStillRunOnItsTerminal) {
  writeEntry(std::string(R"({"sessionId":")") + kSession + R"(","entrypoint":"cli"})");
  // Shows that the entry is accepted, so the refusals below come from the process table.
  ASSERT_TRUE(live().has_value());
  processes.process(4100).terminal = "/dev/pts/4";
  EXPECT_FALSE(live().has_value());
  // Parent, name and terminal are those of SetUp again, so the last argument alone sets this
  // process apart from the recorded one.
  processes.add(4100, 4000, "node", "/dev/pts/3", 1'700'000'001);  // the pid was reused
  EXPECT_FALSE(live().has_value());
  processes.remove(4100);
  EXPECT_FALSE(live().has_value());
}

TEST_F(LiveTerminalProcessTest, NeedsAResumeIdAndAnIdentity) {
  writeEntry(std::string(R"({"sessionId":")") + kSession + R"(","entrypoint":"cli"})");
  // Each copy lacks one field only, and navigation itself stays complete.
  SessionNavigation withoutResume = navigation;
  withoutResume.resumeID.reset();
  EXPECT_FALSE(liveTerminalProcess(withoutResume, processes, directory.path()).has_value());
  SessionNavigation withoutProcess = navigation;
  withoutProcess.terminalProcess.reset();
  EXPECT_FALSE(liveTerminalProcess(withoutProcess, processes, directory.path()).has_value());
}

TEST_F(LiveTerminalProcessTest, WithoutARegistryTheDefaultOneOfTheHomeFolderIsRead) {
  // Unset so that a value from the surrounding environment cannot influence which registry is
  // read.
  test::ScopedEnvironment config("CLAUDE_CONFIG_DIR", std::nullopt);
  navigation.claudeRegistry.reset();
  writeFile(directory / ".claude" / "sessions" / "4100.json",
            std::string(R"({"sessionId":")") + kSession + R"(","entrypoint":"cli"})");
  EXPECT_EQ(live(), navigation.terminalProcess);
}

// Session process 500, its shell 400, then whatever the case puts above.
struct WalkCase {
  const char* name;
  // Pid and executable name; a missing name is an executable that cannot be read.
  std::vector<std::pair<pid_t, std::optional<std::string>>> ancestors;  // nearest first
  std::optional<pid_t> parentOfLast;                                    // absent: unreadable
  std::optional<pid_t> emulator;
};

class TerminalEmulatorWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TerminalEmulatorWalkTest, FindsTheEmulatorAboveTheSession) {
  const WalkCase& walk = GetParam();
  FakeProcessTable processes;
  // A process is added one step late, once its parent's pid is known. For "terminal" this gives
  // 500 under 400, 400 under 300, and after the loop 300 (xterm) under 1.
  pid_t child = 500;
  std::optional<std::string> executable = "node";
  for (const auto& [pid, name] : walk.ancestors) {
    processes.add(child, pid, executable);
    child = pid;
    executable = name;
  }
  processes.add(child, walk.parentOfLast, executable);
  EXPECT_EQ(terminalEmulatorProcess(500, processes), walk.emulator) << walk.name;
}

std::vector<WalkCase> walkCases() {
  // A multiplexer ends the walk without a result, even with xterm above it. An unreadable
  // executable is passed over, so konsole above it is still found.
  std::vector<WalkCase> cases = {
      {"terminal", {{400, "bash"}, {300, "xterm"}}, 1, 300},
      {"terminal server", {{400, "bash"}, {300, "gnome-terminal-server"}}, 1, 300},
      {"tmux", {{400, "bash"}, {350, "tmux"}, {300, "xterm"}}, 1, std::nullopt},
      {"screen", {{400, "bash"}, {350, "screen"}}, 1, std::nullopt},
      {"editor", {{400, "bash"}, {380, "code"}, {370, "systemd"}}, 1, std::nullopt},
      {"unreadable executable", {{400, std::nullopt}, {300, "konsole"}}, 1, 300},
      {"unreadable parent", {{400, "bash"}}, std::nullopt, std::nullopt},
      {"first process", {{400, "bash"}}, 1, std::nullopt},
      {"no parent", {{400, "bash"}}, 0, std::nullopt},
  };
  // The 32nd process (the session's 31st ancestor) is the last one looked at.
  for (int depth : {31, 32}) {
    WalkCase deep{depth == 31 ? "31 ancestors" : "32 ancestors", {}, 1, std::nullopt};
    // For depth 31 this adds 30 shells, 1001 to 1030, making kitty the 31st ancestor. For depth 32
    // kitty moves one further up and must not be found.
    for (int i = 1; i < depth; ++i) deep.ancestors.push_back({1000 + i, "bash"});
    deep.ancestors.push_back({2000, "kitty"});
    if (depth == 31) deep.emulator = 2000;
    cases.push_back(deep);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Walks, TerminalEmulatorWalkTest, ::testing::ValuesIn(walkCases()));

TEST(IsShownAnswerTest, OnlyAClearShownAfterSuccess) {
  struct Case {
    int status;
    std::string output;
    bool shown;
  };
  // Surrounding white space is ignored, the line separator U+2028 included, but case counts. An
  // invalid byte or a trailing NUL spoils the answer; the NUL case passes its length of 6, as the
  // string would otherwise end before it.
  const Case cases[] = {
      {0, "shown", true},
      {0, " \n\tshown\r\n", true},
      {0, "shown\u2028", true},
      {1, "shown", false},
      {-1, "shown", false},
      {0, "missing", false},
      {0, "Shown", false},
      {0, "shown shown", false},
      {0, "", false},
      {0, "shown\xff", false},
      {0, std::string("shown\0", 6), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isShownAnswer(c.status, c.output), c.shown) << c.status << " " << c.output;
  }
}

}  // namespace
}  // namespace qm
