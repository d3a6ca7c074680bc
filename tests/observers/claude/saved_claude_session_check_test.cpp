#include "observers/claude/saved_claude_session_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "observers/claude/claude_fixtures.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The real registry question: a live entry carrying the session forbids resuming; once its
// process has ended (entry stale or gone) the saved session may be resumed.
TEST(SavedClaudeSessionResumeTest, AsksTheRegistryOfTheSessionsConfiguration) {
  test::TemporaryDirectory folder;
  const fs::path config = folder / "claude-work";
  const fs::path transcript =
      config / "projects" / "-home-ada-work-quill" / (std::string(kSession) + ".jsonl");
  claude_test::writeFile(transcript, "{}\n");

  SessionNavigation navigation;
  navigation.directory = "/home/ada/work/quill";
  navigation.resumeID = kSession;
  navigation.claudeRegistry = config / "sessions";
  navigation.savedClaudeTranscript = transcript;

  claude_test::FakeProcessTable processes;
  EXPECT_TRUE(canResumeSavedClaudeSession(navigation, processes));  // no registry folder at all

  processes.add(4242, 1741079107);
  claude_test::writeFile(
      config / "sessions" / "4242.json",
      Json{{"pid", 4242}, {"sessionId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}.dump());
  EXPECT_FALSE(canResumeSavedClaudeSession(navigation, processes));

  processes.remove(4242);  // the process ended; its entry stays behind
  EXPECT_TRUE(canResumeSavedClaudeSession(navigation, processes));
}

}  // namespace
}  // namespace qm
