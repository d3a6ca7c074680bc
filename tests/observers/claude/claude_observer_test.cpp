/*
 * Checks how ClaudeObserver turns the JSON entries of a registry folder into sessions, and when it
 * says that a session has no live process. A registry test writes an entry into a temporary home,
 * declares its pid in a fake process table and lets a fresh observer make a pass at the fixed time
 * kNow; three tests use real child processes and the system's process table instead. The reuse
 * tests keep one observer over several passes and change the file or the process between them. The
 * last group hands made-up observations to the static merge and attribution functions, without
 * touching the disk.
 */
#include "observers/claude/claude_observer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/text.h"
#include "observers/claude/claude_fixtures.h"
#include "support/child_process.h"
#include "support/pty_child.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::uint64_t kStart = 1741079107;  // Tue Mar  4 09:05:07 2025 UTC
// 893 seconds after kStart. Passing a fixed time keeps the results independent of the clock; the
// reuse tests also measure the age of a file against it.
const Date kNow = Date::fromSecondsSince1970(1741080000);

// A valid entry with the start written as text, to be spoiled one field at a time. The two times
// differ on purpose: the last activity is 100 s before kNow and the status change 200 s before, so
// a test can tell which of them was used.
Json entry(pid_t pid, const std::string& session = kSession) {
  return Json{{"pid", pid},
              {"sessionId", session},
              {"procStart", claude_test::processStartText(kStart)},
              {"kind", "interactive"},
              {"status", "busy"},
              {"cwd", "/home/ada/work/quill"},
              {"entrypoint", "cli"},
              {"name", "Fix the parser"},
              {"lastActivityAt", 1741079900000.0},
              {"statusUpdatedAt", 1741079800000.0}};
}

// An entry as Claude Code 2.1 writes it on Linux: "procStart" is the start tick count, the pid
// domain names machine and pid namespace, and "updatedAt" stands where "lastActivityAt" was.
constexpr const char* kMachineID = "3d1219c7c4c5404aaa1f6d2a48adfda4";
// The value holds a colon itself, so the joined "linux:<machine>:pid:[4026531836]" has three of
// them, and a reader cannot simply split the text at every colon.
constexpr const char* kPidNamespace = "pid:[4026531836]";

// "procStart" is the decimal text of kStartTicks, "69401", which is also what the fake table gives
// a process added without a tick count. An entry from here therefore matches a process declared by
// writeEntry without further setup.
Json linuxEntry(pid_t pid, const std::string& kind = "interactive",
                const std::string& status = "idle") {
  return Json{{"pid", pid},
              {"sessionId", kSession},
              {"cwd", "/home/ada/work/quill"},
              {"startedAt", 1741079107628.0},
              {"procStart", std::to_string(claude_test::FakeProcessTable::kStartTicks)},
              {"version", "2.1.348"},
              {"peerProtocol", 1},
              {"kind", kind},
              {"entrypoint", "cli"},
              {"pidDomain", std::string("linux:") + kMachineID + ":" + kPidNamespace},
              {"name", "quill-15"},
              {"nameSource", "derived"},
              {"nameSince", 1741079107628.0},
              {"status", status},
              {"updatedAt", 1741079900000.0},
              {"statusUpdatedAt", 1741079800000.0}};
}

// Gives each test its own home folder and process table. The registry folder does not exist at
// first; it appears with the first file written into it, which the test of a missing registry
// relies on.
class ClaudeObserverTest : public ::testing::Test {
 protected:
  fs::path config() const { return home_ / ".claude"; }
  fs::path registry() const { return config() / "sessions"; }
  // Makes a new observer on each call, so nothing read in an earlier pass can influence the next
  // one. Tests about remembered entries must hold on to one observer instead.
  ClaudeObserver observer() const { return ClaudeObserver(home_.path(), config(), processes_); }

  // Writes `<registry>/<name>` and declares `pid` a live process started at kStart.
  void writeEntry(pid_t pid, const Json& json, const std::string& name = "") {
    // The default tick count comes along with kStart, so the same process satisfies both forms of
    // "procStart": the text of entry() and the ticks of linuxEntry().
    processes_.add(pid, kStart, "/dev/pts/4");
    // Without a name the file is called after the pid, such as "4242.json". The observer goes by
    // that name: an entry whose "pid" differs from it is not accepted.
    claude_test::writeFile(registry() / (name.empty() ? std::to_string(pid) + ".json" : name),
                           json.dump());
  }

  ProviderObservation observe() const { return observer().observe(kNow); }

  // Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a function
  // returning AgentSession cannot do. With no session the failure is recorded and an empty
  // AgentSession comes back, since front() of an empty vector is undefined.
  AgentSession onlySession() const {
    auto observation = observe();
    EXPECT_TRUE(observation.healthy) << observation.message;
    EXPECT_EQ(observation.sessions.size(), 1u);
    return observation.sessions.empty() ? AgentSession{} : observation.sessions.front();
  }

  test::TemporaryDirectory home_;
  claude_test::FakeProcessTable processes_;
};

// A folder that does not exist makes the observation unhealthy, yet it holds no entry that could
// name the session, so hasNoLiveProcess can still answer true. The next test has the opposite
// answer for a registry that exists but cannot be listed.
TEST_F(ClaudeObserverTest, MissingRegistryIsUnavailableButHasNoLiveProcess) {
  auto observation = observe();
  EXPECT_EQ(observation.provider, "Claude");
  EXPECT_THAT(observation.sessions, IsEmpty());
  EXPECT_FALSE(observation.healthy);
  EXPECT_EQ(observation.message,
            "Claude session registry is unavailable. Open Claude Code; check access if it is "
            "already running.");
  EXPECT_EQ(observation.observedAt, kNow);
  EXPECT_TRUE(observer().hasNoLiveProcess(*Uuid::parse(kSession)));
}

