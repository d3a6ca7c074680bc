/*
 * Exercises the catalog that turns files on disk into saved Claude sessions, from two sources:
 * command-line transcripts under a configuration folder and desktop app records under the home
 * folder. Each test writes files into a temporary home, runs the catalog over it and checks the
 * sessions that come back, keyed by "claude:" plus an id. One catalog object lives through a whole
 * test, so later passes run against the cache left by earlier ones. Tests that count on a cache
 * hit therefore fix the file's modification date by hand, while the others simply rewrite the
 * file.
 */
#include "observers/claude/claude_session_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/text.h"
#include "observers/claude/claude_fixtures.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// These ids are in lower case, and letter case matters when a transcript's lines are compared with
// its file name. Tests that need the other case spell the id out themselves.
constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kAccount = "9b2c8f1e-3d4a-4b5c-8d6e-7f8091a2b3c4";
constexpr const char* kOrganization = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
// A desktop record's name is "local_" followed by a UUID, and its sessionId field has to repeat
// that name.
constexpr const char* kDesktopId = "local_3b241101-e2bb-4255-8caf-4136c566a962";

// The default time carries milliseconds because a timestamp without a fraction is not taken as
// activity.
Json line(const std::string& type, const std::string& timestamp = "2025-03-04T09:05:07.123Z",
          const std::string& session = kSession) {
  return claude_test::transcriptLine(type, timestamp, session);
}

// Every record ends in a line feed, the last one too, since a last line without one counts as
// unfinished and is skipped.
std::string lines(const std::vector<Json>& records) {
  std::string text;
  for (const auto& record : records) text += record.dump() + "\n";
  return text;
}

// A line of `type` padded with a filler field to exactly `bytes` bytes, line feed included.
std::string paddedLine(Json record, std::size_t bytes) {
  // The empty filler is added before measuring so that its key and quotes are already counted.
  // Each 'x' then adds exactly one byte, as it needs no escaping. `bytes` must be at least the
  // measured base, because the subtraction is unsigned.
  record["filler"] = "";
  std::size_t base = record.dump().size() + 1;
  record["filler"] = std::string(bytes - base, 'x');
  return record.dump() + "\n";
}

// Gives each test its own home folder and a fresh catalog, so neither files nor cache entries
// carry over from one test to the next.
class ClaudeSessionCatalogTest : public ::testing::Test {
 protected:
  fs::path config() const { return home_ / ".claude"; }
  // The file name without its extension is the session id that the lines inside must carry. An
  // empty `configDir` stands for the default configuration folder.
  fs::path transcript(const std::string& session = kSession, const fs::path& configDir = {},
                      const std::string& project = "-home-ada-work-quill") const {
    return (configDir.empty() ? config() : configDir) / "projects" / project / (session + ".jsonl");
  }
  // Records lie two folders deep, account and then organization, and both folder names have to be
  // UUIDs.
  fs::path desktopRecord(const std::string& id = kDesktopId) const {
    return claudeDesktopSessionsDirectory(home_.path()) / kAccount / kOrganization / (id + ".json");
  }

  // An empty list is replaced by the default folder, so this helper cannot be used to test a pass
  // without configuration folders.
  std::map<std::string, AgentSession> refresh(std::vector<fs::path> configs = {}) {
    if (configs.empty()) configs = {config()};
    return catalog_.refresh(home_.path(), configs);
  }

  // The one session the catalog finds, or a failure.
  AgentSession onlySession() {
    // The size check does not stop the test, so an empty result yields a default session and the
    // caller's own checks then fail as well, without reading past the end of the map.
    auto sessions = refresh();
    EXPECT_EQ(sessions.size(), 1u);
    return sessions.empty() ? AgentSession{} : sessions.begin()->second;
  }

  test::TemporaryDirectory home_;
  ClaudeSessionCatalog catalog_;
};

