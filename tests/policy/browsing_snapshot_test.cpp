/*
 * Checks how a session becomes a BrowsingSession and how that record and the BrowsingSnapshot
 * around it are written as JSON and read back. The first tests cover what the constructor derives:
 * the project name, the open link and the open target. The later ones compare the output of toJson
 * as exact text, so key order and number format count, and feed fromJson with spoiled objects, for
 * which it returns an empty result. The snapshot's memory-only fields don't reach the JSON and are
 * empty after reading.
 */
#include "policy/browsing_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/percent_encoding.h"
#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using namespace policy_fixtures;

// The link in the expected JSON of fullSession repeats this ID as plain text, so the two must
// change together.
constexpr const char* kCodexThread = "0195e3a1-7c2b-7d40-9a51-3f2a6b8c9d10";

// ---------------------------------------------------------------------------------------------
// Building a session

TEST(BrowsingSessionTest, ProjectIsTheLastPathComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> project;
  };
  // Trailing and doubled slashes don't count as components, so "//srv//work//" gives "work". A
  // path without any component gives no project at all, not an empty name.
  const Case cases[] = {
      {"/Users/me/code/app/", "app"},
      {"/Users/me/code/app", "app"},
      {"//srv//work//", "work"},
      {"app", "app"},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto session = makeSession("claude:a", SessionStatus::idle);
    session.project = c.path;
    EXPECT_EQ(BrowsingSession(session, false).project, c.project) << c.path;
  }
}

// The app's own link wins when opening in the desktop app is allowed and the desktop ID is usable,
// even if the session was last seen in a terminal. In the other cases the link is the quillmere
// one, and the target is "Terminal" if the session was last seen there, else "session".
TEST(BrowsingSessionTest, OpenLinkAndTarget) {
  struct Case {
    const char* name;
    const char* provider;
    std::optional<std::string> desktopID;
    std::optional<SessionOpenTarget> lastTarget;
    bool opensInDesktop;
    std::string openURL;
    const char* openTarget;
  };
  const std::string codexLink = std::string("codex://threads/") + kCodexThread;
  // Holds the fixed ID that the loop below gives to every session.
  const std::string ownLink = "quillmere://session?id=claude:a";
  // With "not-a-local-id" the desktop app is allowed and was the last target, yet the result is
  // the quillmere link and "session": an unusable ID outweighs both.
  const Case cases[] = {
      {"codex desktop", "Codex", kCodexThread, std::nullopt, true, codexLink, "Codex"},
      {"codex command line in desktop", "Codex CLI", kCodexThread, SessionOpenTarget::terminal,
       true, codexLink, "Codex"},
      {"claude desktop", "Claude Code", "local_abc", std::nullopt, true,
       "claude://code/continue?session=local_abc", "Claude"},
      {"desktop link not taken", "Codex", kCodexThread, std::nullopt, false, ownLink, "session"},
      {"desktop link not taken, last in terminal", "Codex", kCodexThread,
       SessionOpenTarget::terminal, false, ownLink, "Terminal"},
      {"no usable desktop id", "Claude", "not-a-local-id", SessionOpenTarget::desktop, true,
       ownLink, "session"},
      {"no desktop id, last in terminal", "Claude", std::nullopt, SessionOpenTarget::terminal, true,
       ownLink, "Terminal"},
  };
  for (const auto& c : cases) {
    auto session = makeSession("claude:a", SessionStatus::idle);
    // Replaces the fixture's provider while the ID still starts with "claude:", so the Codex rows
    // show that the link follows the provider and not the ID.
    session.provider = c.provider;
    session.navigation.desktopID = c.desktopID;
    session.navigation.lastKnownTarget = c.lastTarget;
    BrowsingSession browsing(session, c.opensInDesktop);
    EXPECT_EQ(browsing.openURL, c.openURL) << c.name;
    EXPECT_EQ(browsing.openTarget, c.openTarget) << c.name;
  }
}