TEST_F(ClaudeObserverTest, RegistryThatIsNotAFolderIsUnavailableAndNotSure) {
  // A plain file stands where the folder should be. Listing it fails for another reason than
  // absence, so an entry of the session cannot be ruled out and the answer must be false.
  claude_test::writeFile(registry(), "not a folder");
  auto observation = observe();
  EXPECT_FALSE(observation.healthy);
  EXPECT_THAT(observation.sessions, IsEmpty());
  EXPECT_FALSE(observer().hasNoLiveProcess(*Uuid::parse(kSession)));
}

TEST_F(ClaudeObserverTest, VerifiedEntryBecomesALiveSession) {
  writeEntry(4242, entry(4242));
  AgentSession session = onlySession();
  EXPECT_EQ(session.id, std::string("claude:") + kSession);
  EXPECT_EQ(session.provider, "Claude");
  // The project is the last part of "cwd": "/home/ada/work/quill" gives "quill", while the
  // navigation keeps the whole path.
  EXPECT_EQ(session.project, "quill");
  EXPECT_EQ(session.title, "Fix the parser");
  EXPECT_EQ(session.status, SessionStatus::working);
  EXPECT_FALSE(session.observed);
  EXPECT_EQ(session.navigation.directory, "/home/ada/work/quill");
  EXPECT_FALSE(session.navigation.desktopID.has_value());
  EXPECT_EQ(session.navigation.resumeID, kSession);
  EXPECT_FALSE(session.navigation.daemonSocket.has_value());
  ASSERT_TRUE(session.navigation.terminalProcess.has_value());
  EXPECT_EQ(session.navigation.terminalProcess->pid, 4242);
  EXPECT_EQ(session.navigation.terminalProcess->tty, "/dev/pts/4");
  EXPECT_TRUE(session.navigation.liveClaudeProcess);
  EXPECT_EQ(session.navigation.claudeRegistry, registry());
  EXPECT_EQ(session.navigation.lastKnownTarget, SessionOpenTarget::terminal);
  EXPECT_FALSE(session.navigation.savedClaudeTranscript.has_value());
  // The later of the two times of the entry: 1741079900000 ms for the activity against
  // 1741079800000 ms for the status change.
  EXPECT_EQ(session.lastActivityAt, Date::fromMillisecondsSince1970(1741079900000.0));
  EXPECT_EQ(session.origin, SessionOrigin::cli);
  // The flag is set although no account is named. The two are separate conditions:
  // attributionComplete, tested at the end, refuses a session that has the flag but no account id.
  EXPECT_TRUE(session.usageAccountAttributionVerified);
  EXPECT_FALSE(session.usageAccountID.has_value());
  ASSERT_TRUE(session.notificationEvidence.has_value());
  EXPECT_EQ(session.notificationEvidence->continuity, std::string("claude:") + kSession);
  EXPECT_EQ(session.notificationEvidence->sourceStatus, SessionStatus::working);
  EXPECT_THAT(session.notificationEvidence->attentionIDs, IsEmpty());
  EXPECT_FALSE(session.notificationEvidence->turnID.has_value());
  EXPECT_FALSE(session.notificationEvidence->turnStatus.has_value());

  auto observation = observe();
  EXPECT_EQ(observation.message, "Reading local Claude Code sessions. No hooks required.");
  EXPECT_FALSE(observation.connected.has_value());
  EXPECT_FALSE(observation.usageExhaustedUntil.has_value());
  EXPECT_THAT(observation.usageAccounts, IsEmpty());
  EXPECT_FALSE(observation.usageAccountsResolved);
  EXPECT_FALSE(observation.multiProfileSessionCoverageIncomplete);
  EXPECT_THAT(observation.catalogSessions, IsEmpty());
}

// An unrecognised status does not make an entry unverifiable: the session is still listed in a
// healthy observation, with status unknown. That differs from a missing status, which the test of
// unverifiable entries covers.
TEST_F(ClaudeObserverTest, WaitingForTheUserGetsAnAttentionIdPerStatusChange) {
  struct Case {
    const char* status;
    std::optional<const char*> waitingFor;
    SessionStatus expected;
  };
  // "waiting" needs a known reason to count as needing attention. The reason is compared exactly:
  // "permission prompt" is accepted, while the same text with a space at its end gives unknown, as
  // does no reason at all.
  const Case cases[] = {
      {"waiting", "permission prompt", SessionStatus::needsAttention},
      {"waiting", "input needed", SessionStatus::needsAttention},
      {"waiting", std::nullopt, SessionStatus::unknown},
      {"waiting", "permission prompt ", SessionStatus::unknown},
      {"idle", std::nullopt, SessionStatus::idle},
      {"shell", std::nullopt, SessionStatus::working},
      {"compacting", std::nullopt, SessionStatus::unknown},
  };
  for (const auto& c : cases) {
    Json json = entry(4242);
    json["status"] = c.status;
    // Differs from the time in entry(), so the id expected below can only come from this value.
    json["statusUpdatedAt"] = 1712345678901.0;
    if (c.waitingFor) json["waitingFor"] = *c.waitingFor;
    writeEntry(4242, json);
    AgentSession session = onlySession();
    EXPECT_EQ(session.status, c.expected) << c.status;
    ASSERT_TRUE(session.notificationEvidence.has_value());
    EXPECT_EQ(session.notificationEvidence->sourceStatus, c.expected);
    if (c.expected == SessionStatus::needsAttention) {
      // The id is "status:" followed by the time of the status change in milliseconds, with the
      // ".0" of a floating-point number. A second prompt has another change time and so another
      // id, while repeated passes over the same prompt give the same one.
      EXPECT_THAT(session.notificationEvidence->attentionIDs,
                  ElementsAre("status:1712345678901.0"));
    } else {
      EXPECT_THAT(session.notificationEvidence->attentionIDs, IsEmpty());
    }
  }
}

