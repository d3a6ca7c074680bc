/*
 * Checks the overview as a plain value, without a model: how identifiers are hashed, how it
 * becomes JSON, when two overviews are equal and how session statuses are converted. Most tests
 * start from one shared sample that leaves several optional fields absent, then change a copy of
 * it and look at the JSON or the comparison. The expected JSON is compared as text, so a change to
 * a field name or a number's form shows up here.
 */
#include "policy/companion_overview.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace qm {
namespace {

using Overview = CompanionOverview;
using Window = CompanionOverview::Usage::Window;

// Leaves the session's activity, the account detail, the exhaustion, the pending tools and the
// second window's duration and reset absent, so one sample shows both present and absent
// optionals. Tests index into its single session, single limit and two windows, so adding to the
// front would shift what they change.
Overview sampleOverview() {
  Overview overview;
  overview.sessions.push_back({Overview::hashedIdentifier("codex:7"), "Ship it", "Codex",
                               SessionGroup::recentlyWorking, Overview::Status::completed,
                               std::nullopt});
  Overview::Usage usage;
  usage.id = Overview::hashedIdentifier("Claudeacc");
  usage.provider = "Claude";
  usage.account = "Team";
  usage.windows.push_back({"five_hour", 300, 12.5, Date::fromSecondsSinceReferenceDate(10)});
  usage.windows.push_back({"extra", std::nullopt, 0, std::nullopt});
  usage.sampledAt = Date::fromSecondsSinceReferenceDate(0);
  overview.limits.push_back(usage);
  overview.working = 2;
  overview.idle = 3;
  return overview;
}

TEST(CompanionOverview, HashedIdentifierIsTwentyFourCharactersOfBase64) {
  struct Case {
    const char* text;
    const char* id;
  };
  // The last text has the shape of a usage entry's id, with the provider and account id run
  // together, while the second is a session id. Both kinds go through the same function.
  for (const Case& c : {Case{"", "47DEQpj8HBSa+/TImW+5JA=="},
                        Case{"claude:abc", "LOBpRu/AMjwe+PC2ihcGTQ=="},
                        Case{"Codexcodex-account:3:abcuser", "Lqujuf3K31hhgxhVyaWeOg=="}}) {
    std::string id = Overview::hashedIdentifier(c.text);
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(id.size(), 24u);
    // Two padding characters on 24 mean 16 bytes were encoded: fifteen give 20 characters and the
    // sixteenth gives two more.
    EXPECT_EQ(id.substr(22), "==");
  }
}

TEST(CompanionOverview, JsonUsesFieldNamesAndLeavesAbsentOptionalsOut) {
  std::optional<Json> json = sampleOverview().toJson();
  ASSERT_TRUE(json);
  // Keys are in alphabetical order, and fractional fields keep a decimal part even for whole
  // values, as in 10.0. Dates are written as seconds from the reference date.
  EXPECT_EQ(dumpJson(*json),
            R"({"idle":3,"limits":[{"account":"Team","id":"aFLwkxfebrngZqduF4CW2w==",)"
            R"("isCached":false,"provider":"Claude","sampledAt":0.0,"unavailable":false,)"
            R"("windows":[{"durationMinutes":300,"id":"five_hour","resetsAt":10.0,"usedPercent":12.5},)"
            R"({"id":"extra","usedPercent":0.0}]}],"monitoring":true,"needsInput":0,)"
            R"("sessions":[{"group":"recentlyWorking","id":"I+AHL1+Swn8rB150EcTDpQ==",)"
            R"("provider":"Codex","status":"completed","title":"Ship it"}],"working":2})");

  // Fills optionals the sample leaves out, to show that they appear under their own names once
  // set. The activity of -1.5 lies before the reference date and keeps its sign and fraction.
  Overview full = sampleOverview();
  full.sessions[0].lastActivityAt = Date::fromSecondsSinceReferenceDate(-1.5);
  full.limits[0].accountDetail = "a@example.com";
  full.limits[0].exhaustedUntil = Date::fromSecondsSinceReferenceDate(99);
  full.pendingUsageProviders = std::vector<std::string>{"Codex"};
  json = full.toJson();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->at("sessions")[0].at("lastActivityAt"), -1.5);
  EXPECT_EQ(json->at("limits")[0].at("accountDetail"), "a@example.com");
  EXPECT_EQ(json->at("limits")[0].at("exhaustedUntil"), 99.0);
  EXPECT_EQ(json->at("pendingUsageProviders"), Json::array({"Codex"}));
  // The second window still has no duration or reset, so this also shows that absent values are
  // omitted and not written as null.
  EXPECT_EQ(dumpJson(*json).find("null"), std::string::npos);
}

TEST(CompanionOverview, NonFiniteUsageHasNoJson) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    Overview overview = sampleOverview();
    // JSON has no way to write these numbers. One bad value in the second window is enough to
    // leave the whole overview without JSON, so callers must handle an absent result.
    overview.limits[0].windows[1].usedPercent = value;
    EXPECT_EQ(overview.toJson(), std::nullopt) << value;
  }
}

TEST(CompanionOverview, EveryFieldTakesPartInEquality) {
  EXPECT_EQ(sampleOverview(), sampleOverview());
  // Each entry changes one thing in a copy of the sample. Two of them go from absent to present: a
  // reset becomes a default date, and the pending tools become an empty list, which is not equal
  // to having none.
  const std::vector<std::pair<const char*, std::function<void(Overview&)>>> changes = {
      {"usedPercent", [](Overview& o) { o.limits[0].windows[0].usedPercent = 12.6; }},
      {"sampledAt", [](Overview& o) { o.limits[0].sampledAt = o.limits[0].sampledAt.addingSeconds(1); }},
      {"resetsAt", [](Overview& o) { o.limits[0].windows[1].resetsAt = Date(); }},
      {"title", [](Overview& o) { o.sessions[0].title += "!"; }},
      {"status", [](Overview& o) { o.sessions[0].status = Overview::Status::idle; }},
      {"pendingUsageProviders", [](Overview& o) { o.pendingUsageProviders.emplace(); }},
      {"sessionOrder",
       [](Overview& o) {
         o.sessions.push_back(o.sessions[0]);
         o.sessions[1].title = "second";
         std::swap(o.sessions[0], o.sessions[1]);
       }},
      {"idle", [](Overview& o) { o.idle = 4; }},
  };
  for (const auto& [name, change] : changes) {
    // A new sample for each change, so that no earlier change can account for the difference.
    Overview changed = sampleOverview();
    change(changed);
    EXPECT_NE(changed, sampleOverview()) << name;
  }
}

TEST(CompanionOverview, StatusIsCarriedOverByRawText) {
  EXPECT_EQ(companionOverviewStatus(SessionStatus::needsAttention),
            Overview::Status::needsAttention);
  EXPECT_EQ(companionOverviewStatus(SessionStatus::unknown), Overview::Status::unknown);
  EXPECT_EQ(toString(Overview::Status::completed), "completed");
  // Text that names no status gives an absent result and is not mapped to `unknown`.
  EXPECT_EQ(companionOverviewStatusFromString("paused"), std::nullopt);
}

}  // namespace
}  // namespace qm