// Covers the whole mapping from transcript to session. The title is trimmed, the project is the
// last part of the working directory, and the registry is the "sessions" folder beside "projects".
// The session counts as saved and not observed, so its status stays unknown and no live process is
// named.
TEST_F(ClaudeSessionCatalogTest, TranscriptBecomesASavedSession) {
  Json titled = line("user");
  titled["aiTitle"] = "  Parser fixes \n";
  claude_test::writeFile(transcript(), lines({line("user", "2025-03-04T09:05:07.123Z"), titled,
                                              line("assistant", "2025-03-04T09:06:00.5+01:00"),
                                              line("summary", "2025-03-04T11:00:00.000Z")}));
  AgentSession session = onlySession();
  EXPECT_EQ(session.id, std::string("claude:") + kSession);
  EXPECT_EQ(session.provider, "Claude");
  EXPECT_EQ(session.project, "quill");
  EXPECT_EQ(session.title, "Parser fixes");
  EXPECT_EQ(session.status, SessionStatus::unknown);
  EXPECT_FALSE(session.observed);
  EXPECT_EQ(session.navigation.directory, "/home/ada/work/quill");
  EXPECT_FALSE(session.navigation.desktopID.has_value());
  EXPECT_EQ(session.navigation.resumeID, kSession);
  EXPECT_FALSE(session.navigation.terminalProcess.has_value());
  EXPECT_FALSE(session.navigation.liveClaudeProcess);
  EXPECT_EQ(session.navigation.claudeRegistry, config() / "sessions");
  EXPECT_EQ(session.navigation.lastKnownTarget, SessionOpenTarget::terminal);
  EXPECT_EQ(session.navigation.savedClaudeTranscript, transcript());
  // The "summary" line is no message; the assistant's 09:06:00.5+01:00 is 08:06 UTC.
  EXPECT_EQ(session.lastActivityAt, *parseISO8601("2025-03-04T09:05:07.123Z"));
  EXPECT_EQ(session.origin, SessionOrigin::cli);
  EXPECT_TRUE(session.usageAccountAttributionVerified);
  EXPECT_FALSE(session.notificationEvidence.has_value());
  EXPECT_FALSE(session.usageAccountID.has_value());
}

// The title sits on the very last line, after 103 lines of 1000 bytes, so it is found only if
// reading goes on to the end of the file.
TEST_F(ClaudeSessionCatalogTest, ReadsEveryLineOfASmallTranscriptButNotAnUnfinishedLastOne) {
  Json titled = line("user");
  titled["customTitle"] = "Last line title";
  std::string body;
  while (body.size() < 100 * 1024) body += paddedLine(line("user"), 1000);
  claude_test::writeFile(transcript(), body + titled.dump() + "\n");
  EXPECT_EQ(onlySession().title, "Last line title");

  // Without the line feed the same line might still be in the middle of being written, so its
  // title is left out and the default title appears.
  claude_test::writeFile(transcript(), body + titled.dump());  // no final line feed
  EXPECT_EQ(onlySession().title, "Claude Code session");
}

TEST_F(ClaudeSessionCatalogTest, LongTranscriptIsReadOnlyAtItsEnds) {
  // 300 lines of 1 KiB. The head holds lines 0…127 whole; the tail starts exactly at line 172,
  // which it still drops, as it cannot know that it starts at a line's beginning.
  const std::size_t kLine = 1024;
  std::vector<std::string> body(300, paddedLine(line("user", "2025-03-04T09:00:00.000Z"), kLine));
  auto titled = [&](std::size_t index, const char* key, const char* title, const char* time) {
    Json record = line(index == 290 ? "assistant" : "user", time);
    record[key] = title;
    body[index] = paddedLine(record, kLine);
  };
  titled(127, "customTitle", "end of the head", "2025-03-04T09:30:00.000Z");
  titled(150, "customTitle", "middle", "2025-03-04T12:00:00.000Z");
  titled(172, "customTitle", "start of the tail", "2025-03-04T12:00:00.000Z");
  titled(290, "aiTitle", "near the end", "2025-03-04T10:00:00.000Z");
  std::string text;
  for (const auto& piece : body) text += piece;
  ASSERT_EQ(text.size(), 300 * kLine);
  claude_test::writeFile(transcript(), text);
  AgentSession session = onlySession();
  EXPECT_EQ(session.title, "end of the head");
  EXPECT_EQ(session.lastActivityAt, *parseISO8601("2025-03-04T10:00:00.000Z"));
}