TEST_F(ClaudeObserverTest, IgnoresFilesThatNameNoLiveProcess) {
  // Pid 1 is alive, so the files below that carry entry(1) are passed over because of their names
  // and not because their process has ended.
  processes_.add(1, kStart);
  // Pid 31337 is never declared. Such a leftover is skipped and does not count as unverified, so
  // the observation stays healthy.
  claude_test::writeFile(registry() / "31337.json", entry(31337).dump());  // exited process
  claude_test::writeFile(registry() / "abc.json", entry(1).dump());
  claude_test::writeFile(registry() / "0.json", entry(0).dump());
  claude_test::writeFile(registry() / "-1.json", entry(1).dump());
  claude_test::writeFile(registry() / "1.txt", entry(1).dump());
  claude_test::writeFile(registry() / "1.JSON", entry(1).dump());
  claude_test::writeFile(registry() / ".json", entry(1).dump());
  claude_test::writeFile(registry() / "1.json.tmp", entry(1).dump());
  auto observation = observe();
  EXPECT_TRUE(observation.healthy);
  EXPECT_EQ(observation.message, "Reading local Claude Code sessions. No hooks required.");
  EXPECT_THAT(observation.sessions, IsEmpty());
}

// The counterpart of the ignored files: here the file name is right and the process is alive, so
// an entry that cannot be trusted must be reported and not silently dropped.
TEST_F(ClaudeObserverTest, UnverifiableLiveEntriesMakeTheObservationUnhealthy) {
  struct Case {
    const char* what;
    // Empty in the rows that give raw contents. The loop tests it before the call, because calling
    // an empty std::function throws.
    std::function<void(Json&)> change;
    std::string contents;  // raw contents instead of the changed entry
  };
  // Each row with a change spoils one field of an otherwise valid entry, so its failure can be put
  // down to that field. The last two rows replace the whole file, once with cut-off JSON and once
  // with an array.
  const Case cases[] = {
      {"kind not interactive", [](Json& j) { j["kind"] = "sdk"; }, ""},
      {"no kind", [](Json& j) { j.erase("kind"); }, ""},
      {"no status", [](Json& j) { j.erase("status"); }, ""},
      {"status not a string", [](Json& j) { j["status"] = 1; }, ""},
      {"pid of another process", [](Json& j) { j["pid"] = 4243; }, ""},
      {"pid as text", [](Json& j) { j["pid"] = "4242"; }, ""},
      {"pid as Boolean", [](Json& j) { j["pid"] = true; }, ""},
      {"no session id", [](Json& j) { j.erase("sessionId"); }, ""},
      {"session id not a UUID", [](Json& j) { j["sessionId"] = "session-1"; }, ""},
      {"recycled pid",
       [](Json& j) { j["procStart"] = claude_test::processStartText(kStart + 3600); }, ""},
      {"not JSON", nullptr, "{\"pid\": 4242,"},
      {"not an object", nullptr, "[4242]"},
  };
  for (const auto& c : cases) {
    Json json = entry(4242);
    if (c.change) c.change(json);
    processes_.add(4242, kStart);
    // Raw contents take the place of the entry only where a row has some; otherwise the changed
    // entry is written under the same name, replacing that of the round before.
    claude_test::writeFile(registry() / "4242.json", c.contents.empty() ? json.dump() : c.contents);
    auto observation = observe();
    EXPECT_FALSE(observation.healthy) << c.what;
    EXPECT_EQ(observation.message, "Some Claude sessions could not be verified.") << c.what;
    EXPECT_THAT(observation.sessions, IsEmpty()) << c.what;
  }
}

// The start guards against a pid that has passed to another process, but an entry without a usable
// text is accepted on its other fields. Only a text that cannot be confirmed counts against it.
TEST_F(ClaudeObserverTest, ProcessStartIsCheckedOnlyWhenRecordedAsText) {
  Json withoutStart = entry(4242);
  withoutStart.erase("procStart");
  writeEntry(4242, withoutStart);
  EXPECT_EQ(onlySession().status, SessionStatus::working);

  Json numericStart = entry(4242);
  // A JSON number, unlike the text of digits in linuxEntry(), is not compared: 12345 is not the
  // tick count of the process, and the session is listed all the same.
  numericStart["procStart"] = 12345;
  writeEntry(4242, numericStart);
  EXPECT_EQ(onlySession().status, SessionStatus::working);

  // A recorded start cannot be checked when /proc gives none.
  processes_.addWithoutStart(4242);
  // The entry has its start text again, so there is something to check but nothing to check it
  // against. That is treated as a failure, not as a missing record.
  claude_test::writeFile(registry() / "4242.json", entry(4242).dump());
  EXPECT_FALSE(observe().healthy);
}

TEST_F(ClaudeObserverTest, ProcessStartMayBeRecordedInLocalTime) {
  // POSIX reverses the sign in TZ: "UTC-05:00" lies five hours east, so local time is UTC plus 5
  // h. The process started at 09:05:07 UTC, which is 14:05:07 on the local clock.
  test::ScopedEnvironment zone("TZ", "UTC-05:00");
  Json json = entry(4242);
  json["procStart"] = claude_test::processStartText(kStart + 5 * 3600);  // the local wall clock
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().navigation.resumeID, kSession);

  // 09:05:08 is neither 09:05:07 in UTC nor 14:05:07 in local time. The comparison allows no
  // tolerance of a second.
  json["procStart"] = claude_test::processStartText(kStart + 1);  // one second off in both zones
  writeEntry(4242, json);
  EXPECT_FALSE(observe().healthy);
}

