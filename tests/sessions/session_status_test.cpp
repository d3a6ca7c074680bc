/*
 * Pins the text forms of the session enums and the ranking that reduces many statuses to one.
 * Texts are fed back through the matching parse function, which gives an empty optional for
 * anything but an exact match, case included.
 */
#include "sessions/session_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(SessionStatusTest, RawTextsRoundTripAndOthersAreRefused) {
  for (auto status : {SessionStatus::working, SessionStatus::needsAttention,
                      SessionStatus::completed, SessionStatus::idle, SessionStatus::unknown}) {
    EXPECT_EQ(sessionStatusFromString(toString(status)), status);
  }
  EXPECT_EQ(toString(SessionStatus::needsAttention), "needsAttention");
  EXPECT_FALSE(sessionStatusFromString("Working"));
  EXPECT_FALSE(sessionStatusFromString("needsInput"));
  EXPECT_FALSE(sessionStatusFromString(""));
}

TEST(SessionGroupTest, RawTextsFollowTheCaseNamesInDisplayOrder) {
  const std::vector<std::pair<SessionGroup, std::string>> cases = {
      {SessionGroup::needsInput, "needsInput"},
      {SessionGroup::recentlyWorking, "recentlyWorking"},
      {SessionGroup::inactive, "inactive"},
      {SessionGroup::working, "working"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(toString(cases[i].first), cases[i].second);
    EXPECT_EQ(sessionGroupFromString(cases[i].second), cases[i].first);
    if (i > 0) {
      // Compares the enumerators themselves, so reordering SessionGroup fails here even when its
      // texts stay right.
      EXPECT_LT(cases[i - 1].first, cases[i].first);
    }
  }
  EXPECT_FALSE(sessionGroupFromString("recently_working"));
  EXPECT_FALSE(sessionGroupFromString("needsAttention"));
}

TEST(SessionOriginTest, TextsAreTheCaseNames) {
  for (auto origin : {SessionOrigin::desktop, SessionOrigin::cli, SessionOrigin::ide}) {
    EXPECT_EQ(sessionOriginFromString(toString(origin)), origin);
  }
  EXPECT_FALSE(sessionOriginFromString("CLI"));
}

TEST(AggregateStatusTest, PicksTheMostUrgentStatus) {
  using S = SessionStatus;
  struct Case {
    std::vector<S> statuses;
    std::optional<S> expected;
  };
  // Together the rows rank needsAttention over working, working over idle and unknown, and those
  // two over completed. No row sets idle against unknown alone. An empty list has no status, which
  // differs from the status unknown.
  const Case cases[] = {
      {{}, std::nullopt},
      {{S::idle, S::completed}, S::idle},
      {{S::completed, S::unknown}, S::unknown},
      {{S::completed, S::completed}, S::completed},
      {{S::idle, S::working, S::unknown}, S::working},
      {{S::working, S::needsAttention, S::idle}, S::needsAttention},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aggregateStatus(c.statuses), c.expected) << c.statuses.size();
  }
}

}  // namespace
}  // namespace qm