TEST_F(ClaudeSessionCatalogTest, TranscriptsThatGiveNoSession) {
  struct Case {
    const char* what;
    std::vector<Json> records;
  };
  // A desktop entry point on the first line rules the transcript out, even though the next line
  // says otherwise.
  Json desktopStart = line("user");
  desktopStart["entrypoint"] = "claude-desktop";
  // Entry point and working directory are both required, so a transcript in which no line has one
  // of them gives no session and not a half-filled one.
  Json noEntrypoint = line("user");
  noEntrypoint.erase("entrypoint");
  Json noCwd = line("user");
  noCwd.erase("cwd");
  Json otherSession = line("user", "2025-03-04T09:05:07.123Z", kOtherSession);
  Json sidechain = line("user");
  sidechain["isSidechain"] = true;
  Json meta = line("user");
  meta["isMeta"] = true;
  const Case cases[] = {
      {"started in the desktop app", {desktopStart, line("user")}},
      {"no entrypoint anywhere", {noEntrypoint, noEntrypoint}},
      {"no working directory", {noCwd, noCwd}},
      {"only other sessions, side chains and meta lines", {otherSession, sidechain, meta}},
  };
  for (const auto& c : cases) {
    claude_test::writeFile(transcript(), lines(c.records));
    EXPECT_THAT(refresh(), IsEmpty()) << c.what;
  }
  claude_test::writeFile(transcript(), "");
  EXPECT_THAT(refresh(), IsEmpty()) << "empty file";
}

// The lines to be ignored are dated a day later or carry a title of their own, so if a single one
// were used, the date, title or directory would come out wrong.
TEST_F(ClaudeSessionCatalogTest, LinesOfOtherSessionsSideChainsAndMetaAreIgnored) {
  // This line comes first and claims the desktop entry point; if it were counted, the transcript
  // would be taken for a desktop one and give no session at all.
  Json other = line("user", "2025-03-05T09:00:00.000Z", kOtherSession);
  other["entrypoint"] = "claude-desktop";
  other["cwd"] = "/elsewhere";
  other["customTitle"] = "other";
  Json sidechain = line("assistant", "2025-03-05T09:00:00.000Z");
  sidechain["isSidechain"] = true;
  sidechain["cwd"] = "/sidechain";
  sidechain["customTitle"] = "sidechain";
  Json meta = line("user", "2025-03-05T09:00:00.000Z");
  meta["isMeta"] = true;
  meta["customTitle"] = "meta";
  // A flag of the wrong type makes the whole line unusable; it is not treated as false, so neither
  // its title nor its later date is taken.
  Json wrongType = line("user", "2025-03-05T09:00:00.000Z");
  wrongType["isMeta"] = "no";
  wrongType["customTitle"] = "wrong type";
  // A null title counts as absent, which lets the generated title on the same line through.
  Json nulls = line("user");
  nulls["customTitle"] = nullptr;
  nulls["aiTitle"] = "kept";
  claude_test::writeFile(transcript(),
                         lines({other, line("user"), sidechain, meta, wrongType, nulls}) +
                             "not json\n[1,2]\n{\"sessionId\":\"" + kSession + "\"}\n");
  AgentSession session = onlySession();
  EXPECT_EQ(session.navigation.directory, "/home/ada/work/quill");
  EXPECT_EQ(session.title, "kept");
  EXPECT_EQ(session.lastActivityAt, *parseISO8601("2025-03-04T09:05:07.123Z"));
}

// One line lacks the fraction and the other has a space in place of the "T". Both still count for
// entry point and directory, so the session exists but has no activity date.
TEST_F(ClaudeSessionCatalogTest, TimestampsNeedFractionalSeconds) {
  claude_test::writeFile(transcript(), lines({line("user", "2025-03-04T09:05:07Z"),
                                              line("assistant", "2025-03-04 09:05:07.100Z")}));
  EXPECT_FALSE(onlySession().lastActivityAt.has_value());
}