TEST(BrowsingSessionTest, OwnLinkEncodesTheIdSoItReadsBack) {
  struct Case {
    std::string id;
    std::string link;
  };
  // A bare & would end the id value and a bare # would start a fragment, so both are encoded, as
  // are / and ?. The colon stays readable. The accented letter becomes its two UTF-8 bytes, C3 and
  // A9.
  const Case cases[] = {
      {"claude:6f1c-AB_9.x~", "quillmere://session?id=claude:6f1c-AB_9.x~"},
      {"codex:a&b=c+d#e%f g", "quillmere://session?id=codex:a%26b%3Dc%2Bd%23e%25f%20g"},
      {"claude:caf\u00E9/?", "quillmere://session?id=claude:caf%C3%A9%2F%3F"},
  };
  const std::string prefix = "quillmere://session?id=";
  for (const auto& c : cases) {
    std::string link = sessionOpenURL(c.id);
    EXPECT_EQ(link, c.link);
    // Must hold before the prefix is cut off, or the decoded rest would mean nothing.
    ASSERT_TRUE(link.starts_with(prefix));
    EXPECT_EQ(percentDecoded(link.substr(prefix.size())), c.id);
  }
}

TEST(BrowsingSessionTest, CopiesTheSessionsFields) {
  // The date has a fraction finer than a millisecond, to show that it survives the conversion
  // below.
  auto session = makeSession("codex:t", SessionStatus::needsAttention,
                             Date::fromSecondsSince1970(1'700'000'000.1235));
  BrowsingSession browsing(session, false, SessionGroup::needsInput, "me@example.com", true);
  EXPECT_EQ(browsing.id, "codex:t");
  EXPECT_EQ(browsing.title, "Title of codex:t");
  EXPECT_EQ(browsing.provider, "Codex");
  EXPECT_EQ(browsing.status, SessionStatus::needsAttention);
  EXPECT_EQ(browsing.group, SessionGroup::needsInput);
  EXPECT_EQ(browsing.accountLabel, "me@example.com");
  EXPECT_TRUE(browsing.ignoredForBlocking);
  ASSERT_TRUE(browsing.lastActivityAt);
  // Seconds become milliseconds: 1'700'000'000.1235 * 1000 = 1'700'000'000'123.5. The comparison
  // allows for the small rounding error of a double.
  EXPECT_DOUBLE_EQ(*browsing.lastActivityAt, 1'700'000'000'123.5);
  // The constructor leaves the icon unset; fullSession below assigns it afterwards.
  EXPECT_FALSE(browsing.iconURL);

  // A session without an activity date gets no value here, rather than zero.
  EXPECT_FALSE(BrowsingSession(makeSession("claude:n", SessionStatus::idle), false).lastActivityAt);
}

// ---------------------------------------------------------------------------------------------
// JSON forms

// The object `json` with member `key` set to the JSON text `value`, or removed when it is null.
Json withMember(const char* json, const char* key, const char* value) {
  // Parsed anew on each call, so a change made for one case can't leak into the next. Both texts
  // must be valid JSON, as the results are dereferenced unchecked.
  Json object = *parseJsonValue(json);
  // A null pointer removes the key, while the text "null" stores a JSON null. The tables use both,
  // because a missing key and a null one are separate cases for the reader.
  if (value) {
    object[key] = *parseJsonValue(value);
  } else {
    object.erase(key);
  }
  return object;
}

// One way of spoiling a valid object, and whether the reader still accepts it.
struct MemberCase {
  const char* name;
  const char* key;
  const char* value;  // JSON text; null removes the key
  bool accepted;
};

// Fills the optional members as well, so that all twelve keys appear in the JSON. The title and
// label hold characters outside ASCII, and the project path has a space and a trailing slash.
BrowsingSession fullSession() {
  auto session = makeSession("codex:t", SessionStatus::needsAttention,
                             Date::fromSecondsSince1970(1'700'000'000.5));
  session.title = "Fix the \u201Cparser\u201D \u2026";
  session.project = "/home/me/code/quill mere/";
  session.navigation.desktopID = kCodexThread;
  BrowsingSession browsing(session, true, SessionGroup::needsInput, "me@example.com \u00B7 Team",
                           true);
  browsing.iconURL = "data:image/png;base64,AAAA";
  return browsing;
}

// The sparse counterpart: the path "/" yields no project, and there is no date, group, label or
// icon. The & in the ID has to be encoded in the link but not in the ID itself.
BrowsingSession terminalSession() {
  auto session = makeSession("claude:x&y", SessionStatus::completed);
  session.project = "/";
  session.navigation.lastKnownTarget = SessionOpenTarget::terminal;
  return BrowsingSession(session, false);
}

TEST(BrowsingSessionJsonTest, WritesKeysInOrderAndLeavesOutAbsentOnes) {
  // Characters outside ASCII are written as they are, not as escapes. The time 1'700'000'000.5 s
  // becomes 1700000000500.0, keeping the ".0" because it is stored as a floating-point number.
  EXPECT_EQ(dumpJson(fullSession().toJson()),
            "{\"id\":\"codex:t\",\"title\":\"Fix the \u201Cparser\u201D \u2026\","
            "\"provider\":\"Codex\",\"project\":\"quill mere\","
            "\"accountLabel\":\"me@example.com \u00B7 Team\",\"status\":\"needsAttention\","
            "\"ignoredForBlocking\":true,\"lastActivityAt\":1700000000500.0,"
            "\"openURL\":\"codex://threads/0195e3a1-7c2b-7d40-9a51-3f2a6b8c9d10\","
            "\"openTarget\":\"Codex\",\"group\":\"needsInput\","
            "\"iconURL\":\"data:image/png;base64,AAAA\"}");
  // Absent values get no key instead of a null, and an ignored flag that isn't set is left out
  // too.
  EXPECT_EQ(dumpJson(terminalSession().toJson()),
            R"({"id":"claude:x&y","title":"Title of claude:x&y","provider":"Claude",)"
            R"("status":"completed","openURL":"quillmere://session?id=claude:x%26y",)"
            R"("openTarget":"Terminal"})");

  // Title and provider are written even when empty, because the reader needs those keys; a status
  // that isn't set is left out.
  BrowsingSession bare;
  bare.id = "claude:b";
  bare.openURL = sessionOpenURL("claude:b");
  bare.openTarget = "session";
  EXPECT_EQ(dumpJson(bare.toJson()),
            R"({"id":"claude:b","title":"","provider":"",)"
            R"("openURL":"quillmere://session?id=claude:b","openTarget":"session"})");
}

TEST(BrowsingSessionJsonTest, ReadsBackUnchanged) {
  // The default-constructed session covers the case where the required texts are empty and the
  // optional members absent.
  for (const auto& session : {fullSession(), terminalSession(), BrowsingSession()}) {
    auto parsed = parseJsonValue(dumpJson(session.toJson()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(BrowsingSession::fromJson(*parsed), session) << parsed->dump();
  }
}

TEST(BrowsingSessionJsonTest, ReadingRefusesWrongTypesAndUnknownTexts) {
  // Holds just the required keys, so each case either spoils one of them or adds an optional one.
  const char* kValid =
      R"({"id":"a","title":"t","provider":"Claude","openURL":"u","openTarget":"session"})";
  // A null counts as absent for an optional key such as project, but is refused for a required one
  // such as openTarget. Status and group texts must match exactly, including case. Values aren't
  // converted: the text "1" and the boolean true are both refused as a number. Unknown keys are
  // ignored.
  const MemberCase cases[] = {
      {"missing id", "id", nullptr, false},
      {"numeric title", "title", "1", false},
      {"missing open link", "openURL", nullptr, false},
      {"null open target", "openTarget", "null", false},
      {"numeric project", "project", "3", false},
      {"null project", "project", "null", true},
      {"unknown status", "status", "\"busy\"", false},
      {"status of wrong case", "status", "\"Working\"", false},
      {"known status", "status", "\"unknown\"", true},
      {"unknown group", "group", "\"later\"", false},
      {"known group", "group", "\"working\"", true},
      {"textual ignored flag", "ignoredForBlocking", "\"true\"", false},
      {"false ignored flag", "ignoredForBlocking", "false", true},
      {"textual activity", "lastActivityAt", "\"1\"", false},
      {"boolean activity", "lastActivityAt", "true", false},
      {"numeric icon", "iconURL", "0", false},
      {"array label", "accountLabel", "[]", false},
      {"unknown key", "extra", "{}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrowsingSession::fromJson(withMember(kValid, c.key, c.value)).has_value(), c.accepted)
        << c.name;
  }
  // JSON that isn't an object gives an empty result as well.
  EXPECT_FALSE(BrowsingSession::fromJson(Json::array()));
  EXPECT_FALSE(BrowsingSession::fromJson(Json("text")));
}

BrowsingSnapshot waitingSnapshot() {
  BrowsingSnapshot snapshot;
  snapshot.expiresAt = 1'780'000'012'250.5;
  snapshot.websites = {"example.com", "news.example.org"};
  snapshot.reason = "needsDecision";
  snapshot.sessions = {fullSession(), terminalSession()};
  // The list has to be filled before this line, since the ID and title are taken from its first
  // session.
  snapshot.sessionID = snapshot.sessions[0].id;
  snapshot.sessionTitle = snapshot.sessions[0].title;
  return snapshot;
}

TEST(BrowsingSnapshotJsonTest, WritesTheSevenKeysInOrder) {
  // The nested sessions are expected in the same form that toJson gives them on their own.
  EXPECT_EQ(dumpJson(waitingSnapshot().toJson()),
            "{\"version\":1,\"expiresAt\":1780000012250.5,"
            "\"websites\":[\"example.com\",\"news.example.org\"],\"reason\":\"needsDecision\","
            "\"sessionID\":\"codex:t\",\"sessionTitle\":\"Fix the \u201Cparser\u201D \u2026\","
            "\"sessions\":[" +
                dumpJson(fullSession().toJson()) + "," + dumpJson(terminalSession().toJson()) +
                "]}");

  // Without a session ID and title those two keys are missing, while empty lists are still written
  // as []. The last three fields are set to show that they leave no trace in the text.
  BrowsingSnapshot allowed;
  allowed.expiresAt = 1'012'500;
  allowed.reason = "agentsWorking";
  allowed.authoritativeWaitingSessionIDs = {"claude:a"};
  allowed.confirmedNonWaitingSessionIDs = {"claude:b"};
  allowed.idleConfirmedByRollout = true;
  EXPECT_EQ(dumpJson(allowed.toJson()),
            R"({"version":1,"expiresAt":1012500.0,"websites":[],"reason":"agentsWorking",)"
            R"("sessions":[]})");
}

TEST(BrowsingSnapshotJsonTest, ReadsBackUnchangedWithEmptyMemoryFields) {
  auto original = waitingSnapshot();
  auto parsed = parseJsonValue(dumpJson(original.toJson()));
  ASSERT_TRUE(parsed);
  // Full equality can be expected here because the memory-only fields of the original are still
  // empty.
  EXPECT_EQ(BrowsingSnapshot::fromJson(*parsed), original);

  // Now these fields hold values, and the snapshot read back must not have them.
  original.authoritativeWaitingSessionIDs = {"codex:t"};
  original.confirmedNonWaitingSessionIDs = {"claude:x&y"};
  original.idleConfirmedByRollout = true;
  auto read = BrowsingSnapshot::fromJson(*parseJsonValue(dumpJson(original.toJson())));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->authoritativeWaitingSessionIDs.empty());
  EXPECT_TRUE(read->confirmedNonWaitingSessionIDs.empty());
  EXPECT_FALSE(read->idleConfirmedByRollout);
  // The texts still agree, although the two snapshots now differ in memory.
  EXPECT_EQ(dumpJson(read->toJson()), dumpJson(original.toJson()));
}

TEST(BrowsingSnapshotJsonTest, ReadingRefusesWrongTypes) {
  // The last two keys aren't part of a snapshot; they are there because the reader must accept an
  // object that holds more than it needs.
  const char* kValid =
      R"({"version":1,"expiresAt":5.5,"websites":["a.com"],"reason":"manualBlock",)"
      R"("sessions":[],"policyRevision":"X","updateAvailable":false})";
  // The version may be written as 1.0, since that is a whole number, but not as 1.5. One bad
  // element spoils the whole result: a number among the websites or a session with an unknown
  // group isn't skipped, the snapshot is refused.
  const MemberCase cases[] = {
      {"the policy file's other keys are ignored", "disabledWebsites", "[]", true},
      {"version as text", "version", "\"1\"", false},
      {"fractional version", "version", "1.5", false},
      {"integral float version", "version", "1.0", true},
      {"missing expiry", "expiresAt", nullptr, false},
      {"boolean expiry", "expiresAt", "true", false},
      {"website not a string", "websites", "[\"a.com\", 3]", false},
      {"websites not a list", "websites", "\"a.com\"", false},
      {"missing reason", "reason", nullptr, false},
      {"numeric session id", "sessionID", "7", false},
      {"null session title", "sessionTitle", "null", true},
      {"sessions not a list", "sessions", "{}", false},
      {"unreadable session", "sessions", R"([{"id":"a"}])", false},
      {"session with unknown group", "sessions",
       R"([{"id":"a","title":"t","provider":"Claude","openURL":"u","openTarget":"session",)"
       R"("group":"someday"}])",
       false},
  };
  for (const auto& c : cases) {
    // Checks just whether reading succeeds; the values themselves are covered by the round trip
    // above.
    EXPECT_EQ(BrowsingSnapshot::fromJson(withMember(kValid, c.key, c.value)).has_value(),
              c.accepted)
        << c.name;
  }
}

}  // namespace
}  // namespace qm
