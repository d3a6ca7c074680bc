/*
 * Checks the reader that lists Codex threads from the numbered SQLite database in a home folder. A
 * read picks the file with the highest number, builds a statement that fits the columns present,
 * and maps the rows to sessions keyed by "codex:" plus the thread id. The reader keeps its
 * connection, file location and data version between calls, so a read returns nothing when the
 * database has not changed and the full set when it has. Any failure drops that state, which makes
 * the next successful read a full one. The tests write through a connection of their own, as Codex
 * would.
 */
#include "observers/codex/codex_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sessions/observation_error.h"
#include "support/sqlite_database.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::TemporaryDirectory;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::UnorderedElementsAre;

// The columns current Codex releases write, and the oldest layout still read.
constexpr const char* kCurrentSchema =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, name TEXT, title TEXT, cwd TEXT,"
    " updated_at INTEGER, updated_at_ms INTEGER, recency_at INTEGER, recency_at_ms INTEGER,"
    " archived INTEGER, source TEXT, creator_account_id TEXT, creator_user_id TEXT)";
// The only difference from the current layout is the lack of both creator columns, which the
// statement has to replace by NULL.
constexpr const char* kCurrentWithoutCreatorSchema =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, name TEXT, title TEXT, cwd TEXT,"
    " updated_at INTEGER, updated_at_ms INTEGER, recency_at INTEGER, recency_at_ms INTEGER,"
    " archived INTEGER, source TEXT)";
// The id is no primary key here, so this layout can also hold two rows with the same id.
constexpr const char* kOldSchema =
    "CREATE TABLE threads (id TEXT, title TEXT, cwd TEXT, updated_at INTEGER,"
    " archived INTEGER, source TEXT)";

using Database = test::SqliteDatabase;

std::string sqlText(const std::optional<std::string>& text) {
  return test::SqliteDatabase::literal(text);
}

// Expects one failed read and then checks that no state is left behind. Only ObservationError is
// caught, so an exception of another kind reaches the test framework and fails the test there.
void expectUnavailable(CodexCatalog::Reader& reader, const std::filesystem::path& home) {
  try {
    reader.read(home);
    ADD_FAILURE() << "read did not fail";
  } catch (const ObservationError& error) {
    EXPECT_EQ(error.kind(), ObservationError::Kind::unavailable);
  }
  // A location or version that outlived the failure could make the next read answer "unchanged"
  // for sessions the caller no longer has.
  EXPECT_FALSE(reader.isOpen());
  EXPECT_FALSE(reader.location().has_value());
  EXPECT_FALSE(reader.dataVersion().has_value());
}

// One byte that is no database is enough, as the choice goes by file name and never opens the
// file.
void touch(const std::filesystem::path& file) { std::ofstream(file).put('x'); }

// ---- Choosing the database ----

struct NewestCase {
  std::vector<std::string> names;
  std::optional<std::string> chosen;  // absent: unavailable
};

// Each case runs in a folder of its own, so files from one list cannot influence the choice in
// another.
class NewestDatabaseTest : public ::testing::TestWithParam<NewestCase> {};

TEST_P(NewestDatabaseTest, ChoosesTheHighestNumber) {
  TemporaryDirectory home;
  for (const auto& name : GetParam().names) touch(home / name);
  if (GetParam().chosen) {
    EXPECT_EQ(CodexCatalog::newestDatabase(home.path(), "state_"), home / *GetParam().chosen);
  } else {
    // An empty folder and one with only unsuitable names fail in the same way, with the kind
    // "unavailable", so callers need not tell them apart.
    try {
      CodexCatalog::newestDatabase(home.path(), "state_");
      ADD_FAILURE() << "a file was chosen";
    } catch (const ObservationError& error) {
      EXPECT_EQ(error.kind(), ObservationError::Kind::unavailable);
    }
  }
}