TEST_F(ClaudeObserverTest, EntryOfOneMebibyteIsNotRead) {
  std::string json = entry(4242).dump();
  // Spaces after a JSON value are allowed, so padding changes the size and nothing else. The entry
  // must be shorter than the limit, or the unsigned subtraction would wrap around.
  std::string justBelow =
      json + std::string(ClaudeObserver::kEntrySizeLimit - 1 - json.size(), ' ');
  processes_.add(4242, kStart);
  claude_test::writeFile(registry() / "4242.json", justBelow);
  EXPECT_EQ(onlySession().id, std::string("claude:") + kSession);

  // One more space brings the file to exactly kEntrySizeLimit bytes, so the limit itself is
  // already too large. The entry then counts as unverified, not as absent.
  claude_test::writeFile(registry() / "4242.json", justBelow + " ");
  auto observation = observe();
  EXPECT_FALSE(observation.healthy);
  EXPECT_THAT(observation.sessions, IsEmpty());
}

TEST_F(ClaudeObserverTest, LinuxEntriesOfClaudeCode21) {
  // The observer can call an entry foreign only if it knows its own domain, so the rows about
  // another machine or namespace need this.
  processes_.setPidDomain(PidDomain{kMachineID, kPidNamespace});
  // Two separate flags, because an entry can drop out in two ways: one that fails a check is not
  // listed and makes the observation unhealthy, while one of another pid domain is not listed and
  // leaves it healthy.
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool listed;   // a session comes out
    bool healthy;  // the observation stays healthy
    SessionStatus status = SessionStatus::idle;
  };
  // Stands before the table because one row captures it by reference. The row is called in the
  // loop below, while this lambda still exists.
  const auto waiting = [](Json& j) {
    j["status"] = "waiting";
    j["waitingFor"] = "permission prompt";
  };
  // The process has 69401 ticks. White space around that number is accepted, 69402 is refused
  // though it is only one tick off, and a number too large for 64 bits is refused as well and does
  // not match by wrapping around.
  const Case cases[] = {
      {"as written", nullptr, true, true},
      {"start ticks with white space", [](Json& j) { j["procStart"] = " 69401\n"; }, true, true},
      {"another start tick count", [](Json& j) { j["procStart"] = "69402"; }, false, false},
      {"start ticks past 64 bits",
       [](Json& j) { j["procStart"] = "99999999999999999999999"; }, false, false},
      {"background session", [](Json& j) { j["kind"] = "bg"; }, true, true},
      {"background session waiting",
       [&](Json& j) {
         j["kind"] = "bg";
         waiting(j);
       },
       true, true, SessionStatus::needsAttention},
      {"another unknown kind", [](Json& j) { j["kind"] = "daemon"; }, false, false},
      {"another machine",
       [](Json& j) { j["pidDomain"] = std::string("linux:ffff:") + kPidNamespace; }, false, true},
      {"another pid namespace",
       [](Json& j) { j["pidDomain"] = std::string("linux:") + kMachineID + ":pid:[4026532000]"; },
       false, true},
      // A form we cannot read proves nothing; the process checks decide.
      {"unreadable pid domain", [](Json& j) { j["pidDomain"] = "bsd:1"; }, true, true},
      {"pid domain not a text", [](Json& j) { j["pidDomain"] = 7; }, true, true},
  };
  for (const auto& c : cases) {
    Json json = linuxEntry(4242);
    if (c.change) c.change(json);
    writeEntry(4242, json);
    auto observation = observe();
    EXPECT_EQ(observation.healthy, c.healthy) << c.what;
    // Fatal, because front() below needs a session to be there.
    ASSERT_EQ(observation.sessions.size(), c.listed ? 1u : 0u) << c.what;
    if (c.listed) {
      const AgentSession& session = observation.sessions.front();
      EXPECT_EQ(session.status, c.status) << c.what;
      EXPECT_EQ(session.title, "quill-15") << c.what;
      // The entry has no "lastActivityAt", so the time comes from "updatedAt", which is 100 s
      // later than the status change.
      EXPECT_EQ(session.lastActivityAt, Date::fromMillisecondsSince1970(1741079900000.0))
          << c.what;
    }
  }
}

TEST_F(ClaudeObserverTest, EntriesOfAnotherPidDomainAreNotLiveProcessesOfOurs) {
  processes_.setPidDomain(PidDomain{kMachineID, kPidNamespace});
  Json foreign = linuxEntry(4242);
  // Pid 4242 is alive in our table, but the entry speaks of a pid on another machine. The equal
  // number means nothing, so the session is not held to be running here.
  foreign["pidDomain"] = "linux:0000:pid:[1]";
  writeEntry(4242, foreign);
  EXPECT_TRUE(observer().hasNoLiveProcess(*Uuid::parse(kSession)));
  writeEntry(4242, linuxEntry(4242));
  EXPECT_FALSE(observer().hasNoLiveProcess(*Uuid::parse(kSession)));
  // Without a domain of our own nothing can be compared, and the entry counts.
  processes_.setPidDomain(std::nullopt);
  // The file held our own entry last, so the foreign one has to be written again. The answer now
  // turns to false for the very entry that gave true above; only the missing domain differs.
  writeEntry(4242, foreign);
  EXPECT_FALSE(observer().hasNoLiveProcess(*Uuid::parse(kSession)));
}