// Rank decides and not position: the custom title wins although the generated one comes later.
TEST_F(ClaudeSessionCatalogTest, CustomTitleBeatsAiTitleAndBlankTitlesFallBack) {
  Json custom = line("user");
  custom["customTitle"] = "Chosen by the user";
  Json ai = line("assistant");
  ai["aiTitle"] = "Generated later";
  claude_test::writeFile(transcript(), lines({custom, ai}));
  EXPECT_EQ(onlySession().title, "Chosen by the user");

  // A blank custom title still hides the generated one, so the result is the default title and not
  // "Generated later".
  custom["customTitle"] = " \n\t ";
  claude_test::writeFile(transcript(), lines({ai, custom}));
  EXPECT_EQ(onlySession().title, "Claude Code session");

  std::string longTitle;
  // One family emoji is several code points joined into a single visible character. The limit of
  // 500 counts such characters, so a cut by bytes or code points would give a different count.
  for (int i = 0; i < 600; ++i) longTitle += "👩‍👩‍👧";
  custom["customTitle"] = longTitle;
  claude_test::writeFile(transcript(), lines({custom}));
  EXPECT_EQ(characterCount(onlySession().title), 500u);
}

// Every decoy holds the same valid body, so only its name, place or kind can keep it out.
TEST_F(ClaudeSessionCatalogTest, OnlyUuidNamedRegularJsonlFilesAreRead) {
  const std::string body = lines({line("user")});
  claude_test::writeFile(transcript(), body);
  auto project = transcript().parent_path();
  claude_test::writeFile(project / "notes.jsonl", body);
  claude_test::writeFile(project / (std::string(kOtherSession) + ".json"), body);
  claude_test::writeFile(project / (std::string(".") + kOtherSession + ".jsonl"), body);
  claude_test::writeFile(
      config() / "projects" / ".hidden" / (std::string(kOtherSession) + ".jsonl"), body);
  claude_test::writeFile(config() / "projects" / (std::string(kOtherSession) + ".jsonl"), body);
  // A symbolic link to a transcript, and a project folder that is a link, are not followed.
  fs::create_symlink(transcript(), project / "3b241101-e2bb-4255-8caf-4136c566a962.jsonl");
  fs::create_directory_symlink(project, config() / "projects" / "linked");
  auto sessions = refresh();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->first, std::string("claude:") + kSession);
  // Files that yield nothing are cached as well, so a single cache entry shows that the decoys
  // were never taken up as transcripts, which the session count alone would not tell.
  EXPECT_EQ(catalog_.files().size(), 1u);
}

// The comparison with the sessionId in the lines is case-sensitive, and the id and resume id keep
// the spelling of the file name.
TEST_F(ClaudeSessionCatalogTest, UpperCaseTranscriptNameIsKeptAsWritten) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  claude_test::writeFile(transcript(upper),
                         lines({line("user", "2025-03-04T09:05:07.123Z", kSession)}));
  EXPECT_THAT(refresh(), IsEmpty());  // its lines name the session in lower case
  claude_test::writeFile(transcript(upper),
                         lines({line("user", "2025-03-04T09:05:07.123Z", upper)}));
  AgentSession session = onlySession();
  EXPECT_EQ(session.id, "claude:" + upper);
  EXPECT_EQ(session.navigation.resumeID, upper);
}