// Numbers are compared as integers: 10 beats 9, although "state_9" sorts after "state_10" as text.
// The whole part between prefix and ".sqlite" has to be one number, which rules out side files
// such as "-wal" as well as "1.5". 9223372036854775807 is the largest signed 64-bit value and
// still fits; the 20-digit number does not and is passed over, leaving state_1.
INSTANTIATE_TEST_SUITE_P(
    Names, NewestDatabaseTest,
    ::testing::Values(
        NewestCase{{"state_9.sqlite", "state_10.sqlite"}, "state_10.sqlite"},
        NewestCase{{"state_.sqlite", "state_x.sqlite", "state_3.sqlite-wal", "other_4.sqlite"},
                   std::nullopt},
        NewestCase{{}, std::nullopt},
        NewestCase{{"state_5.sqlite", "state_5.sqlite-wal", "state_5.sqlite-shm",
                    "state_6.sqlite-journal"},
                   "state_5.sqlite"},
        // A sign is accepted as the platform's integer parsing does; overflow and spaces are not.
        NewestCase{{"state_+7.sqlite", "state_-20.sqlite", "state_3.sqlite"}, "state_+7.sqlite"},
        NewestCase{{"state_-2.sqlite"}, "state_-2.sqlite"},
        NewestCase{{"state_99999999999999999999.sqlite", "state_1.sqlite"}, "state_1.sqlite"},
        NewestCase{{"state_9223372036854775807.sqlite", "state_1.sqlite"},
                   "state_9223372036854775807.sqlite"},
        NewestCase{{"state_ 8.sqlite", "state_8 .sqlite", "state_2.sqlite"}, "state_2.sqlite"},
        NewestCase{{"state_1.5.sqlite", "thread_history_9.sqlite"}, std::nullopt}));

// state_99 has the highest number but the wrong prefix, so 11 wins.
TEST(CodexCatalogTest, NewestDatabaseServesOtherPrefixes) {
  TemporaryDirectory home;
  for (const char* name :
       {"thread_history_2.sqlite", "thread_history_11.sqlite", "state_99.sqlite"}) {
    touch(home / name);
  }
  EXPECT_EQ(CodexCatalog::newestDatabase(home.path(), "thread_history_"),
            home / "thread_history_11.sqlite");
}

// A folder that cannot be listed raises the file system's own error, unlike a folder without a
// database. The first read is there to open the reader, so that closing it can be observed.
TEST(CodexCatalogTest, ListingFailurePassesItsOwnErrorAndClosesTheReader) {
  TemporaryDirectory home;
  Database(home / "state_1.sqlite").exec(kCurrentSchema);
  CodexCatalog::Reader reader;
  ASSERT_TRUE(reader.read(home.path()));
  ASSERT_TRUE(reader.isOpen());
  EXPECT_THROW(reader.read(home / "missing"), std::filesystem::filesystem_error);
  EXPECT_FALSE(reader.isOpen());
}

// ---- The statement ----

TEST(CodexCatalogTest, StatementForEveryOptionalColumn) {
  const std::set<std::string> columns = {
      "id",         "name",          "title",    "cwd",    "updated_at",         "updated_at_ms",
      "recency_at", "recency_at_ms", "archived", "source", "creator_account_id", "creator_user_id"};
  // Names fall back to the title when empty or NULL. Times are brought to milliseconds, with the
  // millisecond column preferred over seconds * 1000, and the larger of update and recency is
  // used. The inner zero for recency matters because SQLite's MAX with several arguments returns
  // NULL as soon as one of them is NULL.
  EXPECT_EQ(CodexCatalog::Reader::threadQuery(columns),
            "SELECT id,COALESCE(NULLIF(name,''),title),cwd,"
            "MAX(COALESCE(updated_at_ms,updated_at*1000),"
            "COALESCE(recency_at_ms,COALESCE(recency_at,0)*1000)),"
            "creator_account_id,creator_user_id\n"
            "FROM threads WHERE archived=0 AND source NOT LIKE '%subagent%'");
}

