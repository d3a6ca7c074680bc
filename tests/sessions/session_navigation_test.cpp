/*
 * Checks how a session is reopened and how a terminal process is recognised again. The first half
 * turns a SessionNavigation into a desktop link or a shell command by pure text building, where a
 * missing or malformed piece yields no result instead of a partial one. The second half reads a
 * process identity from a fake process table or from real child processes, tests when it stops
 * being valid and passes it through JSON. An identity is valid only as long as the process keeps
 * both its start time and its terminal.
 */
#include "sessions/session_navigation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/child_process.h"
#include "support/fake_process_table.h"
#include "support/pty_child.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

// One UUID in each letter case, to show that either is accepted and that the link repeats it
// unchanged.
constexpr const char* kUpperUuid = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(SessionOpenTargetTest, RawTexts) {
  EXPECT_EQ(toString(SessionOpenTarget::desktop), "desktop");
  EXPECT_EQ(sessionOpenTargetFromString("terminal"), SessionOpenTarget::terminal);
  // Matching is exact, so a different letter case gives no target, just as an empty text does.
  EXPECT_EQ(sessionOpenTargetFromString("Terminal"), std::nullopt);
  EXPECT_EQ(sessionOpenTargetFromString(""), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Desktop deep links

TEST(DesktopURLTest, BuildsOnlyWellFormedLinks) {
  // The longest id that is accepted: "local_" has 6 characters and 64 follow. One more letter
  // makes 71 and is refused.
  const std::string local64 = "local_" + std::string(64, 'a');  // 70 characters in all
  struct Case {
    const char* name;
    const char* provider;
    std::optional<std::string> desktopID;
    std::optional<std::string> expected;
  };
  // The provider selects both the link and the form of id it takes. Codex and Codex CLI need a
  // UUID; Claude and Claude Code need "local_" followed by at least one ASCII letter, digit or
  // dash. An id of the other form is refused, and so is a valid UUID with an unknown provider.
  const Case cases[] = {
      {"no desktop id", "Codex", std::nullopt, std::nullopt},
      {"Codex non-UUID", "Codex", "thread-1", std::nullopt},
      {"Codex upper-case UUID kept", "Codex", kUpperUuid,
       std::string("codex://threads/") + kUpperUuid},
      {"Codex CLI lower-case UUID", "Codex CLI", kUuid, std::string("codex://threads/") + kUuid},
      {"Codex with a Claude id", "Codex", "local_abc", std::nullopt},
      {"Claude with a UUID", "Claude", kUuid, std::nullopt},
      {"Claude bare prefix", "Claude", "local_", std::nullopt},
      {"Claude underscore after prefix", "Claude", "local_a_b", std::nullopt},
      {"Claude dash and digits", "Claude", std::string("local_") + kUuid,
       std::string("claude://code/continue?session=local_") + kUuid},
      {"Claude 70 characters", "Claude", local64, "claude://code/continue?session=" + local64},
      {"Claude 71 characters", "Claude", local64 + "b", std::nullopt},
      {"Claude non-ASCII letter", "Claude", "local_\u00E9t\u00E9", std::nullopt},
      {"Claude space", "Claude", "local_a b", std::nullopt},
      {"Claude Code provider", "Claude Code", "local_x1", "claude://code/continue?session=local_x1"},
      {"provider matched case-sensitively", "claude", "local_x1", std::nullopt},
      {"other provider", "Gemini", kUuid, std::nullopt},
  };
  for (const auto& c : cases) {
    SessionNavigation navigation;
    navigation.desktopID = c.desktopID;
    EXPECT_EQ(navigation.desktopURL(c.provider), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Terminal resume commands

class TerminalCommandTest : public ::testing::Test {
 protected:
  // Has to be declared before homeVariable, whose initialiser reads its path. Members are
  // destroyed in reverse order, so the variable's guard goes first and the folder last.
  test::TemporaryDirectory home;
  test::ScopedEnvironment homeVariable{"HOME", home.path().string()};

  // Yields a navigation that terminalCommand() accepts, so a test has to change just the piece it
  // is about.
  SessionNavigation navigation(std::string directory = "/w") const {
    SessionNavigation n;
    n.directory = std::move(directory);
    n.resumeID = kUuid;
    return n;
  }
  // The quoted resume id, which ends each expected command.
  const std::string u = std::string("'") + kUuid + "'";
};

TEST_F(TerminalCommandTest, CodexResumesThroughTheDaemonSocket) {
  auto n = navigation();
  n.daemonSocket = "/s/daemon.sock";
  EXPECT_EQ(n.terminalCommand("Codex", "/t/codex"),
            "cd -- '/w' && exec '/t/codex' '--remote' 'unix:///s/daemon.sock' 'resume' " + u);
  // Without a socket both the option and its value disappear, so no empty argument is left behind.
  n.daemonSocket.reset();
  EXPECT_EQ(n.terminalCommand("Codex CLI", "/t/codex"),
            "cd -- '/w' && exec '/t/codex' 'resume' " + u);
}

TEST_F(TerminalCommandTest, QuotesSingleQuotesInsideEveryPiece) {
  auto n = navigation("/home/a/it's here");
  // A shell cannot escape a quote inside single quotes. The text is therefore closed, followed by
  // an escaped quote and opened again, so it's becomes 'it'\''s'.
  EXPECT_EQ(n.terminalCommand("Codex", "/opt/o'neil/codex"),
            "cd -- '/home/a/it'\\''s here' && exec '/opt/o'\\''neil/codex' 'resume' " + u);
}

TEST_F(TerminalCommandTest, RefusesMissingOrUnsafePieces) {
  struct Case {
    const char* name;
    SessionNavigation navigation;
    const char* provider;
    std::string executable;
  };
  // Each of these starts from an accepted navigation and spoils one thing, so a refusal points to
  // that piece.
  auto noResume = navigation();
  noResume.resumeID.reset();
  auto badResume = navigation();
  badResume.resumeID = "not-a-uuid";
  auto relativeSocket = navigation();
  relativeSocket.daemonSocket = "s/daemon.sock";
  auto socketWithNewline = navigation();
  socketWithNewline.daemonSocket = "/s/daemon.sock\nrm -rf ~";
  // A saved session needs the registry to tell which configuration it belongs to. A live one
  // without a registry is accepted in the next test.
  auto savedWithoutRegistry = navigation();
  savedWithoutRegistry.savedClaudeTranscript = "/c/projects/p/x.jsonl";
  auto registryWithNewline = navigation();
  registryWithNewline.savedClaudeTranscript = "/c/projects/p/x.jsonl";
  registryWithNewline.claudeRegistry = "/c\r/sessions";
  // Line feed, carriage return and NUL are refused outright, not quoted. The executable with a NUL
  // is built with its length of 10, because a plain C string would end at the NUL and become
  // "/t/cla".
  const Case cases[] = {
      {"no resume id", noResume, "Codex", "/t/codex"},
      {"resume id not a UUID", badResume, "Claude", "/t/claude"},
      {"relative directory", navigation("w"), "Codex", "/t/codex"},
      {"empty directory", navigation(""), "Claude", "/t/claude"},
      {"relative executable", navigation(), "Codex", "codex"},
      {"line feed in directory", navigation("/w\n"), "Codex", "/t/codex"},
      {"NUL in executable", navigation(), "Claude", std::string("/t/cla\0ude", 10)},
      {"relative daemon socket", relativeSocket, "Codex", "/t/codex"},
      {"daemon socket with line feed", socketWithNewline, "Codex", "/t/codex"},
      {"saved Claude session without registry", savedWithoutRegistry, "Claude", "/t/claude"},
      {"registry with carriage return", registryWithNewline, "Claude", "/t/claude"},
      {"other provider", navigation(), "Gemini", "/t/gemini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.navigation.terminalCommand(c.provider, c.executable), std::nullopt) << c.name;
  }
}

TEST_F(TerminalCommandTest, ClaudeNamesANonDefaultConfigurationOnlyForSavedSessions) {
  // The local name hides the fixture member of the same name, hence the explicit this.
  const std::string home = this->home.path().string();
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> registry;
    bool saved;
    std::string prefix;
  };
  // The configuration folder is the parent of the registry once dot components are resolved:
  // "/x/./c/../d/sessions/" gives "/x/d". It is named in the command only if the session is saved
  // and the folder is not ".claude" under HOME. The neighbour ".claude-work" shows that whole
  // paths are compared, not their beginnings.
  const Case cases[] = {
      {"live, no registry", std::nullopt, false, ""},
      {"live in another configuration", "/c/sessions", false, ""},
      {"saved in another configuration", "/c/sessions", true,
       "'/usr/bin/env' 'CLAUDE_CONFIG_DIR=/c' "},
      {"saved, registry with dot components", "/x/./c/../d/sessions/", true,
       "'/usr/bin/env' 'CLAUDE_CONFIG_DIR=/x/d' "},
      {"saved in the default configuration", home + "/.claude/sessions", true, ""},
      {"saved in the default configuration, written with .. and .",
       home + "/./other/../.claude/./sessions", true, ""},
      {"saved beside the default configuration", home + "/.claude-work/sessions", true,
       "'/usr/bin/env' 'CLAUDE_CONFIG_DIR=" + home + "/.claude-work' "},
  };
  for (const auto& c : cases) {
    auto n = navigation();
    n.claudeRegistry = c.registry;
    // The transcript's path is unrelated to the registry, yet the expected folder still follows
    // the registry. Here the transcript just marks the session as saved.
    if (c.saved) n.savedClaudeTranscript = "/anywhere/" + std::string(kUuid) + ".jsonl";
    EXPECT_EQ(n.terminalCommand("Claude", "/t/claude"),
              "cd -- '/w' && exec " + c.prefix + "'/t/claude' '--resume' " + u)
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Terminal process identity

TEST(TerminalNameTest, AcceptsPseudoTerminalsOnly) {
  // After "pts/" only digits may follow, and there may be none at all, so "pts/" itself is
  // accepted. A sign, a letter or a further slash is refused.
  const std::pair<const char*, bool> cases[] = {
      {"pts/0", true},  {"pts/17", true}, {"pts/", true},   {"pts/1a", false},
      {"pts", false},   {"tty1", false},  {"ttyS0", false}, {"console", false},
      {"pts/-1", false}, {"", false},     {"pts/1/2", false},
  };
  for (const auto& [name, accepted] : cases) {
    EXPECT_EQ(isAcceptedTerminalName(name), accepted) << name;
  }
}

// A process started at 1'700'000'000 s plus `microseconds`, on `terminal`.
void declare(test::FakeProcessTable& table, pid_t pid, std::uint64_t microseconds,
             std::optional<std::string> terminal) {
  table.add(pid, std::nullopt, std::nullopt, std::move(terminal));
  // Set after add(), because the start time is written into the entry that the table already
  // holds.
  table.process(pid).start = ProcessStartTime{1'700'000'000, microseconds, 0};
}

TEST(TerminalProcessIdentityTest, ReadsStartTimeAndTerminal) {
  test::FakeProcessTable table;
  declare(table, 42, 123456, "/dev/pts/7");
  declare(table, 43, 0, "/dev/pts/");
  declare(table, 44, 0, std::nullopt);
  declare(table, 45, 0, "/dev/tty1");
  declare(table, 46, 0, "pts/3");

  // The identity keeps the full path including "/dev/", and the whole seconds and microseconds of
  // the start time as separate numbers.
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(42, table),
            (TerminalProcessIdentity{42, 1'700'000'000, 123456, "/dev/pts/7"}));
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(43, table)->tty, "/dev/pts/");
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(44, table), std::nullopt);  // no terminal
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(45, table), std::nullopt);  // a console
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(46, table), std::nullopt);  // not under /dev/
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(47, table), std::nullopt);  // no such process
}

TEST(TerminalProcessIdentityTest, StopsBeingValidWhenTheProcessOrTerminalChanges) {
  test::FakeProcessTable table;
  declare(table, 42, 5, "/dev/pts/7");
  auto identity = TerminalProcessIdentity::fromProcess(42, table);
  ASSERT_TRUE(identity);
  EXPECT_TRUE(identity->isStillValid(table));

  // The start time is unchanged here, so the different terminal alone ends the validity.
  table.process(42).terminal = "/dev/pts/8";
  EXPECT_FALSE(identity->isStillValid(table));
  // The terminal is back to the recorded one, so only the start time differs: 6 microseconds
  // against 5. The pid alone cannot tell two processes apart.
  declare(table, 42, 6, "/dev/pts/7");  // pid reused by another process
  EXPECT_FALSE(identity->isStillValid(table));
  table.process(42).terminal.reset();
  EXPECT_FALSE(identity->isStillValid(table));
  table.remove(42);
  EXPECT_FALSE(identity->isStillValid(table));
}

TEST(TerminalProcessIdentityTest, LiveChildOnAPseudoTerminal) {
  test::PtyChild child;
  // Without a table argument the identity is read from the running system, which tests the real
  // lookup as well as the comparison.
  auto identity = TerminalProcessIdentity::fromProcess(child.pid());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->pid, child.pid());
  EXPECT_EQ(identity->tty, child.terminalPath());
  // This is the part below a whole second, so it stays under 1'000'000.
  EXPECT_LT(identity->startedMicroseconds, 1'000'000u);
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(child.pid()), identity);  // stable
  EXPECT_TRUE(identity->isStillValid());

  child.kill();
  // The identity object still holds its old values; validity is looked up anew on each call.
  EXPECT_FALSE(identity->isStillValid());
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(child.pid()), std::nullopt);
}

TEST(TerminalProcessIdentityTest, ProcessWithoutTerminalHasNoIdentity) {
  // The process is alive, so it is the missing terminal that leaves it without an identity.
  test::ChildProcess child;
  EXPECT_EQ(TerminalProcessIdentity::fromProcess(child.pid()), std::nullopt);
}

TEST(TerminalProcessIdentityTest, JsonRoundTrip) {
  TerminalProcessIdentity identity{4242, 1'700'000'123, 999'999, "/dev/pts/3"};
  Json json = identity.toJson();
  // Pins the four key names and writes the numbers as JSON numbers, which a round trip alone would
  // not show.
  EXPECT_EQ(json, parseJsonValue(R"({"pid": 4242, "startedSeconds": 1700000123,
                                     "startedMicroseconds": 999999, "tty": "/dev/pts/3"})"));
  EXPECT_EQ(TerminalProcessIdentity::fromJson(json), identity);
  // Goes through text once more, so that a loss in writing or parsing would be noticed.
  auto reparsed = parseJsonValue(dumpJson(json));
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(TerminalProcessIdentity::fromJson(*reparsed), identity);
}

TEST(TerminalProcessIdentityTest, JsonDecodingNeedsAllFourKeysWithTheirTypes) {
  // Each row has one thing wrong: a missing key, a wrong type, a fraction, a negative start or a
  // value out of range. The pid 2147483648 is one above the largest signed 32-bit number. The last
  // row has all the values but is an array, not an object.
  const char* refused[] = {
      R"({"pid": 1, "startedSeconds": 2, "startedMicroseconds": 3})",
      R"({"pid": 1, "startedSeconds": 2, "tty": "/dev/pts/1"})",
      R"({"startedSeconds": 2, "startedMicroseconds": 3, "tty": "/dev/pts/1"})",
      R"({"pid": "1", "startedSeconds": 2, "startedMicroseconds": 3, "tty": "/dev/pts/1"})",
      R"({"pid": 1, "startedSeconds": 2, "startedMicroseconds": 3, "tty": 1})",
      R"({"pid": 1, "startedSeconds": 2.5, "startedMicroseconds": 3, "tty": "/dev/pts/1"})",
      R"({"pid": 1, "startedSeconds": -2, "startedMicroseconds": 3, "tty": "/dev/pts/1"})",
      R"({"pid": 1, "startedSeconds": true, "startedMicroseconds": 3, "tty": "/dev/pts/1"})",
      R"({"pid": 2147483648, "startedSeconds": 2, "startedMicroseconds": 3, "tty": "/dev/pts/1"})",
      R"({"pid": 1, "startedSeconds": 2, "startedMicroseconds": null, "tty": "/dev/pts/1"})",
      R"([1, 2, 3, "/dev/pts/1"])",
  };
  for (const char* text : refused) {
    auto json = parseJsonValue(text);
    // The texts have to parse as JSON, so that the refusal below comes from the decoding and not
    // from a syntax error.
    ASSERT_TRUE(json) << text;
    EXPECT_EQ(TerminalProcessIdentity::fromJson(*json), std::nullopt) << text;
  }
  // Decoding checks types and ranges but not meaning: a pid of -1 and an empty terminal are
  // accepted. The seconds are the largest unsigned 64-bit number, which a detour through a signed
  // or floating-point type would not preserve.
  auto largest = parseJsonValue(R"({"pid": -1, "startedSeconds": 18446744073709551615,
                                    "startedMicroseconds": 0, "tty": ""})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(TerminalProcessIdentity::fromJson(*largest),
            (TerminalProcessIdentity{-1, 18446744073709551615u, 0, ""}));
}

}  // namespace
}  // namespace qm
