/*
 * Checks the file-backed and the in-memory store of typed values: round trips, type separation,
 * file modes, unreadable files, the nesting limit and the default path. Many tests write through
 * one store and read through a second one on the same path, so the values compared have gone
 * through the disk. The tests of unreadable files hand the store a manual clock, because the name
 * a bad file is moved to contains the time. Where a log sink is installed, it is reset to null
 * right after the steps it covers.
 */
#include "platform/user_defaults.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/logging.h"
#include "platform/manual_scheduler.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string fileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces what the file held. The parent folder must already exist, and a failed write is not
// reported here.
void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// One value of every type, with keys that hold the characters Base64 keys bring.
std::vector<std::pair<std::string, DefaultsValue>> everyType() {
  // The large count is the highest signed 64-bit integer, so passing it through a double would
  // change it. The whole double must not come back as an integer, and infinity has no JSON number
  // form. The data value contains a zero byte, hence the explicit length of 4; without it the
  // string would end at once.
  return {
      {"flag/+=", true},
      {"count.a/b", std::int64_t{9223372036854775807}},
      {"negative", -42},
      {"ratio+", 0.1},
      {"whole double", 2.0},
      {"infinity", HUGE_VAL},
      {"text=", "yes · ’quoted’ …"},
      {"empty text", ""},
      {"claude.lastDesktopUsage.YWJj/+==", DefaultsValue::data(std::string("\0\x01\xff{", 4))},
      {"moment", Date::fromMicrosecondsSince1970(1772359200123457)},
      {"list", DefaultsArray{1, "two", false, DefaultsArray{}, DefaultsDictionary{}}},
      {"nested", DefaultsDictionary{{"a/b", DefaultsArray{Date::fromSecondsSince1970(1.5)}},
                                    {"", DefaultsValue::data("")}}},
  };
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Must be declared before the path, whose initializer uses it.
  test::TemporaryDirectory directory_;
  // The two folders above the file do not exist at first, so the first write has to create them.
  std::filesystem::path path_ = directory_ / "config" / "quillmere" / "defaults.json";
};

TEST_F(UserDefaultsTest, EveryTypeSurvivesANewInstanceReadingTheFile) {
  {
    FileUserDefaults defaults(path_);
    EXPECT_FALSE(defaults.loadProblem().has_value());
    for (const auto& [key, value] : everyType()) defaults.set(key, value);
  }
  // The first store is gone by now, so these values can come only from the file.
  FileUserDefaults reopened(path_);
  EXPECT_FALSE(reopened.loadProblem().has_value());
  for (const auto& [key, value] : everyType()) {
    EXPECT_EQ(reopened.value(key), value) << key;
  }
  EXPECT_EQ(reopened.keys().size(), everyType().size());
  EXPECT_EQ(reopened.dataValue("claude.lastDesktopUsage.YWJj/+=="), std::string("\0\x01\xff{", 4));
  EXPECT_EQ(reopened.dateValue("moment")->microsecondsSince1970(), 1772359200123457);
}

TEST_F(UserDefaultsTest, NotANumberSurvivesAsADouble) {
  FileUserDefaults(path_).set("nan", std::nan(""));
  auto value = FileUserDefaults(path_).doubleValue("nan");
  ASSERT_TRUE(value.has_value());
  // NaN is not equal to itself, so it is tested with isnan here and kept out of the list of values
  // compared with equality.
  EXPECT_TRUE(std::isnan(*value));
}

TEST_F(UserDefaultsTest, TypesStayDistinct) {
  FileUserDefaults defaults(path_);
  defaults.set("bool", true);
  defaults.set("string", "yes");
  defaults.set("int", 1);
  defaults.set("double", 1.0);
  defaults.set("data", DefaultsValue::data("yes"));

  // The same checks run on the store that was written to and on one loaded from its file, so a
  // type lost in saving shows up in the second pass. Only the second store is on the heap and is
  // deleted at the end of its pass.
  for (const FileUserDefaults* store : {&defaults, new FileUserDefaults(path_)}) {
    EXPECT_EQ(store->boolValue("bool"), true);
    EXPECT_EQ(store->boolValue("string"), std::nullopt);
    EXPECT_EQ(store->boolValue("int"), std::nullopt);
    EXPECT_EQ(store->stringValue("bool"), std::nullopt);
    EXPECT_EQ(store->stringValue("string"), "yes");
    EXPECT_EQ(store->stringValue("data"), std::nullopt);
    EXPECT_EQ(store->dataValue("string"), std::nullopt);
    EXPECT_EQ(store->intValue("int"), 1);
    EXPECT_EQ(store->intValue("bool"), std::nullopt);
    EXPECT_EQ(store->intValue("double"), std::nullopt);
    EXPECT_EQ(store->doubleValue("int"), std::nullopt);
    EXPECT_EQ(store->doubleValue("double"), 1.0);
    EXPECT_EQ(store->value("missing"), std::nullopt);
    if (store != &defaults) delete store;
  }
}