TEST(CodexCatalogTest, StatementForTheOldestColumns) {
  // Columns that are missing are replaced by constants and not dropped: zero for recency and NULL
  // for the creators. The result keeps its six columns in the same order, so rows can be read by
  // position for any layout.
  EXPECT_EQ(
      CodexCatalog::Reader::threadQuery({"id", "title", "cwd", "updated_at", "archived", "source"}),
      "SELECT id,title,cwd,MAX(updated_at*1000,0),NULL,NULL\n"
      "FROM threads WHERE archived=0 AND source NOT LIKE '%subagent%'");
  // Seconds-only recency without its millisecond column.
  EXPECT_EQ(CodexCatalog::Reader::threadQuery({"recency_at_ms"}),
            "SELECT id,title,cwd,MAX(updated_at*1000,COALESCE(recency_at_ms,0)),NULL,NULL\n"
            "FROM threads WHERE archived=0 AND source NOT LIKE '%subagent%'");
}

// ---- Reading ----

class CodexCatalogReadTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_ / "state_5.sqlite"; }

  // Text arguments go through sqlText for quoting, but the times, `archived` and `source` are
  // pasted in as raw SQL. Callers therefore write NULL themselves and put a source in its own
  // quotes, as in "'cli'". The seconds column is fixed at 0 and seconds recency at NULL.
  void insert(Database& db, const std::optional<std::string>& id,
              const std::optional<std::string>& name, const std::optional<std::string>& title,
              const std::string& cwd, const std::string& updatedAtMs,
              const std::string& recencyAtMs = "NULL", const std::string& archived = "0",
              const std::string& source = "'vscode'",
              const std::optional<std::string>& creatorAccount = std::nullopt,
              const std::optional<std::string>& creatorUser = std::nullopt) {
    db.exec(
        "INSERT INTO threads (id, name, title, cwd, updated_at, updated_at_ms, recency_at,"
        " recency_at_ms, archived, source, creator_account_id, creator_user_id) VALUES (" +
        sqlText(id) + "," + sqlText(name) + "," + sqlText(title) + "," + sqlText(cwd) + ",0," +
        updatedAtMs + ",NULL," + recencyAtMs + "," + archived + "," + source + "," +
        sqlText(creatorAccount) + "," + sqlText(creatorUser) + ")");
  }

  TemporaryDirectory home_;
  // One reader serves the whole test, which is what makes the difference between a first and a
  // repeated read visible.
  CodexCatalog::Reader reader_;
};

// Update and recency differ by 250 ms, and the later one, ending in 500, must win. The directory
// keeps its trailing slash, while the project name is taken without it.
TEST_F(CodexCatalogReadTest, MapsARowToACatalogSession) {
  Database db(file());
  db.exec(kCurrentSchema);
  insert(db, "019a0000-0000-7000-8000-000000000001", "Fix the build", "first prompt",
         "/home/ada/work/quill/", "1700000000500", "1700000000250", "0", "'cli'", "acct", "user-1");

  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  ASSERT_THAT(*sessions, ElementsAre(Key("codex:019a0000-0000-7000-8000-000000000001")));
  const AgentSession& session = sessions->begin()->second;
  EXPECT_EQ(session.id, "codex:019a0000-0000-7000-8000-000000000001");
  EXPECT_EQ(session.provider, "Codex");
  EXPECT_EQ(session.project, "quill");
  EXPECT_EQ(session.title, "Fix the build");
  EXPECT_EQ(session.status, SessionStatus::unknown);
  EXPECT_FALSE(session.observed);
  SessionNavigation navigation;
  navigation.directory = "/home/ada/work/quill/";
  navigation.desktopID = "019a0000-0000-7000-8000-000000000001";
  navigation.resumeID = "019a0000-0000-7000-8000-000000000001";
  // Comparing the whole structure also proves that no other navigation field was filled in.
  EXPECT_EQ(session.navigation, navigation);
  EXPECT_EQ(session.lastActivityAt, Date::fromMillisecondsSince1970(1700000000500));
  EXPECT_FALSE(session.notificationEvidence);
  EXPECT_FALSE(session.usageAccountID);
  // The origin stays empty although the row's source is 'cli'.
  EXPECT_FALSE(session.origin);
  EXPECT_TRUE(session.usageAccountAttributionVerified);
  EXPECT_EQ(session.codexCreatorIdentity, (CodexAccountIdentity{"acct", "user-1"}));
}

