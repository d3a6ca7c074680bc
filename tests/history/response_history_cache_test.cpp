/*
 * Checks the cache that spares a load from computing the intervals of unchanged sources again.
 * Each entry pairs a key with a revision and a list of intervals: a matching revision is a hit,
 * anything else runs the caller's computation. Most tests go through the fixture's load(), which
 * opens a cache from the file, asks for each source and saves, so whatever carries over between
 * two loads has passed through the saved document. Others inspect the cache object, its encoding
 * or the file's permissions directly.
 */
#include "history/response_history_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/json.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Intervals = std::vector<ResponseInterval>;
using Result = CancellableResult<Intervals>;

void write(const fs::path& path, const std::string& text) {
  // Lets tests name files in folders that do not exist yet.
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // a caller takes the file's revision.
  std::ofstream(path, std::ios::binary) << text;
}

std::string contents(const fs::path& path) {
  // Reads with a limit of 1 MiB; a file that yields no contents becomes empty text.
  return readFileCapped(path, 1 << 20).contents.value_or("");
}

ResponseInterval wait(std::string id, double start, double seconds,
                      ResponseMetric metric = ResponseMetric::betweenTurns) {
  const Date begin = Date::fromSecondsSinceReferenceDate(start);
  return ResponseInterval{std::move(id), metric, begin, begin.addingSeconds(seconds)};
}

class ResponseHistoryCacheTest : public testing::Test {
 protected:
  // A load over `files`: each is computed as one interval named after it, counting the
  // computations, then the cache is saved.
  Intervals load(const std::vector<fs::path>& files) {
    // A new object for each call, while computed_ belongs to the fixture and adds up over all
    // loads of a test.
    ResponseHistoryCache cache(location_);
    Intervals all;
    for (const fs::path& file : files) {
      // The lambda runs only on a miss, so computed_ counts misses.
      Result result = cache.intervals(file, UsageLimitProbeProvider::claude, "file", [&] {
        ++computed_;
        return Result::of({wait(file.filename().string(), 100, 60)});
      });
      // The computation above always returns a value, so the result can be dereferenced without a
      // check.
      all.insert(all.end(), result.value->begin(), result.value->end());
    }
    cache.save();
    return all;
  }

  std::optional<Json> savedDocument() { return parseJsonValue(contents(location_)); }

  test::TemporaryDirectory folder_;
  // Two folder levels that do not exist at first, so that saving has to create both.
  fs::path location_ = folder_ / "cache/deeper/response-history-v1.json";
  fs::path a_ = folder_ / "a.jsonl";
  fs::path b_ = folder_ / "b.jsonl";
  int computed_ = 0;
};

TEST_F(ResponseHistoryCacheTest, DefaultLocationIsInTheCacheHomeUnderTheBundleIdentifier) {
  test::ScopedEnvironment cacheHome("XDG_CACHE_HOME", folder_.path().string());
  test::ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", std::nullopt);
  EXPECT_EQ(ResponseHistoryCache::defaultLocation(),
            folder_ / "com.vantlow.Quillmere" / "response-history-v1.json");
  // A relative path is not accepted as cache home; the location falls back to .cache below HOME.
  test::ScopedEnvironment relative("XDG_CACHE_HOME", "relative");
  test::ScopedEnvironment home("HOME", folder_.path().string());
  EXPECT_EQ(ResponseHistoryCache::defaultLocation(),
            folder_ / ".cache/com.vantlow.Quillmere/response-history-v1.json");
}

TEST_F(ResponseHistoryCacheTest, RevisionNamesIdentitySizeAndModificationTime) {
  write(a_, "12345");
  // 978307200 is 2001-01-01T00:00:00Z in Unix seconds, the reference date that revisions count
  // from, so this time appears as 90.0. UTIME_OMIT leaves the access time as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {978307200 + 90, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a_.c_str(), times, 0), 0);
  struct stat info {};
  ASSERT_EQ(::stat(a_.c_str(), &info), 0);
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  EXPECT_EQ(ResponseHistoryCache::fileIdentity(a_), identity);
  // The 5 is the file size in bytes, between the identity and the modification time.
  EXPECT_EQ(ResponseHistoryCache::revision(a_), identity + ":5:90.0");

  times[1] = {978307200 + 90, 250'000'000};
  ASSERT_EQ(::utimensat(AT_FDCWD, a_.c_str(), times, 0), 0);
  EXPECT_EQ(ResponseHistoryCache::revision(a_), identity + ":5:90.25");
  // 1700000000 - 978307200 = 721692800. The pattern below leaves the later decimals open because a
  // double cannot hold all nine at this magnitude.
  times[1] = {1'700'000'000, 123'456'789};
  ASSERT_EQ(::utimensat(AT_FDCWD, a_.c_str(), times, 0), 0);
  // Fixed notation however large the number, never an exponent.
  EXPECT_THAT(*ResponseHistoryCache::revision(a_),
              testing::MatchesRegex(identity + ":5:721692800\\.12345[0-9]*"));

  EXPECT_EQ(ResponseHistoryCache::revision(folder_ / "missing"), std::nullopt);
  EXPECT_EQ(ResponseHistoryCache::fileIdentity(folder_ / "missing"), std::nullopt);
}

TEST_F(ResponseHistoryCacheTest, FirstLoadComputesAllAndSavesPrivately) {
  write(a_, "a");
  write(b_, "b");
  const fs::path missing = folder_ / "gone.jsonl";  // no revision: computed, never stored
  load({a_, b_, missing});
  // The missing file is computed too, but the document below has just two entries.
  EXPECT_EQ(computed_, 3);

  auto document = savedDocument();
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->is_object());
  EXPECT_EQ(document->size(), 2u);
  const Json& entry = document->at("claude:file:" + a_.string());
  EXPECT_EQ(entry.at("revision"), *ResponseHistoryCache::revision(a_));
  EXPECT_EQ(entry.at("intervals"), Json::array({wait("a.jsonl", 100, 60).toJson()}));

  struct stat info {};
  ASSERT_EQ(::stat(location_.c_str(), &info), 0);
  // The mask strips the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const fs::path& created : {folder_ / "cache", folder_ / "cache/deeper"}) {
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << created;
  }
}