// The host's id replaces the session id in the session's own id, while the resume id remains the
// UUID of the registry. Code that joins sessions with their evidence must therefore not assume
// that the two ids agree.
TEST_F(ClaudeObserverTest, DesktopHostedSessionUsesItsDesktopId) {
  Json json = entry(4242);
  json["hostSessionId"] = "local_3b241101-e2bb-4255-8caf-4136c566a962";
  json["entrypoint"] = "claude-desktop";
  writeEntry(4242, json);
  AgentSession session = onlySession();
  EXPECT_EQ(session.id, "claude:local_3b241101-e2bb-4255-8caf-4136c566a962");
  EXPECT_EQ(session.navigation.desktopID, "local_3b241101-e2bb-4255-8caf-4136c566a962");
  EXPECT_EQ(session.navigation.resumeID, kSession);
  EXPECT_EQ(session.navigation.lastKnownTarget, SessionOpenTarget::desktop);
  EXPECT_EQ(session.origin, SessionOrigin::desktop);
  // writeEntry did give the process the terminal /dev/pts/4; a session hosted by the desktop still
  // reports none.
  EXPECT_FALSE(session.navigation.terminalProcess.has_value());
  // Evidence follows the registry's own session id.
  EXPECT_EQ(session.notificationEvidence->continuity, std::string("claude:") + kSession);

  // A host id starting with "remote_" is not taken as a desktop id, so the session falls back to
  // the id from its UUID.
  json["hostSessionId"] = "remote_3b241101";
  // Without an entry point the origin stays empty, and so does the last known target, although the
  // process has a terminal. Neither is guessed.
  json.erase("entrypoint");
  writeEntry(4242, json);
  session = onlySession();
  EXPECT_EQ(session.id, std::string("claude:") + kSession);
  EXPECT_FALSE(session.navigation.desktopID.has_value());
  EXPECT_FALSE(session.navigation.lastKnownTarget.has_value());
  EXPECT_FALSE(session.origin.has_value());
}

TEST_F(ClaudeObserverTest, TitlesAndProjects) {
  Json json = entry(4242);
  std::string longName;
  // The letter takes more than one byte in UTF-8, so a limit in bytes would give another count. Of
  // 600 characters 500 remain.
  for (int i = 0; i < 600; ++i) longName += "é";
  json["name"] = longName;
  json.erase("cwd");
  writeEntry(4242, json);
  AgentSession session = onlySession();
  EXPECT_EQ(characterCount(session.title), 500u);
  EXPECT_EQ(session.project, "");
  EXPECT_EQ(session.navigation.directory, "");

  // Only a missing name brings the fallback title; the empty name further down is kept as it is.
  json.erase("name");
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().title, "Claude Code session");

  json["name"] = "";
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().title, "");  // no fallback for an empty name
}

TEST_F(ClaudeObserverTest, TimesAndEvidence) {
  Json json = entry(4242);
  // Zero is not taken as a time. Without the time of the status change there is nothing to tell
  // one change from the next, so the evidence is left out while the session is still listed.
  json["statusUpdatedAt"] = 0;
  writeEntry(4242, json);
  AgentSession session = onlySession();
  EXPECT_FALSE(session.notificationEvidence.has_value());
  EXPECT_EQ(session.lastActivityAt, Date::fromMillisecondsSince1970(1741079900000.0));

  // A negative number gives no time either, so the status change at 1741079800000 ms is what
  // remains.
  json["lastActivityAt"] = -5;
  json["statusUpdatedAt"] = 1741079800000.0;
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().lastActivityAt, Date::fromMillisecondsSince1970(1741079800000.0));

  // Neither a Boolean nor a text is read as a time, not even a text of digits. With both gone the
  // session has no activity time, but it is still listed in a healthy observation.
  json["lastActivityAt"] = true;
  json["statusUpdatedAt"] = "1741079800000";
  writeEntry(4242, json);
  session = onlySession();
  EXPECT_FALSE(session.lastActivityAt.has_value());
  EXPECT_FALSE(session.notificationEvidence.has_value());

  // "updatedAt" stands in only where "lastActivityAt" gives no time.
  json["updatedAt"] = 1741079950000.0;
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().lastActivityAt, Date::fromMillisecondsSince1970(1741079950000.0));
  // "updatedAt" still holds the later 1741079950000, yet the earlier 1741079900000 wins: between
  // these two the field decides, not the later time. The status change is still a text here and
  // takes no part.
  json["lastActivityAt"] = 1741079900000.0;
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().lastActivityAt, Date::fromMillisecondsSince1970(1741079900000.0));
  // The later status change still wins over either.
  json["statusUpdatedAt"] = 1741079990000.0;
  writeEntry(4242, json);
  EXPECT_EQ(onlySession().lastActivityAt, Date::fromMillisecondsSince1970(1741079990000.0));
}

// Pids 4242 and 4343 are both alive and name the same session; 4444 names another. Three entries
// give two sessions, and the repeated one is no reason to be unhealthy.
TEST_F(ClaudeObserverTest, TwoEntriesOfOneSessionGiveOneSession) {
  writeEntry(4242, entry(4242));
  writeEntry(4343, entry(4343));
  writeEntry(4444, entry(4444, kOtherSession));
  auto observation = observe();
  EXPECT_TRUE(observation.healthy);
  ASSERT_EQ(observation.sessions.size(), 2u);
}