// An empty optional means "same as last time", so the caller has to keep the earlier sessions.
// After a change the whole set is returned, "a" included, and not just the new row.
TEST_F(CodexCatalogReadTest, ReReadsOnlyAfterTheDatabaseChanged) {
  Database db(file());
  db.exec(kCurrentSchema);
  insert(db, "a", "A", "", "/w/a", "1000");

  auto first = reader_.read(home_.path());
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, ElementsAre(Key("codex:a")));
  EXPECT_EQ(reader_.read(home_.path()), std::nullopt);
  EXPECT_EQ(reader_.read(home_.path()), std::nullopt);

  insert(db, "b", "B", "", "/w/b", "2000");
  auto second = reader_.read(home_.path());
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, ElementsAre(Key("codex:a"), Key("codex:b")));
  EXPECT_EQ(reader_.read(home_.path()), std::nullopt);
}

// In this mode a commit goes to the "-wal" file first and may leave the main file untouched, so a
// check of the main file's size or date could miss the rename below.
TEST_F(CodexCatalogReadTest, FollowsCommitsOfAWriterInWriteAheadLogMode) {
  Database db(file());
  db.exec("PRAGMA journal_mode=WAL");
  db.exec(kCurrentSchema);
  insert(db, "a", "A", "", "/w/a", "1000");
  ASSERT_TRUE(reader_.read(home_.path()));
  EXPECT_EQ(reader_.read(home_.path()), std::nullopt);
  db.exec("UPDATE threads SET name='Renamed' WHERE id='a'");
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->at("codex:a").title, "Renamed");
}

TEST_F(CodexCatalogReadTest, AReplacedFileIsReopenedAndReadInFull) {
  {
    // The inner scope closes the writer before the file is replaced, so its connection does not
    // linger on the old file.
    Database db(file());
    db.exec(kCurrentSchema);
    insert(db, "old", "Old", "", "/w/old", "1000");
  }
  ASSERT_TRUE(reader_.read(home_.path()));
  const auto firstLocation = reader_.location();
  ASSERT_EQ(reader_.read(home_.path()), std::nullopt);

  // Same name, same content history (so the same data version), new inode.
  const auto replacement = home_ / "replacement.tmp";
  {
    Database db(replacement);
    db.exec(kCurrentSchema);
    insert(db, "new", "New", "", "/w/new", "1000");
  }
  // The rename puts a different file under the same name. The reader's open connection still
  // refers to the old one and would see no change there, so the file's identity has to be checked
  // on each read.
  std::filesystem::rename(replacement, file());

  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, ElementsAre(Key("codex:new")));
  ASSERT_TRUE(reader_.location());
  EXPECT_NE(reader_.location()->inode, firstLocation->inode);
  EXPECT_EQ(reader_.location()->url, file());
}

// The choice of file is made again on every read. The reader has state_9 open when state_10
// appears, and it must switch to it without being closed by the caller.
TEST_F(CodexCatalogReadTest, ANewerNumberedFileIsChosen) {
  {
    Database db(home_ / "state_9.sqlite");
    db.exec(kCurrentSchema);
    insert(db, "nine", "", "Nine", "/w", "1");
  }
  ASSERT_TRUE(reader_.read(home_.path()));
  {
    Database db(home_ / "state_10.sqlite");
    db.exec(kCurrentSchema);
    insert(db, "ten", "", "Ten", "/w", "1");
  }
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, ElementsAre(Key("codex:ten")));
}

// Zero rows still give a present, empty map. Returning nothing here would tell the caller to keep
// sessions that no longer exist.
TEST_F(CodexCatalogReadTest, AnEmptyTableIsAnEmptyCatalogNotAnUnchangedOne) {
  Database(file()).exec(kCurrentSchema);
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, IsEmpty());
}