// Unlike a transcript, a record holds its activity as a number of milliseconds, and keys the
// catalog does not use, such as "model", do no harm.
TEST_F(ClaudeSessionCatalogTest, DesktopRecordBecomesADesktopSession) {
  claude_test::writeFile(desktopRecord(), Json{{"sessionId", kDesktopId},
                                               {"cliSessionId", kSession},
                                               {"cwd", "/home/ada/work/quill"},
                                               {"title", "  Desktop work  "},
                                               {"lastActivityAt", 1741079900000.0},
                                               {"isArchived", false},
                                               {"model", "ignored"}}
                                              .dump());
  AgentSession session = onlySession();
  EXPECT_EQ(session.id, std::string("claude:") + kDesktopId);
  EXPECT_EQ(session.provider, "Claude");
  EXPECT_EQ(session.project, "quill");
  EXPECT_EQ(session.title, "Desktop work");
  EXPECT_EQ(session.status, SessionStatus::unknown);
  EXPECT_EQ(session.navigation.directory, "/home/ada/work/quill");
  EXPECT_EQ(session.navigation.desktopID, kDesktopId);
  // The resume id is the command-line session id, while the session's own key is built from the
  // desktop id.
  EXPECT_EQ(session.navigation.resumeID, kSession);
  // Registry and transcript stay empty because both belong to a configuration folder, and a
  // desktop record is found without one.
  EXPECT_FALSE(session.navigation.claudeRegistry.has_value());
  EXPECT_FALSE(session.navigation.savedClaudeTranscript.has_value());
  EXPECT_FALSE(session.navigation.liveClaudeProcess);
  EXPECT_EQ(session.navigation.lastKnownTarget, SessionOpenTarget::desktop);
  EXPECT_EQ(session.lastActivityAt, Date::fromMillisecondsSince1970(1741079900000.0));
  EXPECT_EQ(session.origin, SessionOrigin::desktop);
  EXPECT_TRUE(session.usageAccountAttributionVerified);
}

// Each case changes one field of a record that is otherwise accepted. A known field of the wrong
// type refuses the record as a whole: 0 is not taken for false, nor a text of digits for a number.
TEST_F(ClaudeSessionCatalogTest, DesktopRecordsThatGiveNoSession) {
  const Json good{{"sessionId", kDesktopId}, {"lastActivityAt", 1741079900000.0}};
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  const Case cases[] = {
      {"archived", [](Json& j) { j["isArchived"] = true; }},
      {"other session id", [](Json& j) { j["sessionId"] = "local_other"; }},
      {"no last activity", [](Json& j) { j.erase("lastActivityAt"); }},
      {"null last activity", [](Json& j) { j["lastActivityAt"] = nullptr; }},
      {"title of the wrong type", [](Json& j) { j["title"] = 5; }},
      {"archived as a number", [](Json& j) { j["isArchived"] = 0; }},
      {"last activity as text", [](Json& j) { j["lastActivityAt"] = "1741079900000"; }},
  };
  for (const auto& c : cases) {
    Json json = good;
    c.change(json);
    claude_test::writeFile(desktopRecord(), json.dump());
    EXPECT_THAT(refresh(), IsEmpty()) << c.what;
  }

  // Zero is a valid number, so the record is accepted and merely has no activity date, whereas a
  // missing or null value refuses it. The null title falls back to the default, and without a
  // directory the project is empty.
  Json zero = good;
  zero["lastActivityAt"] = 0;
  zero["title"] = nullptr;
  claude_test::writeFile(desktopRecord(), zero.dump());
  AgentSession session = onlySession();
  EXPECT_FALSE(session.lastActivityAt.has_value());
  EXPECT_EQ(session.title, "Claude Code session");
  EXPECT_EQ(session.project, "");
}

// JSON allows trailing spaces, so padding alters only the size. One byte below the limit is read;
// a record of exactly the limit is not.
TEST_F(ClaudeSessionCatalogTest, DesktopRecordOfFourMebibytesIsNotRead) {
  std::string json = Json{{"sessionId", kDesktopId}, {"lastActivityAt", 1741079900000.0}}.dump();
  const auto limit = static_cast<std::size_t>(ClaudeSessionCatalog::kDesktopRecordSizeLimit);
  claude_test::writeFile(desktopRecord(), json + std::string(limit - 1 - json.size(), ' '));
  EXPECT_EQ(refresh().size(), 1u);
  claude_test::writeFile(desktopRecord(), json + std::string(limit - json.size(), ' '));
  EXPECT_THAT(refresh(), IsEmpty());
}