// The order of precedence is the constructor's argument, then CLAUDE_CONFIG_DIR, then ".claude" in
// the home folder. The argument is tried with the variable both unset and set, to show that it
// wins.
TEST_F(ClaudeObserverTest, ConfigurationFolderComesFromArgumentEnvironmentOrHome) {
  {
    // Removes a value that the shell running the tests may have set, which would otherwise replace
    // the default under test.
    test::ScopedEnvironment unset("CLAUDE_CONFIG_DIR", std::nullopt);
    EXPECT_EQ(ClaudeObserver(home_.path()).registry(), home_ / ".claude" / "sessions");
    EXPECT_EQ(ClaudeObserver(home_.path(), home_ / "work").registry(), home_ / "work" / "sessions");
  }
  {
    test::ScopedEnvironment absolute("CLAUDE_CONFIG_DIR", (home_ / "elsewhere").string());
    EXPECT_EQ(ClaudeObserver(home_.path()).registry(), home_ / "elsewhere" / "sessions");
    EXPECT_EQ(ClaudeObserver(home_.path(), home_ / "work").registry(), home_ / "work" / "sessions");
  }
  {
    // A relative value is resolved against the working folder, so the registry is a full path.
    test::ScopedEnvironment relative("CLAUDE_CONFIG_DIR", "relative/claude");
    EXPECT_EQ(ClaudeObserver(home_.path()).registry(),
              fs::current_path() / "relative" / "claude" / "sessions");
  }
  {
    // The empty value names the working folder of the moment, kept as an absolute path.
    test::ScopedEnvironment empty("CLAUDE_CONFIG_DIR", "");
    const fs::path working = fs::current_path();
    ClaudeObserver observer(home_.path());
    EXPECT_TRUE(observer.registry().is_absolute());
    EXPECT_EQ(observer.registry(), working / "sessions");
  }
}

// The answer is true only if no live entry can be the session. In doubt it is false, so a caller
// may take true as firm but must not read false as proof that the session runs.
TEST_F(ClaudeObserverTest, HasNoLiveProcessJudgesConservatively) {
  const Uuid session = *Uuid::parse(kSession);
  // An existing, empty folder, unlike the missing one tested at the top.
  fs::create_directories(registry());
  EXPECT_TRUE(observer().hasNoLiveProcess(session));

  // An entry of another session, and one of an exited process, leave the answer true.
  writeEntry(4242, entry(4242, kOtherSession));
  claude_test::writeFile(registry() / "31337.json", entry(31337).dump());
  EXPECT_TRUE(observer().hasNoLiveProcess(session));

  // The session in upper case is the same session; kind and status play no part.
  Json upper = entry(4343, "0F8FAD5B-D9CB-469F-A165-70867728950E");
  // The id is written in capitals and still matches, so ids are compared as UUIDs and not as text.
  upper["kind"] = "sdk";
  upper.erase("status");
  writeEntry(4343, upper);
  EXPECT_FALSE(observer().hasNoLiveProcess(session));
  // The file stays in place. The process going away is enough to turn the answer.
  processes_.remove(4343);
  EXPECT_TRUE(observer().hasNoLiveProcess(session));

  // A live entry that cannot be verified may be the session.
  writeEntry(4444, Json{{"pid", 4444}});
  EXPECT_FALSE(observer().hasNoLiveProcess(session));
}

TEST_F(ClaudeObserverTest, LiveChildProcessOnATerminalIsVerifiedAgainstProc) {
  test::PtyChild child;
  auto started = ProcessTable::system().startTime(child.pid());
  ASSERT_TRUE(started.has_value());
  Json json = entry(child.pid());
  // The start comes from the system's table, which reads the running child, so the entry holds
  // what a genuine one would.
  json["procStart"] = claude_test::processStartText(started->seconds);
  claude_test::writeFile(registry() / (std::to_string(child.pid()) + ".json"), json.dump());

  // Built without the fake table, so the child is looked up among the real processes.
  ClaudeObserver real(home_.path(), config());
  auto observation = real.observe(kNow);
  ASSERT_TRUE(observation.healthy) << observation.message;
  ASSERT_EQ(observation.sessions.size(), 1u);
  // Refers into `observation` and must not be used once that is assigned anew below.
  const auto& terminal = observation.sessions.front().navigation.terminalProcess;
  ASSERT_TRUE(terminal.has_value());
  EXPECT_EQ(terminal->tty, child.terminalPath());
  EXPECT_EQ(terminal->startedSeconds, started->seconds);
  EXPECT_FALSE(real.hasNoLiveProcess(*Uuid::parse(kSession)));

  // Once the process has ended its entry is ignored without a trace.
  child.kill();
  // The same observer accepted this unchanged file a moment ago. The empty list shows that an
  // entry read earlier does not outlive its process.
  observation = real.observe(kNow);
  EXPECT_TRUE(observation.healthy);
  EXPECT_THAT(observation.sessions, IsEmpty());
  EXPECT_TRUE(real.hasNoLiveProcess(*Uuid::parse(kSession)));
}

// Claude Code on Linux records the kernel's own start tick count and pid domain.
TEST_F(ClaudeObserverTest, LiveChildIsVerifiedByItsRealStartTicks) {
  test::ChildProcess child;
  auto started = ProcessTable::system().startTime(child.pid());
  ASSERT_TRUE(started.has_value());
  auto domain = ProcessTable::system().pidDomain();
  Json json = linuxEntry(child.pid(), "interactive", "busy");
  json["procStart"] = std::to_string(started->ticksSinceBoot);
  // If the system gives no domain, the made-up one of linuxEntry() stays in the entry. That does
  // no harm, because without a domain of our own there is no comparison.
  if (domain) json["pidDomain"] = "linux:" + domain->machineID + ":" + domain->pidNamespace;
  const fs::path file = registry() / (std::to_string(child.pid()) + ".json");
  claude_test::writeFile(file, json.dump());

  ClaudeObserver real(home_.path(), config());
  auto observation = real.observe(kNow);
  ASSERT_TRUE(observation.healthy) << observation.message;
  ASSERT_EQ(observation.sessions.size(), 1u);
  EXPECT_EQ(observation.sessions.front().status, SessionStatus::working);

  // One tick more is enough to refuse the entry, so the count must be equal and not merely close.
  json["procStart"] = std::to_string(started->ticksSinceBoot + 1);
  claude_test::writeFile(file, json.dump());
  observation = real.observe(kNow);
  EXPECT_FALSE(observation.healthy);
  EXPECT_THAT(observation.sessions, IsEmpty());
}