// Without recency the time is MAX(1700000000 * 1000, 0), which in seconds is the stored value
// again.
TEST_F(CodexCatalogReadTest, TheOldestColumnSetIsStillRead) {
  Database db(file());
  db.exec(kOldSchema);
  db.exec("INSERT INTO threads VALUES ('old', 'Old title', '/w/p', 1700000000, 0, 'cli')");
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  const AgentSession& session = sessions->at("codex:old");
  EXPECT_EQ(session.title, "Old title");
  EXPECT_EQ(session.lastActivityAt, Date::fromSecondsSince1970(1700000000));
  EXPECT_FALSE(session.codexCreatorIdentity);
}

TEST_F(CodexCatalogReadTest, CurrentColumnsWithoutCreatorsAreRead) {
  Database db(file());
  db.exec(kCurrentWithoutCreatorSchema);
  db.exec(
      "INSERT INTO threads VALUES ('t', '', 'Title', '/w/p', 1700000000, NULL,"
      " 1700000100, NULL, 0, 'exec')");
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  const AgentSession& session = sessions->at("codex:t");
  EXPECT_EQ(session.title, "Title");
  // Seconds-only columns are scaled; the later of update and recency wins.
  EXPECT_EQ(session.lastActivityAt, Date::fromSecondsSince1970(1700000100));
  EXPECT_FALSE(session.codexCreatorIdentity);
}

// Each row varies one aspect and is named after it, so a failing lookup points at its cause.
TEST_F(CodexCatalogReadTest, RowValues) {
  Database db(file());
  db.exec(kCurrentSchema);
  // Names and titles.
  insert(db, "named", "Name", "Title", "/w", "1000");
  insert(db, "empty-name", "", "Title", "/w", "1000");
  insert(db, "null-name", std::nullopt, "Title", "/w", "1000");
  insert(db, "no-title", std::nullopt, std::nullopt, "/w", "1000");
  // 600 characters exceed the title limit, so exactly the first 500 must remain.
  insert(db, "long", std::string(600, 'x'), "", "/w", "1000");
  // Activity.
  insert(db, "activity-null", "", "", "/w", "NULL");
  insert(db, "activity-zero", "", "", "/w", "0");
  insert(db, "activity-negative", "", "", "/w", "-5000");
  insert(db, "activity-recency", "", "", "/w", "1000", "9000");
  insert(db, "activity-fraction", "", "", "/w", "1500");
  // Creators.
  insert(db, "creator-both", "", "", "/w", "1", "NULL", "0", "'cli'", "acct", "user");
  // An identity needs both parts. A missing account, a missing user or an empty account gives none
  // at all and not a partial identity.
  insert(db, "creator-account", "", "", "/w", "1", "NULL", "0", "'cli'", "acct", std::nullopt);
  insert(db, "creator-user", "", "", "/w", "1", "NULL", "0", "'cli'", std::nullopt, "user");
  insert(db, "creator-empty", "", "", "/w", "1", "NULL", "0", "'cli'", "", "user");
  // Projects.
  insert(db, "cwd-root", "", "", "/", "1");
  insert(db, "cwd-empty", "", "", "", "1");
  insert(db, "cwd-plain", "", "", "/home/ada/quill", "1");

  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  const auto& s = *sessions;
  EXPECT_EQ(s.at("codex:named").title, "Name");
  EXPECT_EQ(s.at("codex:empty-name").title, "Title");
  EXPECT_EQ(s.at("codex:null-name").title, "Title");
  EXPECT_EQ(s.at("codex:no-title").title, "");
  EXPECT_EQ(s.at("codex:long").title, std::string(500, 'x'));

  // With NULL milliseconds the statement falls back to updated_at * 1000, which is 0 for these
  // rows. The negative row gives MAX(-5000, 0) = 0. A result of zero means "no date", so none of
  // these three shows up as 1970.
  EXPECT_FALSE(s.at("codex:activity-null").lastActivityAt);
  EXPECT_FALSE(s.at("codex:activity-zero").lastActivityAt);
  EXPECT_FALSE(s.at("codex:activity-negative").lastActivityAt);
  EXPECT_EQ(s.at("codex:activity-recency").lastActivityAt, Date::fromSecondsSince1970(9));
  // 1500 ms must stay 1.5 s; whole-second arithmetic would lose the half.
  EXPECT_EQ(s.at("codex:activity-fraction").lastActivityAt, Date::fromSecondsSince1970(1.5));

  EXPECT_EQ(s.at("codex:creator-both").codexCreatorIdentity,
            (CodexAccountIdentity{"acct", "user"}));
  EXPECT_FALSE(s.at("codex:creator-account").codexCreatorIdentity);
  EXPECT_FALSE(s.at("codex:creator-user").codexCreatorIdentity);
  EXPECT_FALSE(s.at("codex:creator-empty").codexCreatorIdentity);

  // The root folder has no last component, so the slash itself serves as the project name, while
  // an empty directory gives an empty one.
  EXPECT_EQ(s.at("codex:cwd-root").project, "/");
  EXPECT_EQ(s.at("codex:cwd-empty").project, "");
  EXPECT_EQ(s.at("codex:cwd-plain").project, "quill");
}

