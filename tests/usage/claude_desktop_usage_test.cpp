/*
 * Checks how two kinds of JSON text become usage data: a history of samples, which yields the
 * window percentages of one organization, and a limit file, which yields the time until which a
 * set of sessions is exhausted. Inputs are built as JSON values relative to the fixed instant
 * kNow, dumped to text and passed to the decoder, so ages and limits are exact and no real clock
 * is involved. Malformed input is expected to give an empty result, not an exception. The last
 * test covers the size limit of the file reader, with real files in a temporary folder.
 */
#include "usage/claude_desktop_usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temporary_directory.h"

namespace qm {
namespace {

const Date kNow = *parseISO8601("2026-03-01T12:00:00Z");
Date ago(double seconds) { return kNow.addingSeconds(-seconds); }
Date later(double seconds) { return kNow.addingSeconds(seconds); }

// The time is written in milliseconds, whereas resets() below writes seconds. A null `org` leaves
// the key out altogether instead of storing a JSON null.
Json historySample(Date at, Json u, Json org = "org-1") {
  Json sample = {{"t", at.millisecondsSince1970()}, {"u", std::move(u)}};
  if (!org.is_null()) sample["org"] = std::move(org);
  return sample;
}

// Runs decode and then snapshot, and folds both failures into nullopt. A test that expects no
// snapshot therefore cannot tell an undecodable history from one without a usable sample.
std::optional<ClaudeDesktopUsageSnapshot> snapshotOf(const Json& samples, int version = 2,
                                                     std::string_view org = "org-1") {
  auto history = ClaudeDesktopUsageHistory::decode(
      dumpJson(Json{{"version", version}, {"samples", samples}}));
  if (!history) return std::nullopt;
  return history->snapshot(org, kNow);
}

// The newest sample, 30 s old, belongs to org-2 and is passed over. Of the org-1 samples, aged
// 600, 60 and 120 s, the one of 60 s wins although it is not the last in the array. Its "other"
// value is dropped. "fh" becomes a window of 300 minutes and "sd" one of 10080, which is 7 * 24 *
// 60; neither gets a reset time.
TEST(ClaudeDesktopUsageHistory, LatestSampleOfTheOrganizationGivesBothWindows) {
  auto snapshot = snapshotOf(Json::array({
      historySample(ago(600), {{"fh", 20}, {"sd", 5}}),
      historySample(ago(60), {{"fh", 30.5}, {"sd", 7}, {"other", 99}}),
      historySample(ago(30), {{"fh", 80}}, "org-2"),
      historySample(ago(120), {{"sd", 6}}),
  }));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->observedAt, ago(60));
  EXPECT_EQ(snapshot->windows,
            (std::vector<ProviderUsageWindow>{{"fh", 300, 30.5, std::nullopt},
                                              {"sd", 10080, 7, std::nullopt}}));
}

struct SampleCase {
  const char* name;
  Json sample;
  std::optional<std::vector<ProviderUsageWindow>> windows;  // absent: no snapshot
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }

class HistorySampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(HistorySampleTest, Snapshot) {
  auto snapshot = snapshotOf(Json::array({GetParam().sample}));
  // Without the return, the ASSERT below would fail for cases that rightly have no snapshot.
  if (!GetParam().windows) {
    EXPECT_FALSE(snapshot);
    return;
  }
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->windows, *GetParam().windows);
}

const ProviderUsageWindow kFiveHourAt10{"fh", 300, 10, std::nullopt};