TEST_F(ClaudeObserverTest, LiveChildWithAnotherStartTimeIsARecycledPid) {
  test::ChildProcess child;
  auto started = ProcessTable::system().startTime(child.pid());
  ASSERT_TRUE(started.has_value());
  Json json = entry(child.pid());
  // A whole day earlier, further than any time zone is from UTC, so the text cannot pass as the
  // local time of the same start.
  json["procStart"] = claude_test::processStartText(started->seconds - 86400);
  claude_test::writeFile(registry() / (std::to_string(child.pid()) + ".json"), json.dump());
  auto observation = ClaudeObserver(home_.path(), config()).observe(kNow);
  EXPECT_FALSE(observation.healthy);
  EXPECT_EQ(observation.message, "Some Claude sessions could not be verified.");
}

// --- entries read once ---------------------------------------------------------------------------

// A pid domain change is invisible to an entry that is not read again, which shows whether it was.
class ClaudeObserverReuseTest : public ClaudeObserverTest {
 protected:
  static constexpr pid_t kPid = 4242;
  static std::string domainText(const PidDomain& domain) {
    return "linux:" + domain.machineID + ":" + domain.pidNamespace;
  }
  fs::path file() const { return registry() / (std::to_string(kPid) + ".json"); }

  // The order matters: the entry must be accepted under our own domain and its file made old
  // before the first pass, and the domain may change only afterwards. Otherwise kept_ would have
  // no accepted reading to reuse.
  void SetUp() override {
    processes_.setPidDomain(ours_);
    Json json = linuxEntry(kPid, "interactive", "busy");
    json["pidDomain"] = domainText(ours_);
    writeEntry(kPid, json);
    // A file written shortly before a pass is read again at the next one, as a test below shows,
    // so with a recent time no reuse could be seen.
    claude_test::setModificationTime(file(), 1741079000);  // long before kNow
    ASSERT_EQ(kept_.observe(kNow).sessions.size(), 1u);
    // From now on a fresh reading finds the entry foreign.
    processes_.setPidDomain(PidDomain{"0000", kPidNamespace});
  }
  // After SetUp a 1 means that the earlier reading was used again. A 0 means that the file was
  // read anew and found foreign, or that the process has ended.
  std::size_t liveSessions() { return kept_.observe(kNow).sessions.size(); }

  const PidDomain ours_{kMachineID, kPidNamespace};
  // Lives through all passes of a test, and the tests change processes_ after it is built. home_
  // and processes_ belong to the base class, so they are constructed before it and destroyed after
  // it.
  ClaudeObserver kept_{home_.path(), config(), processes_};
};

TEST_F(ClaudeObserverReuseTest, UnchangedEntryOfTheSameProcessIsNotReadAgain) {
  EXPECT_EQ(liveSessions(), 1u);
  EXPECT_EQ(liveSessions(), 1u);
  // The control: a fresh observer finds the same file foreign, so the 1 above cannot come from
  // reading it again.
  EXPECT_THAT(observer().observe(kNow).sessions, IsEmpty());  // a first reading sees it foreign
}

TEST_F(ClaudeObserverReuseTest, ChangedFileIsReadAgain) {
  // One second later than before but still long before kNow, so the new reading is due to the
  // changed time and not to the file being young.
  claude_test::setModificationTime(file(), 1741079001);
  EXPECT_EQ(liveSessions(), 0u);
}

TEST_F(ClaudeObserverReuseTest, ReplacedFileIsReadAgain) {
  // Same content, same time, another inode.
  const fs::path copy = home_ / "copy.json";
  fs::copy_file(file(), copy);
  // A copy gets the time of its making, so the old time is set again; otherwise the time alone
  // would give the change away.
  claude_test::setModificationTime(copy, 1741079000);
  // Renaming puts the copy's inode under the old name. With time and content equal, the inode is
  // what reveals the replacement.
  fs::rename(copy, file());
  EXPECT_EQ(liveSessions(), 0u);
}

TEST_F(ClaudeObserverReuseTest, AnotherProcessUnderTheSamePidIsReadAgain) {
  // The start second is the same and only the tick count differs, as with a pid reused within one
  // second. A reading belongs to one process, not to a pid.
  processes_.add(kPid, kStart, "/dev/pts/4", claude_test::FakeProcessTable::kStartTicks + 1);
  EXPECT_EQ(liveSessions(), 0u);
}

TEST_F(ClaudeObserverReuseTest, ATerminalChangeIsSeen) {
  // Our domain is back, so the session is listed whether the entry is reused or read again. The
  // test is about the terminal alone, which must come from the process table as it is now.
  processes_.setPidDomain(ours_);
  processes_.add(kPid, kStart, "/dev/pts/9");
  auto sessions = kept_.observe(kNow).sessions;
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(sessions.front().navigation.terminalProcess.has_value());
  EXPECT_EQ(sessions.front().navigation.terminalProcess->tty, "/dev/pts/9");
}

