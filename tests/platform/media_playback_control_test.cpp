/*
 * Checks the reading of playback times written with colons into seconds, one table row per test.
 */
#include "platform/media_playback_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

struct PlaybackTimeCase {
  const char* text;
  std::optional<double> seconds;
};

class PlaybackTimeTest : public ::testing::TestWithParam<PlaybackTimeCase> {};

TEST_P(PlaybackTimeTest, ReadsMinutesAndHours) {
  EXPECT_EQ(parsePlaybackTime(GetParam().text), GetParam().seconds) << GetParam().text;
}

// Parts that are empty or not numbers drop out, so 1:x:05 reads as 1:05, which is 65. Two or three
// parts must remain: 1:02:03 is 3600 + 120 + 3, while 75 and "1 :05" keep one and fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlaybackTimeTest,
    ::testing::Values(PlaybackTimeCase{"1:05", 65}, PlaybackTimeCase{"1::05", 65},
                      PlaybackTimeCase{":1:05:", 65}, PlaybackTimeCase{"1:02:03", 3723},
                      PlaybackTimeCase{"0:07.5", 7.5}, PlaybackTimeCase{"1:x:05", 65},
                      PlaybackTimeCase{"75", std::nullopt}, PlaybackTimeCase{"a:b", std::nullopt},
                      PlaybackTimeCase{"", std::nullopt}, PlaybackTimeCase{"::", std::nullopt},
                      PlaybackTimeCase{"1:2:3:4", std::nullopt},
                      PlaybackTimeCase{"1 :05", std::nullopt}));

}  // namespace
}  // namespace qm