// The age limit is inclusive: 18000 s is accepted, 18060 s is not. A sample from exactly kNow
// counts, one from 10 s ahead does not. A percentage of 104.5 is cut to 100, while -1 drops the
// window instead of becoming 0. When no window is left, there is no snapshot at all, not one with
// an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistorySampleTest,
    ::testing::Values(
        SampleCase{"FiveHoursOld", historySample(ago(5 * 3600), {{"fh", 10}}),
                   std::vector{kFiveHourAt10}},
        SampleCase{"FiveHoursOneMinuteOld", historySample(ago(5 * 3600 + 60), {{"fh", 10}}),
                   std::nullopt},
        SampleCase{"TenSecondsAhead", historySample(later(10), {{"fh", 10}}), std::nullopt},
        SampleCase{"Now", historySample(kNow, {{"fh", 10}}), std::vector{kFiveHourAt10}},
        SampleCase{"WithoutOrganization", historySample(ago(60), {{"fh", 10}}, nullptr),
                   std::nullopt},
        SampleCase{"AboveHundredIsFull", historySample(ago(60), {{"fh", 104.5}}),
                   std::vector{ProviderUsageWindow{"fh", 300, 100, std::nullopt}}},
        SampleCase{"NegativeIsSkipped", historySample(ago(60), {{"fh", -1}}), std::nullopt},
        SampleCase{"NoKnownWindow", historySample(ago(60), {{"xx", 1}}), std::nullopt},
        SampleCase{"TimeNotPositive", Json{{"t", 0}, {"org", "org-1"}, {"u", {{"fh", 1}}}},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both samples carry the same time, so array order decides: a later sample must be strictly newer
// to replace the one already chosen.
TEST(ClaudeDesktopUsageHistory, FirstOfEqualTimesWins) {
  auto snapshot = snapshotOf(Json::array({
      historySample(ago(60), {{"fh", 1}}),
      historySample(ago(60), {{"fh", 2}}),
  }));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->windows[0].usedPercent, 1);
}

TEST(ClaudeDesktopUsageHistory, OnlyVersionTwoIsRead) {
  EXPECT_FALSE(snapshotOf(Json::array({historySample(ago(60), {{"fh", 1}})}), 1));
  // The version is right here, but no sample belongs to the organization asked for.
  EXPECT_FALSE(snapshotOf(Json::array({historySample(ago(60), {{"fh", 1}})}), 2, "org-9"));
}

// Decoding is all or nothing: one bad sample rejects the whole history. Types are strict, so "2"
// and 2.5 are no version, true is no time and "1" is no percentage.
TEST(ClaudeDesktopUsageHistory, WrongShapeAnywhereMakesTheFileUndecodable) {
  const char* files[] = {
      R"({"samples": []})",
      R"({"version": 2})",
      R"({"version": "2", "samples": []})",
      R"({"version": 2.5, "samples": []})",
      R"({"version": 2, "samples": [{"t": 1, "u": {"fh": "1"}}]})",
      R"({"version": 2, "samples": [{"t": 1, "org": 5, "u": {}}]})",
      R"({"version": 2, "samples": [{"t": true, "u": {}}]})",
      R"({"version": 2, "samples": [{"t": 1}]})",
      R"({"version": 2, "samples": [1]})",
      R"([])",
      "not json",
  };
  for (const char* file : files) {
    EXPECT_FALSE(ClaudeDesktopUsageHistory::decode(file)) << file;
  }
  // The counterpart: unknown keys are ignored, a null "org" is as good as a missing one for
  // decoding, and "u" may be empty.
  EXPECT_TRUE(ClaudeDesktopUsageHistory::decode(
      R"({"version": 2, "extra": 1, "samples": [{"t": 1, "org": null, "u": {}}]})"));
}

// ---- ccd-limit-auto-resume.json ------------------------------------------------------------

std::string limitFile(const Json& windows) { return dumpJson(Json{{"windows", windows}}); }
// Whole entries are built from these: window key, then session id, then this object with the time
// in seconds.
Json resets(Date at) { return Json{{"resetsAt", at.secondsSince1970()}}; }

const std::set<std::string> kBothSessions = {"local_a", "local_b"};

// local_a resets in 2 h and local_b in 3 h, so the answer is 2 h. The 1 h of local_c is ignored
// because that session was not asked about.
TEST(DesktopExhaustedUntil, EntryCoveringEverySessionGivesItsEarliestReset) {
  auto data = limitFile({{"x", {{"local_a", resets(later(2 * 3600))},
                                {"local_b", resets(later(3 * 3600))},
                                {"local_c", resets(later(1 * 3600))}}}});
  EXPECT_EQ(ProviderUsageLimits::desktopExhaustedUntil(data, kBothSessions, kNow),
            later(2 * 3600));
}

TEST(DesktopExhaustedUntil, EntryThatDoesNotCoverEverySessionYieldsNothing) {
  const Json second[] = {
      Json{{"local_c", resets(later(3 * 3600))}},      // one id missing
      Json{{"local_b", resets(later(6 * 3600))}},      // beyond five hours
      Json{{"local_b", resets(ago(60))}},              // already passed
      Json{{"local_b", resets(kNow)}},                 // not strictly later
      Json{{"local_b", Json{{"resetsAt", 0}}}},        // not a time
  };
  for (const auto& other : second) {
    Json entry = other;
    // local_a is valid in each round, so the result depends on the other session alone.
    entry["local_a"] = resets(later(2 * 3600));
    EXPECT_FALSE(ProviderUsageLimits::desktopExhaustedUntil(limitFile({{"x", entry}}),
                                                            kBothSessions, kNow))
        << other.dump();
  }
  // Exactly five hours ahead still counts.
  EXPECT_EQ(ProviderUsageLimits::desktopExhaustedUntil(
                limitFile({{"x", {{"local_a", resets(later(5 * 3600))},
                                  {"local_b", resets(later(5 * 3600))}}}}),
                kBothSessions, kNow),
            later(5 * 3600));
}

// Each entry is first reduced to its earliest reset: 4 h for "late", 1 h for "early". The smaller
// one wins. "partial" would give 60 s but lacks local_b, so it never takes part.
TEST(DesktopExhaustedUntil, EarliestQualifyingEntryWins) {
  auto data = limitFile({
      {"late", {{"local_a", resets(later(4 * 3600))}, {"local_b", resets(later(4 * 3600))}}},
      {"early", {{"local_a", resets(later(3 * 3600))}, {"local_b", resets(later(1 * 3600))}}},
      {"partial", {{"local_a", resets(later(60))}}},
  });
  EXPECT_EQ(ProviderUsageLimits::desktopExhaustedUntil(data, kBothSessions, kNow), later(3600));
}

TEST(DesktopExhaustedUntil, NothingWithoutIdsOrWithAnUndecodableFile) {
  auto valid = limitFile({{"x", {{"local_a", resets(later(60))}}}});
  // An empty id set would be covered by any entry, so it has to be turned away explicitly. The
  // next line shows that the same file does give a time once an id is passed.
  EXPECT_FALSE(ProviderUsageLimits::desktopExhaustedUntil(valid, {}, kNow));
  EXPECT_EQ(ProviderUsageLimits::desktopExhaustedUntil(valid, {"local_a"}, kNow), later(60));
  const char* broken[] = {
      R"({"windows": {"x": {"local_a": {"resetsAt": "soon"}}}})",
      R"({"windows": {"x": {"local_a": {}}}})",
      R"({"windows": {"x": {"local_a": 5}}})",
      R"({"windows": {"x": []}})",
      R"({"windows": []})",
      R"({})",
      "{",
  };
  for (const char* file : broken) {
    EXPECT_FALSE(ProviderUsageLimits::desktopExhaustedUntil(file, {"local_a"}, kNow)) << file;
  }
}

TEST(ReadClaudeDesktopFile, FilesOfOneMebibyteOrMoreAreNotRead) {
  test::TemporaryDirectory folder;
  auto write = [&](const char* name, std::size_t size) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before its path is returned and read.
    std::ofstream(folder / name) << std::string(size, ' ');
    return folder / name;
  };
  // One mebibyte is 1024 * 1024 = 1048576 bytes. One byte less is read in full; exactly that size
  // is refused, and so is a missing file.
  EXPECT_EQ(readClaudeDesktopFile(write("below", 1048575))->size(), 1048575u);
  EXPECT_FALSE(readClaudeDesktopFile(write("limit", 1048576)));
  EXPECT_FALSE(readClaudeDesktopFile(folder / "missing"));
}

}  // namespace
}  // namespace qm