TEST_F(ClaudeObserverReuseTest, EntryWrittenJustBeforeAPassIsReadAgainAtTheNext) {
  // Written twice within the file system's clock tick, a file may keep its time and size.
  processes_.setPidDomain(ours_);
  // The new time forces a reading in the next pass, which finds the entry ours. One second of age
  // is too little for that reading to be relied on later.
  claude_test::setModificationTime(file(), 1741079999);  // 1 s before kNow
  EXPECT_EQ(liveSessions(), 1u);
  processes_.setPidDomain(PidDomain{"0000", kPidNamespace});
  // The file has not changed since the last pass, unlike in the tests above. It is read again only
  // because it was so young then.
  EXPECT_EQ(liveSessions(), 0u);
}

TEST_F(ClaudeObserverReuseTest, AnEndedProcessIsDroppedAndForgotten) {
  processes_.remove(kPid);
  EXPECT_EQ(liveSessions(), 0u);
  // The process returns with the same pid, start and terminal, and the file is untouched. Had the
  // old reading been kept through the pass without the process, it would fit again and give 1.
  processes_.add(kPid, kStart, "/dev/pts/4");
  EXPECT_EQ(liveSessions(), 0u);  // read again: foreign now
}

// --- merge and attribution ---------------------------------------------------------------------

AgentSession sessionWithId(const std::string& id, const std::string& title = "") {
  AgentSession session;
  session.id = id;
  session.provider = "Claude";
  session.title = title;
  return session;
}

// Fills in only what merge and attributionComplete are tested on; the other fields keep their
// defaults.
ProviderObservation observation(std::vector<AgentSession> sessions, bool healthy,
                                std::string message, Date at = kNow) {
  ProviderObservation result;
  result.provider = "Claude";
  result.sessions = std::move(sessions);
  result.healthy = healthy;
  result.message = std::move(message);
  result.observedAt = at;
  return result;
}

TEST(ClaudeObserverMergeTest, FirstSessionOfEachIdWins) {
  // The first argument is the default observation, the list holds those of further profiles.
  // "claude:a" is in both and keeps the default's title, "claude:b" is added after it. The time is
  // the default's kNow too, not the profile's, which is 5 s later.
  auto merged = ClaudeObserver::merge(
      observation({sessionWithId("claude:a", "default")}, true, "ok"),
      {observation({sessionWithId("claude:a", "profile"), sessionWithId("claude:b")}, true, "p1",
                   kNow.addingSeconds(5))});
  ASSERT_EQ(merged.sessions.size(), 2u);
  EXPECT_EQ(merged.sessions[0].title, "default");
  EXPECT_EQ(merged.sessions[1].id, "claude:b");
  EXPECT_TRUE(merged.healthy);
  EXPECT_EQ(merged.message, "ok");
  EXPECT_EQ(merged.observedAt, kNow);
  EXPECT_EQ(merged.provider, "Claude");
  EXPECT_FALSE(merged.multiProfileSessionCoverageIncomplete);
  EXPECT_FALSE(merged.usageAccountsResolved);
  EXPECT_FALSE(merged.connected.has_value());
}

TEST(ClaudeObserverMergeTest, UnhealthyMessagesAreJoinedOnce) {
  auto merged =
      ClaudeObserver::merge(observation({}, false, "unreadable"),
                            {observation({}, true, "ok"), observation({}, false, "unreadable"),
                             observation({}, false, "unverified")});
  // Of the four messages "ok" is left out because its observation is healthy, and the second
  // "unreadable" because it is there already. The rest are joined by a space in their order.
  EXPECT_EQ(merged.message, "unreadable unverified");
  EXPECT_FALSE(merged.healthy);
  EXPECT_TRUE(merged.multiProfileSessionCoverageIncomplete);

  // One unhealthy profile makes the whole result unhealthy, and the default's "ok" gives way to
  // the profile's message.
  merged = ClaudeObserver::merge(observation({}, true, "ok"),
                                 {observation({}, false, "profile unreadable")});
  EXPECT_EQ(merged.message, "profile unreadable");
  EXPECT_FALSE(merged.healthy);
  EXPECT_TRUE(merged.multiProfileSessionCoverageIncomplete);

  // With no profiles the coverage flag stays false even though the default is unhealthy: the flag
  // speaks of several profiles, the health of the result as a whole.
  merged = ClaudeObserver::merge(observation({}, false, "unreadable"), {});
  EXPECT_FALSE(merged.healthy);
  EXPECT_FALSE(merged.multiProfileSessionCoverageIncomplete);
}

TEST(ClaudeObserverAttributionTest, NeedsResolvedHealthyAndVerifiedSessions) {
  AgentSession verified = sessionWithId("claude:a");
  verified.usageAccountID = "claude:ada@example.com";
  verified.usageAccountAttributionVerified = true;
  AgentSession unverified = verified;
  unverified.usageAccountAttributionVerified = false;
  AgentSession unattributed = verified;
  unattributed.usageAccountID.reset();

  // Without sessions there is none that lacks an account, so the attribution is complete.
  EXPECT_TRUE(ClaudeObserver::attributionComplete(observation({}, true, ""), true));
  EXPECT_TRUE(ClaudeObserver::attributionComplete(observation({verified}, true, ""), true));
  EXPECT_FALSE(ClaudeObserver::attributionComplete(observation({verified}, true, ""), false));
  EXPECT_FALSE(ClaudeObserver::attributionComplete(observation({verified}, false, ""), true));
  // One unverified session is enough to spoil the result, even beside a verified one.
  EXPECT_FALSE(
      ClaudeObserver::attributionComplete(observation({verified, unverified}, true, ""), true));
  // The verified flag is still set here; the missing account id alone makes the attribution
  // incomplete.
  EXPECT_FALSE(ClaudeObserver::attributionComplete(observation({unattributed}, true, ""), true));
}

}  // namespace
}  // namespace qm