TEST_F(CodexCatalogReadTest, TitlesAreCutToUserPerceivedCharacters) {
  Database db(file());
  db.exec(kCurrentSchema);
  std::string family;  // 600 characters of five code points each
  for (int i = 0; i < 600; ++i) family += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  insert(db, "emoji", family, "", "/w", "1");
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  // Each family takes 18 bytes in UTF-8, three emoji of 4 bytes and two joiners of 3. The expected
  // title is therefore 500 * 18 = 9000 bytes, cut between two families and never inside one.
  EXPECT_EQ(sessions->at("codex:emoji").title, family.substr(0, family.size() / 600 * 500));
}

TEST_F(CodexCatalogReadTest, ArchivedSubagentAndIdlessThreadsAreLeftOut) {
  Database db(file());
  db.exec(kCurrentSchema);
  insert(db, "kept", "", "", "/w", "1", "NULL", "0", "'vscode'");
  insert(db, "archived", "", "", "/w", "1", "NULL", "1", "'vscode'");
  // NULL = 0 is not true in SQL, so a row with an unknown archive state is left out just like an
  // archived one.
  insert(db, "archived-null", "", "", "/w", "1", "NULL", "NULL", "'vscode'");
  insert(db, "subagent", "", "", "/w", "1", "NULL", "0", "'{\"subagent\":{\"thread_spawn\":{}}}'");
  // SQLite's LIKE ignores the case of ASCII letters, so this spelling matches '%subagent%' too.
  // The pattern also finds the word inside the JSON text of the row before.
  insert(db, "subagent-case", "", "", "/w", "1", "NULL", "0", "'SubAgent_review'");
  // SQLite allows NULL in a text primary key, so such a row can really be stored. It gives no key
  // for a session, and neither does the empty id that follows.
  insert(db, std::nullopt, "", "", "/w", "1");
  insert(db, "", "", "", "/w", "1");
  insert(db, "kept-too", "", "", "/w", "1", "NULL", "0", "'cli'");

  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, UnorderedElementsAre(Key("codex:kept"), Key("codex:kept-too")));
}

// The second row has the later time, so the result shows that a repeated id is skipped and neither
// overwrites the first nor competes on activity.
TEST_F(CodexCatalogReadTest, TheFirstOfTwoRowsWithOneIdWins) {
  Database db(file());
  db.exec(kOldSchema);
  db.exec("INSERT INTO threads VALUES ('same', 'First', '/w', 1, 0, 'cli')");
  db.exec("INSERT INTO threads VALUES ('same', 'Second', '/w', 2, 0, 'cli')");
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->at("codex:same").title, "First");
}