TEST_F(UserDefaultsTest, SetReplacesAnyTypeAndRemoveForgets) {
  FileUserDefaults defaults(path_);
  defaults.set("key", "text");
  defaults.set("key", 5);
  EXPECT_EQ(defaults.intValue("key"), 5);
  EXPECT_EQ(defaults.stringValue("key"), std::nullopt);
  defaults.set("other", true);
  defaults.remove("key");
  defaults.remove("never there");
  EXPECT_EQ(defaults.value("key"), std::nullopt);
  EXPECT_EQ(defaults.keys(), std::vector<std::string>{"other"});
  // The removal must reach the file too, not just the open store.
  EXPECT_EQ(FileUserDefaults(path_).keys(), std::vector<std::string>{"other"});
}

TEST_F(UserDefaultsTest, FileIsPrivate) {
  FileUserDefaults(path_).set("key", true);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so the
  // mode must be exactly owner read and write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(path_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(UserDefaultsTest, NothingIsWrittenUntilAChange) {
  FileUserDefaults defaults(path_);
  EXPECT_EQ(defaults.value("anything"), std::nullopt);
  // Neither opening the store nor reading a missing key may create even the folder.
  EXPECT_FALSE(std::filesystem::exists(path_.parent_path()));
}

TEST_F(UserDefaultsTest, UnusableFileIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string contents;
  };
  // In the cases with a value under "a", that one bad entry is enough to have the whole file set
  // aside.
  const Case cases[] = {
      {"not JSON", "{\"format\": 1, \"values\": {"},
      {"empty", ""},
      {"not an object", "[1, 2]"},
      {"unknown format", R"({"format": 2, "values": {}})"},
      {"untagged value", R"({"format": 1, "values": {"a": true}})"},
      {"unknown tag", R"({"format": 1, "values": {"a": {"type": "set", "value": []}}})"},
      {"wrong payload", R"({"format": 1, "values": {"a": {"type": "bool", "value": "yes"}}})"},
      {"bad base64", R"({"format": 1, "values": {"a": {"type": "data", "value": "%%"}}})"},
      {"too deep", std::string(300, '[') + std::string(300, ']')},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Each case needs its own folder: the clock reads the same in all of them, so their set-aside
    // names would collide.
    test::TemporaryDirectory directory;
    auto path = directory / "defaults.json";
    writeFile(path, testCase.contents);
    ManualClock clock(Date::fromSecondsSince1970(1772359200.0));  // 2026-03-01T10:00:00Z

    std::vector<LogRecord> logged;
    // The sink holds a reference to the local vector, so it is reset before the vector goes away.
    // Resetting it right after loading also limits the count below to what loading logged.
    setLogSink([&](const LogRecord& record) { logged.push_back(record); });
    FileUserDefaults defaults(path, clock);
    setLogSink(nullptr);

    ASSERT_TRUE(defaults.loadProblem().has_value());
    // The suffix is the clock's time in UTC, in compact form: 1772359200 seconds gives
    // 20260301T100000Z.
    auto aside = directory / "defaults.json.corrupt-20260301T100000Z";
    EXPECT_EQ(defaults.loadProblem()->setAsidePath, aside);
    EXPECT_EQ(fileContents(aside), testCase.contents);
    EXPECT_TRUE(defaults.keys().empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, LogLevel::error);

    // The store works again and the set-aside bytes stay untouched.
    defaults.set("fresh", 1);
    EXPECT_EQ(FileUserDefaults(path, clock).intValue("fresh"), 1);
    EXPECT_EQ(fileContents(aside), testCase.contents);
  }
}

TEST_F(UserDefaultsTest, SetAsideNeverOverwritesAnEarlierCorruptFile) {
  auto path = directory_ / "defaults.json";
  ManualClock clock(Date::fromSecondsSince1970(1772359200.0));
  writeFile(path, "first");
  FileUserDefaults first(path, clock);
  // The first store has moved its file away, so the path is free again. The clock has not
  // advanced, so both bad files want the same name and the second must take the suffix "-2".
  writeFile(path, "second");
  FileUserDefaults second(path, clock);

  EXPECT_EQ(fileContents(directory_ / "defaults.json.corrupt-20260301T100000Z"), "first");
  ASSERT_TRUE(second.loadProblem().has_value());
  EXPECT_EQ(second.loadProblem()->setAsidePath,
            directory_ / "defaults.json.corrupt-20260301T100000Z-2");
  EXPECT_EQ(fileContents(directory_ / "defaults.json.corrupt-20260301T100000Z-2"), "second");
}

