/*
 * Checks how an interval is turned into JSON and back: the names of the metrics, the exact keys,
 * the precision of the times and the rejection of malformed input. One valid object serves as the
 * expected output, and the failure tests copy it and spoil a single key at a time.
 */
#include "history/response_interval.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Start and end are seconds since the reference date, so this is a wait of 90 seconds from that
// date on.
const Json kValid = {{"id", "msg-1"}, {"metric", "questions"}, {"start", 0}, {"end", 90}};

TEST(ResponseMetricTest, RawValues) {
  EXPECT_EQ(toString(ResponseMetric::betweenTurns), "betweenTurns");
  EXPECT_EQ(toString(ResponseMetric::questions), "questions");
  EXPECT_EQ(responseMetricFromString("questions"), ResponseMetric::questions);
  // Names are matched with their case.
  EXPECT_EQ(responseMetricFromString("Questions"), std::nullopt);
}

TEST(ResponseIntervalTest, JsonHasExactlyTheFourKeysWithReferenceDateSeconds) {
  ResponseInterval interval{"msg-1", ResponseMetric::questions,
                            Date::fromSecondsSinceReferenceDate(0),
                            Date::fromSecondsSinceReferenceDate(0).addingSeconds(90)};
  EXPECT_EQ(interval.duration(), 90);
  EXPECT_EQ(interval.toJson(), kValid);
  EXPECT_EQ(ResponseInterval::fromJson(kValid), interval);
}

TEST(ResponseIntervalTest, RoundTripKeepsTheTimes) {
  const Date starts[] = {
      *parseISO8601("2025-01-15T15:00:00.123Z"),
      *parseISO8601("2026-07-01T08:30:59.999Z"),
      Date::fromMicrosecondsSince1970(1'736'953'200'123'457),
      *parseISO8601("1999-12-31T23:59:59.001Z"),
  };
  for (Date start : starts) {
    ResponseInterval interval{"u", ResponseMetric::betweenTurns, start, start.addingSeconds(61.25)};
    // Goes through text, not just the JSON object, so digits lost in printing or parsing would
    // show in the comparison.
    const Json json = parseJsonValue(dumpJson(interval.toJson())).value_or(Json());
    EXPECT_EQ(ResponseInterval::fromJson(json), interval) << formatISO8601(start, true);
  }
}

TEST(ResponseIntervalTest, MissingKeysWrongTypesAndUnknownMetricsFail) {
  for (const char* key : {"id", "metric", "start", "end"}) {
    Json missing = kValid;
    missing.erase(key);
    EXPECT_FALSE(ResponseInterval::fromJson(missing)) << "without " << key;
  }
  // One wrong value per row, the other three keys staying valid. The string "0" and the value true
  // must not pass as numbers, nor null as a missing but tolerated key.
  const std::pair<const char*, Json> wrong[] = {
      {"id", 7},       {"metric", "answers"}, {"metric", ""},  {"start", "0"},
      {"start", true}, {"end", nullptr},      {"id", nullptr}, {"end", Json::array()},
  };
  for (const auto& [key, value] : wrong) {
    Json changed = kValid;
    changed[key] = value;
    EXPECT_FALSE(ResponseInterval::fromJson(changed)) << key << " = " << value.dump();
  }
  EXPECT_FALSE(ResponseInterval::fromJson(Json::array()));
}

TEST(ResponseIntervalTest, OtherMembersAreIgnored) {
  Json extra = kValid;
  extra["duration"] = 90;
  extra["source"] = {{"file", "x.jsonl"}};
  auto interval = ResponseInterval::fromJson(extra);
  ASSERT_TRUE(interval);
  // Unknown members are dropped on reading, so they do not come back on writing.
  EXPECT_EQ(interval->toJson(), kValid);
}

}  // namespace
}  // namespace qm