// Walks one reader through several kinds of failure in a row, with a good read in between, to show
// that none of them leaves it stuck.
TEST_F(CodexCatalogReadTest, FailuresCloseTheReaderAndTheNextReadIsFull) {
  // No database at all.
  expectUnavailable(reader_, home_.path());

  // A database without the table.
  Database db(file());
  db.exec("CREATE TABLE other (x INTEGER)");
  expectUnavailable(reader_, home_.path());

  // A table that lacks a required column.
  db.exec(
      "CREATE TABLE threads (id TEXT, title TEXT, updated_at INTEGER, archived INTEGER,"
      " source TEXT)");
  // The table now exists but has no cwd column. Unlike the optional columns, this one has no
  // substitute, so the read fails as a whole.
  expectUnavailable(reader_, home_.path());

  db.exec("DROP TABLE threads");
  db.exec(kCurrentSchema);
  insert(db, "a", "", "", "/w", "1");
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, ElementsAre(Key("codex:a")));
  EXPECT_TRUE(reader_.isOpen());
  EXPECT_TRUE(reader_.dataVersion());

  // A file that is not a database.
  std::filesystem::remove(file());
  { std::ofstream(home_ / "state_6.sqlite") << "not a database, just text"; }
  // The file's name is suitable, so the choice succeeds and the failure comes from its content; it
  // must be reported as the same kind of error.
  expectUnavailable(reader_, home_.path());
}

TEST_F(CodexCatalogReadTest, AFailureAfterASuccessForgetsTheDataVersion) {
  Database db(file());
  db.exec(kCurrentSchema);
  insert(db, "a", "", "", "/w", "1");
  ASSERT_TRUE(reader_.read(home_.path()));
  // The new name does not match the "state_" pattern, so the folder counts as having no database
  // until the file is moved back.
  const auto moved = home_ / "aside.db";
  std::filesystem::rename(file(), moved);
  expectUnavailable(reader_, home_.path());
  // Inode and content are the same as before the failure. Had the reader kept its old location and
  // version, the next read would report "unchanged".
  std::filesystem::rename(moved, file());
  // Nothing changed inside the database, yet the read after the failure is complete.
  const auto sessions = reader_.read(home_.path());
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, ElementsAre(Key("codex:a")));
}

// SQLite can treat a name starting with "file:" as a URI. Given as a relative home, such a folder
// must still be used as a plain path.
TEST_F(CodexCatalogReadTest, ARelativeHomeThatLooksLikeAUriIsStillAFolder) {
  const auto home = home_ / "file:home";
  std::filesystem::create_directory(home);
  {
    Database db(home / "state_1.sqlite");
    db.exec(kCurrentSchema);
    insert(db, "a", "", "", "/w", "1");
  }
  // The working directory belongs to the whole process, so it is put back before any assertion can
  // leave the test. The catch swallows every exception for the same reason; a failed read then
  // shows as an empty `sessions` in the assertion.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home_.path());
  std::optional<CodexCatalog::Sessions> sessions;
  try {
    sessions = reader_.read("file:home");
  } catch (...) {
  }
  std::filesystem::current_path(previous);
  ASSERT_TRUE(sessions);
  EXPECT_THAT(*sessions, ElementsAre(Key("codex:a")));
  // The location is absolute although the home was given as a relative path, so it still holds
  // after the working directory has changed back.
  EXPECT_EQ(reader_.location()->url, home / "state_1.sqlite");
}

TEST_F(CodexCatalogReadTest, CloseIsSafeTwiceAndTheNextReadIsFull) {
  Database db(file());
  db.exec(kCurrentSchema);
  insert(db, "a", "", "", "/w", "1");
  ASSERT_TRUE(reader_.read(home_.path()));
  reader_.close();
  // Closing a closed reader must do nothing.
  reader_.close();
  EXPECT_FALSE(reader_.isOpen());
  // Nothing was written since the first read, so a full result is possible only because close also
  // forgets the data version.
  EXPECT_TRUE(reader_.read(home_.path()));
}

}  // namespace
}  // namespace qm