// In each file the sessionId agrees with the file name, so it is the naming rule that refuses it:
// an account folder that is no UUID, "local_" without a UUID, and a name without "local_".
TEST_F(ClaudeSessionCatalogTest, DesktopFoldersMustBeUuidsAndNamesLocalUuids) {
  const std::string record =
      Json{{"sessionId", "local_x"}, {"lastActivityAt", 1741079900000.0}}.dump();
  auto root = claudeDesktopSessionsDirectory(home_.path());
  claude_test::writeFile(root / "not-a-uuid" / kOrganization / "local_x.json", record);
  claude_test::writeFile(root / kAccount / kOrganization / "local_x.json", record);
  claude_test::writeFile(root / kAccount / kOrganization / "other.json",
                         Json{{"sessionId", "other"}, {"lastActivityAt", 1.0}}.dump());
  EXPECT_THAT(refresh(), IsEmpty());
}

// Both files describe one conversation, and only the desktop session may be listed. The link is
// cliSessionId, which is matched without regard to letter case, unlike the lines of a transcript.
TEST_F(ClaudeSessionCatalogTest, DesktopRecordStandsForItsCommandLineTranscript) {
  claude_test::writeFile(transcript(), lines({line("user")}));
  Json record{{"sessionId", kDesktopId},
              {"cliSessionId", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
              {"lastActivityAt", 1741079900000.0}};
  claude_test::writeFile(desktopRecord(), record.dump());
  auto sessions = refresh();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->first, std::string("claude:") + kDesktopId);

  // An archived record gives no session and no longer covers the transcript, so the command-line
  // session comes back.
  record["isArchived"] = true;
  claude_test::writeFile(desktopRecord(), record.dump());
  sessions = refresh();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->first, std::string("claude:") + kSession);
}

// Both copies share one key, so the map can hold only one of them; the registry path tells which
// configuration folder it came from.
TEST_F(ClaudeSessionCatalogTest, SameTranscriptInTwoConfigurationsKeepsTheLaterActivity) {
  const fs::path work = home_ / "claude-work";
  claude_test::writeFile(transcript(kSession, config()),
                         lines({line("user", "2025-03-04T09:00:00.000Z")}));
  claude_test::writeFile(transcript(kSession, work),
                         lines({line("user", "2025-03-04T10:00:00.000Z")}));
  auto sessions = refresh({config(), work});
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->second.navigation.claudeRegistry, work / "sessions");

  // On a tie the earlier folder wins.
  claude_test::writeFile(transcript(kSession, work),
                         lines({line("user", "2025-03-04T09:00:00.000Z")}));
  sessions = refresh({config(), work});
  EXPECT_EQ(sessions.begin()->second.navigation.claudeRegistry, config() / "sessions");
  // Swapping the list turns the tie around, so the order given by the caller decides and not the
  // order of the paths.
  sessions = refresh({work, config()});
  EXPECT_EQ(sessions.begin()->second.navigation.claudeRegistry, work / "sessions");
}

// The cache recognises a file by its size and modification date and does not look at the content.
// "First" and "Other" have the same length, so a rewrite with the date put back goes unnoticed by
// design.
TEST_F(ClaudeSessionCatalogTest, UnchangedFilesAreNotParsedAgain) {
  Json first = line("user");
  first["customTitle"] = "First";
  claude_test::writeFile(transcript(), lines({first}));
  claude_test::setModificationTime(transcript(), 1741000000);
  EXPECT_EQ(onlySession().title, "First");

  // Same size and modification date: the cached result stands.
  Json second = first;
  second["customTitle"] = "Other";
  ASSERT_EQ(lines({first}).size(), lines({second}).size());
  claude_test::writeFile(transcript(), lines({second}));
  claude_test::setModificationTime(transcript(), 1741000000);
  EXPECT_EQ(onlySession().title, "First");

  // Touched: parsed again, although the size is the same.
  claude_test::setModificationTime(transcript(), 1741000000, 1000);
  EXPECT_EQ(onlySession().title, "Other");
}