TEST_F(UserDefaultsTest, FileThatCannotBeMovedIsNeverOverwritten) {
  auto path = directory_ / "defaults.json";
  ManualClock clock(Date::fromSecondsSince1970(1772359200.0));
  // Every name a set-aside file could take is already used.
  std::string base = path.string() + ".corrupt-20260301T100000Z";
  writeFile(base, "old");
  // With the plain name, "-2" to "-100" make 100 taken names. If the store tried more names than
  // these, it would find a free one and the missing path expected below would fail.
  for (int attempt = 2; attempt <= 100; ++attempt) {
    writeFile(base + "-" + std::to_string(attempt), "old");
  }
  writeFile(path, "garbage");
  setLogSink([](const LogRecord&) {});
  FileUserDefaults defaults(path, clock);
  setLogSink(nullptr);

  ASSERT_TRUE(defaults.loadProblem().has_value());
  // With no name left, the problem is reported without a path. The store still keeps new values in
  // memory, but leaves the file's bytes as they were.
  EXPECT_FALSE(defaults.loadProblem()->setAsidePath.has_value());
  defaults.set("key", true);
  EXPECT_EQ(defaults.boolValue("key"), true);
  EXPECT_EQ(fileContents(path), "garbage");
  EXPECT_EQ(fileContents(base), "old");
}

TEST_F(UserDefaultsTest, ValuesNestedTooDeeplyAreRefused) {
  DefaultsValue deep = 1;
  // The bare number already counts as one level and each pass wraps it in one more array. Starting
  // at 1 therefore ends exactly at the limit; with a limit of 3, two passes would give depth 3.
  for (std::size_t level = 1; level < UserDefaults::kMaxNesting; ++level) {
    deep = DefaultsArray{deep};
  }
  ASSERT_EQ(deep.depth(), UserDefaults::kMaxNesting);
  FileUserDefaults defaults(path_);
  defaults.set("deepest allowed", deep);
  EXPECT_EQ(FileUserDefaults(path_).value("deepest allowed"), deep);

  setLogSink([](const LogRecord&) {});
  // One more array goes a single level past the limit. Both stores must drop the value when it is
  // set, so it is missing in memory as well.
  defaults.set("too deep", DefaultsArray{deep});
  InMemoryUserDefaults memory;
  memory.set("too deep", DefaultsArray{deep});
  setLogSink(nullptr);
  EXPECT_EQ(defaults.value("too deep"), std::nullopt);
  EXPECT_EQ(memory.value("too deep"), std::nullopt);
}

TEST_F(UserDefaultsTest, DefaultPathFollowsXdgConfigHome) {
  test::ScopedEnvironment config("XDG_CONFIG_HOME", (directory_ / "xdg").string());
  EXPECT_EQ(FileUserDefaults::defaultPath(), directory_ / "xdg" / "quillmere" / "defaults.json");
  // The variable must be set before this line, since a store made without a path writes to the
  // default one, which would otherwise be in the user's real configuration folder.
  FileUserDefaults().set("key", "value");
  EXPECT_TRUE(std::filesystem::exists(directory_ / "xdg" / "quillmere" / "defaults.json"));

  test::ScopedEnvironment home("HOME", directory_.path().string());
  // A relative folder is ignored as if the variable were unset, so the path falls back to .config
  // under HOME, which points into the temporary folder here.
  test::ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/folder");
  EXPECT_EQ(FileUserDefaults::defaultPath(),
            directory_ / ".config" / "quillmere" / "defaults.json");
}

TEST(InMemoryUserDefaultsTest, KeepsTypesAndKeysLikeTheFileStore) {
  InMemoryUserDefaults defaults;
  for (const auto& [key, value] : everyType()) defaults.set(key, value);
  for (const auto& [key, value] : everyType()) EXPECT_EQ(defaults.value(key), value) << key;
  defaults.set("yes", "yes");
  // The text "yes" must not be read as a boolean, while a real boolean still is.
  EXPECT_EQ(defaults.boolValue("yes"), std::nullopt);
  EXPECT_EQ(defaults.boolValue("flag/+="), true);
  defaults.remove("yes");
  // The extra key is removed again, so only the original keys count.
  EXPECT_EQ(defaults.keys().size(), everyType().size());
}

}  // namespace
}  // namespace qm
