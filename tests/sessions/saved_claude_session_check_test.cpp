/*
 * Checks when a saved Claude session may be resumed. The fixture writes a temporary configuration
 * folder with one transcript and fills a SessionNavigation that passes the check; each test then
 * changes a piece and asks again. The question whether a process still carries the session goes to
 * a callback, which gives a preset answer and records its arguments in asked_. This lets the tests
 * verify both the verdict and whether the registry was consulted at all.
 */
#include "sessions/saved_claude_session_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The members are public because the lambdas in the table of cases reach them through a reference
// to this base class, which protected access would not allow from a derived test.
class SavedClaudeSessionCheckTest : public ::testing::Test {
 public:
  SavedClaudeSessionCheckTest() {
    // The folders must exist before the transcript is written, since opening an output file does
    // not create its parents.
    fs::create_directories(project());
    writeTranscript(std::string(kSession) + ".jsonl");
    navigation_.directory = "/home/ada/work/quill";
    navigation_.resumeID = kSession;
    navigation_.claudeRegistry = config() / "sessions";
    navigation_.savedClaudeTranscript = project() / (std::string(kSession) + ".jsonl");
    navigation_.lastKnownTarget = SessionOpenTarget::terminal;
  }

  fs::path config() const { return folder_ / "claude"; }
  fs::path project() const { return config() / "projects" / "-home-ada-work-quill"; }
  fs::path writeTranscript(const std::string& name) const {
    std::ofstream(project() / name) << "{}\n";
    return project() / name;
  }

  // Asks the check with a registry that answers `noLiveProcess`, remembering the question.
  bool check(bool noLiveProcess = true) {
    // Clears the answer of an earlier call, so a value afterwards proves that this call reached
    // the registry.
    asked_.reset();
    return canResumeSavedClaudeSession(navigation_,
                                       [&](const fs::path& configDirectory, const Uuid& session) {
                                         asked_ = std::make_pair(configDirectory, session);
                                         return noLiveProcess;
                                       });
  }

  test::TemporaryDirectory folder_;
  SessionNavigation navigation_;
  std::optional<std::pair<fs::path, Uuid>> asked_;
};

TEST_F(SavedClaudeSessionCheckTest, SavedSessionWithoutLiveProcessMayBeResumed) {
  EXPECT_TRUE(check());
  ASSERT_TRUE(asked_.has_value());
  // The registry is asked about the parent of its "sessions" folder, not about that folder itself.
  EXPECT_EQ(asked_->first, config());
  EXPECT_EQ(asked_->second, *Uuid::parse(kSession));
}

TEST_F(SavedClaudeSessionCheckTest, LiveProcessCarryingTheSessionForbidsIt) {
  EXPECT_FALSE(check(/*noLiveProcess=*/false));
  // All the file checks passed and the question was put, so the refusal comes from the registry's
  // answer.
  EXPECT_TRUE(asked_.has_value());
}

TEST_F(SavedClaudeSessionCheckTest, RegistryWithTrailingSeparatorNamesTheSameConfiguration) {
  // A path ending in a separator has an empty last component, so its plain parent would be
  // ".../sessions" and not the configuration folder.
  navigation_.claudeRegistry = fs::path(config().string() + "/sessions/");
  EXPECT_TRUE(check());
  EXPECT_EQ(asked_->first, config());
}

TEST_F(SavedClaudeSessionCheckTest, TranscriptNameMayUseTheOtherLetterCase) {
  // The upper-case file is really created, so the test also holds where file names are
  // case-sensitive. The name has to be compared with the lower-case resume id as a UUID, not as
  // text.
  navigation_.savedClaudeTranscript = writeTranscript("0F8FAD5B-D9CB-469F-A165-70867728950E.jsonl");
  EXPECT_TRUE(check());
}

TEST_F(SavedClaudeSessionCheckTest, EachMissingOrWrongPieceFailsBeforeTheRegistryIsAsked) {
  struct Case {
    const char* what;
    std::function<void(SavedClaudeSessionCheckTest&)> change;
  };
  const Case cases[] = {
      {"no transcript", [](auto& t) { t.navigation_.savedClaudeTranscript.reset(); }},
      {"no registry", [](auto& t) { t.navigation_.claudeRegistry.reset(); }},
      {"no resume id", [](auto& t) { t.navigation_.resumeID.reset(); }},
      {"resume id not a UUID", [](auto& t) { t.navigation_.resumeID = "session-1"; }},
      {"extension json",
       [](auto& t) {
         // The file exists under the right session id, so only the extension can cause the
         // refusal.
         t.navigation_.savedClaudeTranscript = t.writeTranscript(std::string(kSession) + ".json");
       }},
      {"another session's transcript",
       [](auto& t) {
         t.navigation_.savedClaudeTranscript =
             t.writeTranscript("7c9e6679-7425-40de-944b-e07fc1f90ae7.jsonl");
       }},
      {"transcript gone", [](auto& t) { fs::remove(*t.navigation_.savedClaudeTranscript); }},
      {"transcript is a symbolic link",
       [](auto& t) {
         // The link points to an existing regular file. Following it would find a readable
         // transcript, so the check has to look at the link itself.
         auto real = t.writeTranscript("elsewhere.jsonl");
         fs::remove(*t.navigation_.savedClaudeTranscript);
         fs::create_symlink(real, *t.navigation_.savedClaudeTranscript);
       }},
      {"transcript is a folder",
       [](auto& t) {
         fs::remove(*t.navigation_.savedClaudeTranscript);
         fs::create_directory(*t.navigation_.savedClaudeTranscript);
       }},
  };
  for (const auto& c : cases) {
    SavedClaudeSessionCheckTest& self = *this;
    navigation_.resumeID = kSession;
    navigation_.claudeRegistry = config() / "sessions";
    navigation_.savedClaudeTranscript = project() / (std::string(kSession) + ".jsonl");
    // Earlier cases leave other files, a link or nothing at the transcript's path. Starting from
    // an empty folder keeps one case from affecting the next.
    fs::remove_all(project());
    fs::create_directories(project());
    writeTranscript(std::string(kSession) + ".jsonl");
    c.change(self);
    EXPECT_FALSE(check()) << c.what;
    // The callback would have answered true here, so the refusal must come from the checks made
    // before it.
    EXPECT_FALSE(asked_.has_value()) << c.what;
  }
}

}  // namespace
}  // namespace qm