// The second spelling differs only by a trailing slash. Both must lead to the same cache entry, or
// the file would be parsed and stored twice.
TEST_F(ClaudeSessionCatalogTest, ConfigurationFolderListedTwiceStillUsesTheCache) {
  Json first = line("user");
  first["customTitle"] = "First";
  claude_test::writeFile(transcript(), lines({first}));
  claude_test::setModificationTime(transcript(), 1741000000);
  const std::vector<fs::path> twice{config(), fs::path(config().string() + "/")};
  EXPECT_EQ(refresh(twice).begin()->second.title, "First");

  // Rewritten with the same size and date: neither listing of the folder may parse it again.
  Json second = first;
  second["customTitle"] = "Other";
  claude_test::writeFile(transcript(), lines({second}));
  claude_test::setModificationTime(transcript(), 1741000000);
  // Two rounds are needed because a pass could leave the cache in a state that harms only the next
  // one.
  for (int round = 0; round < 2; ++round) {
    auto sessions = refresh(twice);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.begin()->second.title, "First") << "round " << round;
    EXPECT_EQ(catalog_.files().size(), 1u);
  }
}

// The cache has to shrink along with the files, or it would grow for as long as the catalog lives
// and could bring back a deleted session.
TEST_F(ClaudeSessionCatalogTest, DeletedFilesLeaveResultAndCache) {
  claude_test::writeFile(transcript(), lines({line("user")}));
  claude_test::writeFile(transcript(kOtherSession), "not json\n");
  EXPECT_EQ(refresh().size(), 1u);
  EXPECT_EQ(catalog_.files().size(), 2u);  // a file that gave nothing is cached too
  EXPECT_FALSE(catalog_.files().at(transcript(kOtherSession).native()).session.has_value());

  fs::remove(transcript());
  EXPECT_THAT(refresh(), IsEmpty());
  EXPECT_EQ(catalog_.files().size(), 1u);
  EXPECT_EQ(catalog_.files().count(transcript().native()), 0u);
}

// update reports a change without comparing sessions, so true means only that they may differ. A
// quiet pass returns false and keeps the earlier sessions available.
TEST_F(ClaudeSessionCatalogTest, UpdateTellsWhetherTheSessionsMayHaveChanged) {
  claude_test::writeFile(transcript(), lines({line("user")}));
  claude_test::setModificationTime(transcript(), 1741000000);
  const std::vector<fs::path> configs{config()};
  EXPECT_TRUE(catalog_.update(home_.path(), configs));  // the first pass
  ASSERT_EQ(catalog_.sessions().size(), 1u);
  EXPECT_FALSE(catalog_.update(home_.path(), configs));
  EXPECT_EQ(catalog_.sessions().size(), 1u);

  claude_test::writeFile(transcript(kOtherSession), lines({line("user", "2025-03-04T09:05:07.123Z",
                                                               kOtherSession)}));
  EXPECT_TRUE(catalog_.update(home_.path(), configs));  // a new file
  EXPECT_EQ(catalog_.sessions().size(), 2u);
  EXPECT_FALSE(catalog_.update(home_.path(), configs));

  // Only the date moves here and the content is the same, yet the answer is true, because a
  // touched file is parsed again.
  claude_test::setModificationTime(transcript(), 1741000001);
  EXPECT_TRUE(catalog_.update(home_.path(), configs));  // a changed file
  fs::remove(transcript(kOtherSession));
  EXPECT_TRUE(catalog_.update(home_.path(), configs));  // a file gone
  EXPECT_EQ(catalog_.sessions().size(), 1u);
  // A different list of folders counts as a change even though the added folder does not exist;
  // the same list on the next pass is quiet again.
  EXPECT_TRUE(catalog_.update(home_.path(), {config(), home_ / "other"}));  // other folders
  EXPECT_FALSE(catalog_.update(home_.path(), {config(), home_ / "other"}));
  EXPECT_EQ(catalog_.sessions().size(), 1u);
}

// A missing home or configuration folder is the normal state of a machine without Claude, so it
// gives an empty result and no exception.
TEST_F(ClaudeSessionCatalogTest, MissingFoldersGiveNothing) {
  EXPECT_THAT(catalog_.refresh(home_ / "nobody", {home_ / "nobody" / ".claude"}), IsEmpty());
  EXPECT_THAT(catalog_.files(), IsEmpty());
}

}  // namespace
}  // namespace qm