TEST_F(ResponseHistoryCacheTest, AFolderOpenToOthersIsMadePrivateAndOneOfAnotherUserRefused) {
  write(a_, "a");
  fs::create_directories(location_.parent_path());
  // chmod sets the mode exactly, whereas a mode given at creation would be subject to the umask.
  ASSERT_EQ(::chmod(location_.parent_path().c_str(), 0755), 0);
  load({a_});
  struct stat info {};
  ASSERT_EQ(::stat(location_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(savedDocument());

  // Everything above has been checked by now, so a run without root loses just the ownership half,
  // though the test is reported as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::remove_all(location_.parent_path());
  fs::create_directories(location_.parent_path());
  ASSERT_EQ(::chown(location_.parent_path().c_str(), 65534, 65534), 0);
  load({a_});
  // Root could write into the folder, so the missing file shows that the save looks at the owner
  // and not merely at whether writing works.
  EXPECT_FALSE(fs::exists(location_));
}

TEST_F(ResponseHistoryCacheTest, UnchangedSecondLoadReadsNothingAndLeavesTheFileAlone) {
  write(a_, "a");
  write(b_, "b");
  const Intervals first = load({a_, b_});
  struct stat before {};
  ASSERT_EQ(::stat(location_.c_str(), &before), 0);

  ResponseHistoryCache cache(location_);
  EXPECT_EQ(cache.entries().size(), 2u);
  EXPECT_EQ(load({a_, b_}), first);
  EXPECT_EQ(computed_, 2);
  struct stat after {};
  ASSERT_EQ(::stat(location_.c_str(), &after), 0);
  // The same inode rules out replacement by a new file, and the same time to the nanosecond rules
  // out rewriting in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ResponseHistoryCacheTest, UsedStoredAndChangedFollowTheLoad) {
  write(a_, "a");
  load({a_});
  ResponseHistoryCache cache(location_);
  const std::string key =
      *ResponseHistoryCache::fileKey(UsageLimitProbeProvider::claude, "file", a_);
  // A different revision is a miss, and a miss does not mark the key as used.
  EXPECT_EQ(cache.cachedIntervals(key, "other revision"), nullptr);
  EXPECT_TRUE(cache.used().empty());
  ASSERT_NE(cache.cachedIntervals(key, *ResponseHistoryCache::revision(a_)), nullptr);
  EXPECT_THAT(cache.used(), testing::ElementsAre(key));
  EXPECT_FALSE(cache.changed());
  // Storing marks the key as used as well as marking the cache as changed, so a new entry is not
  // pruned as unused.
  cache.store("codex:thread:v2:x", "r", {});
  EXPECT_TRUE(cache.changed());
  EXPECT_EQ(cache.used().size(), 2u);
}

TEST_F(ResponseHistoryCacheTest, DeletedSourceIsPrunedEvenWhenNothingElseChanged) {
  write(a_, "a");
  write(b_, "b");
  load({a_, b_});
  fs::remove(b_);
  // The entry of a_ is a hit, so nothing is stored in this load. The save must still notice that
  // the entry of b_ is left over.
  load({a_});
  EXPECT_EQ(computed_, 2);
  auto document = savedDocument();
  ASSERT_TRUE(document);
  EXPECT_EQ(document->size(), 1u);
  EXPECT_TRUE(document->contains("claude:file:" + a_.string()));
}

TEST_F(ResponseHistoryCacheTest, ChangedSourceIsComputedAgain) {
  write(a_, "a");
  load({a_});
  // The new text has another length, so the revision differs even if both writes get the same
  // modification time.
  write(a_, "a longer text");
  load({a_});
  EXPECT_EQ(computed_, 2);
  // A third load shows that the new revision replaced the old one in the file.
  load({a_});
  EXPECT_EQ(computed_, 2);
}

TEST_F(ResponseHistoryCacheTest, SourceAppendedWhileReadIsReturnedButNotStored) {
  write(a_, "a");
  ResponseHistoryCache cache(location_);
  Result result = cache.intervals(a_, UsageLimitProbeProvider::claude, "file", [&] {
    // The file grows while it is being computed, so its revision afterwards differs from the one
    // before. Stored under either, the intervals might not match the contents that the revision
    // stands for.
    std::ofstream(a_, std::ios::app) << "more";
    return Result::of({wait("late", 0, 1)});
  });
  ASSERT_TRUE(result.value);
  EXPECT_EQ(result.value->size(), 1u);
  EXPECT_TRUE(cache.entries().empty());
  EXPECT_FALSE(cache.changed());
}

TEST_F(ResponseHistoryCacheTest, FailedOrCancelledComputationIsPassedOnAndNotStored) {
  write(a_, "a");
  ResponseHistoryCache cache(location_);
  // Both lack a value and differ in the cancelled flag, which must reach the caller unchanged.
  for (Result failure : {Result::none(), Result::cancellation()}) {
    Result result =
        cache.intervals(a_, UsageLimitProbeProvider::codex, "file-v2", [&] { return failure; });
    EXPECT_FALSE(result.value);
    EXPECT_EQ(result.cancelled, failure.cancelled);
  }
  EXPECT_TRUE(cache.entries().empty());
}

TEST_F(ResponseHistoryCacheTest, EmptyIntervalListIsStillAHit) {
  write(a_, "a");
  // The second round opens a new cache and finds an empty list. Treating that as a miss would
  // compute every source without waits on each load, and the count would be 2.
  for (int i = 0; i < 2; ++i) {
    ResponseHistoryCache cache(location_);
    cache.intervals(a_, UsageLimitProbeProvider::claude, "file", [&] {
      ++computed_;
      return Result::of({});
    });
    cache.save();
  }
  EXPECT_EQ(computed_, 1);
}

TEST_F(ResponseHistoryCacheTest, UnusableFileIsAnEmptyCacheAndIsReplaced) {
  write(a_, "a");
  const std::string valid = "{\"revision\":\"r\",\"intervals\":[]}";
  // In order: not an object, not JSON, a good entry beside one without intervals, a numeric
  // revision, and an unknown metric. The third shows that one bad entry discards the whole
  // document.
  const std::string documents[] = {
      "[]",
      "not json",
      "{\"k\":" + valid + ",\"bad\":{\"revision\":\"r\"}}",
      "{\"k\":{\"revision\":7,\"intervals\":[]}}",
      "{\"k\":{\"revision\":\"r\",\"intervals\":[{\"id\":\"x\",\"metric\":\"other\",\"start\":0,"
      "\"end\":1}]}}",
  };
  for (const std::string& document : documents) {
    write(location_, document);
    EXPECT_TRUE(ResponseHistoryCache(location_).entries().empty()) << document;
    load({a_});
    auto saved = savedDocument();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 1u) << document;
  }
  // The same entry text is accepted here, so the third document above fails because of its other
  // entry.
  write(location_, "{\"k\":" + valid + ",\"extra\":" + valid + "}");
  EXPECT_EQ(ResponseHistoryCache(location_).entries().size(), 2u);
  EXPECT_TRUE(ResponseHistoryCache(location_, 16).entries().empty());  // over the size cap
}

TEST_F(ResponseHistoryCacheTest, EncodingRoundTripsEveryEntry) {
  // Covers what an encoder can easily lose: non-ASCII text, quotes, a backslash, a control
  // character, fractions, a negative start, both metrics and an empty list. The comparison is
  // exact, so the numbers must come back without rounding.
  std::unordered_map<std::string, ResponseHistoryCache::Entry> entries = {
      {"claude:file:/home/ü/\"quoted\"\\path.jsonl",
       {"1:2:3:4.5",
        {wait("u1", 757382400.123, 240), wait("q1", -5.5, 61.25, ResponseMetric::questions)}}},
      {"codex:thread:v2:\x01", {"r", {}}},
  };
  EXPECT_EQ(ResponseHistoryCache::decode(ResponseHistoryCache::encode(entries)), entries);
}

TEST_F(ResponseHistoryCacheTest, NothingIsWrittenWithoutALocationOrFolder) {
  write(a_, "a");
  // With nowhere to write, saving must simply return.
  ResponseHistoryCache none(std::nullopt);
  none.store("k", "r", {});
  none.save();
  // A file where the folder should be: the save gives up and leaves it.
  write(folder_ / "blocked", "x");
  ResponseHistoryCache blocked(folder_ / "blocked/response-history-v1.json");
  blocked.store("k", "r", {});
  blocked.save();
  EXPECT_EQ(contents(folder_ / "blocked"), "x");
}

}  // namespace
}  // namespace qm
