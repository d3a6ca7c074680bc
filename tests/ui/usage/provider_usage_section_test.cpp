/*
 * Checks the usage limits section, from the plain decisions behind it to the drawn cards and the
 * sessions popover. Observations are filtered and ordered by provider, turned into one entry per
 * account with its sessions, and drawn either as an overview grid or as compact pages of two
 * cards. The plain tests call those steps directly with small tables. The drawn tests show the
 * section off screen and read its labels, geometry and pixels. A fake observable source stands in
 * for the model, and its changes reach the cards when the test runs the scheduler.
 */
#include "ui/usage/provider_usage_section.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "platform/observable.h"
#include "support/qt_application.h"
#include "policy/usage_observation_source.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/section_caption.h"
#include "ui/controls/status_badge.h"
#include "ui/usage/provider_usage_card.h"
#include "ui/usage/usage_account_row.h"
#include "ui/usage/usage_account_sessions_popover.h"
#include "usage_view_test.h"

namespace qm {
namespace {

using test::dateAt;
using test::usageAccount;
using test::usageNow;
using test::usageObservation;
using test::usageSession;
using test::usageWindow;
using test::UsageViewTest;

// The two identifiers differ in their last character alone, so a test that compares an opened
// address proves which session was chosen.
constexpr const char* kThreadA = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kThreadB = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";

// Builds an account with a five-hour window (300 minutes) and a weekly one (10080 minutes), the
// weekly one at half the given use: 42 gives 42 and 21 percent. They reset an hour and a day after
// usageNow. Despite the name, the account counts as being at its limit only if the caller also
// sets exhaustedUntil, as threeAccounts does.
ProviderUsageAccount limitedAccount(std::string id, double used) {
  return usageAccount(std::move(id),
                      {usageWindow("primary", 300, used, usageNow().addingSeconds(3600)),
                       usageWindow("secondary", 10080, used / 2, usageNow().addingSeconds(86400))});
}

std::vector<std::string> entryIDs(const std::vector<UsageAccountEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id());
  return ids;
}

// A template so that the same helper serves the cards of the grid and of the pages, whatever
// container each returns.
template <typename Cards>
std::vector<std::string> cardIDs(const Cards& cards) {
  std::vector<std::string> ids;
  for (const ProviderUsageCard* card : cards) ids.push_back(card->entry().id());
  return ids;
}

// A stand-in for the central model: its observations are an observable value. Observations have
// no equality, so every assignment tells the views.
struct Observations {
  std::vector<ProviderObservation> list;
};

// Publishes observations the way the real model does: set replaces the whole list, and
// usageObservations reads it back through the observable, so a view that reads from here hears of
// the next change. The filter is applied on reading, which means that a test may set accounts
// without usage data and see them dropped.
class FakeUsageSource final : public UsageObservationSource {
 public:
  void set(std::vector<ProviderObservation> list) { observations_.set({std::move(list)}); }

  std::vector<ProviderObservation> usageObservations() const override {
    return usageObservationsOf(observations_.get().list);
  }

 private:
  Observable<Observations> observations_;
};

// --- Plain decisions -----------------------------------------------------------------------------

TEST(UsageObservationsTest, CodexThenClaudeOnlyWithUsageData) {
  // Neither account has windows. The first has nothing to show and is dropped; the second is kept
  // because its unavailable flag is itself something to tell the user.
  ProviderUsageAccount empty = usageAccount("claude:none", {});
  ProviderUsageAccount unreadable = usageAccount("codex:a", {});
  unreadable.quotaUnavailable = true;
  std::vector<ProviderObservation> observations{
      usageObservation("Claude", {limitedAccount("claude:a", 10)}),
      usageObservation("Codex", {unreadable})};
  // Claude is given first and comes out second: the order is fixed by provider and does not follow
  // the input.
  std::vector<ProviderObservation> shown = usageObservationsOf(observations);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].provider, "Codex");
  EXPECT_EQ(shown[1].provider, "Claude");

  // With its one account empty, the Claude observation disappears as a whole instead of staying
  // behind with no accounts.
  observations[0].usageAccounts = {empty};
  shown = usageObservationsOf(observations);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].provider, "Codex");
  EXPECT_TRUE(usageObservationsOf({}).empty());
}

TEST(UsageEntriesTest, OneEntryPerAccountWithItsSessionsInObservationOrder) {
  ProviderUsageAccount idle = usageAccount("codex:idle", {});
  // The second session belongs to an account that is not listed, so it must not turn up under any
  // entry.
  std::vector<ProviderObservation> observations{
      usageObservation("Codex", {limitedAccount("codex:a", 10), idle, limitedAccount("codex:b", 20)},
                       {usageSession("codex:1", "Codex", SessionStatus::working, "codex:b"),
                        usageSession("codex:2", "Codex", SessionStatus::idle, "codex:other")}),
      usageObservation("Claude", {limitedAccount("claude:a", 30)})};
  std::vector<UsageAccountEntry> entries = usageAccountEntries(observations);
  // An entry's id is the provider, a colon and the account id, which is why "codex:a" becomes
  // "Codex:codex:a". The idle account has no usage data and gets no entry.
  EXPECT_EQ(entryIDs(entries),
            (std::vector<std::string>{"Codex:codex:a", "Codex:codex:b", "Claude:claude:a"}));
  EXPECT_TRUE(entries[0].sessions.empty());
  // Sessions are matched by account id: codex:1 names codex:b, so the first entry stays without
  // sessions.
  ASSERT_EQ(entries[1].sessions.size(), 1u);
  EXPECT_EQ(entries[1].sessions[0].id, "codex:1");
}

TEST(UsageGridTest, OneColumnOnlyForASingleCard) {
  // A single card gets the full width. Three cards still use two columns, which leaves a gap in
  // the last row that the grid fills with a spacer.
  EXPECT_EQ(OverviewUsageGrid::columns(1), 1);
  EXPECT_EQ(OverviewUsageGrid::columns(2), 2);
  EXPECT_EQ(OverviewUsageGrid::columns(3), 2);
}

// One paging situation. The page and currentPage fields count from zero, while the indicator and
// its spoken form count from one. The page field is what was asked for, and currentPage is what
// remains after it is limited to the pages that exist.
struct PageCase {
  const char* name;
  std::size_t entries;
  int page;
  int pageCount;
  int currentPage;
  const char* indicator;
  const char* spoken;
};

class UsagePagesTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(UsagePagesTest, PagesOfTwoCards) {
  const PageCase& c = GetParam();
  EXPECT_EQ(MenuUsagePages::pageCount(c.entries), c.pageCount);
  // The later calls take the expected page count from the table and not the computed one, so an
  // error in pageCount does not spread to the other checks.
  EXPECT_EQ(MenuUsagePages::currentPage(c.page, c.pageCount), c.currentPage);
  EXPECT_EQ(MenuUsagePages::indicatorText(c.currentPage, c.pageCount),
            QString::fromUtf8(c.indicator));
  EXPECT_EQ(MenuUsagePages::indicatorAccessibleName(c.currentPage, c.pageCount),
            QString::fromUtf8(c.spoken));
}

// Five entries need three pages, and page 2 of those reads "3 / 3". No entries still count as one
// page, so the indicator never divides by nothing. Asking for page 2 when only one exists falls
// back to page 0.
INSTANTIATE_TEST_SUITE_P(
    Pages, UsagePagesTest,
    ::testing::Values(PageCase{"none", 0, 0, 1, 0, "1 / 1", "Page 1 of 1"},
                      PageCase{"two", 2, 0, 1, 0, "1 / 1", "Page 1 of 1"},
                      PageCase{"three", 3, 1, 2, 1, "2 / 2", "Page 2 of 2"},
                      PageCase{"fiveOnLastPage", 5, 2, 3, 2, "3 / 3", "Page 3 of 3"},
                      PageCase{"requestedPagePastTheEnd", 2, 2, 1, 0, "1 / 1", "Page 1 of 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// One set of session statuses and the badge expected for it. An empty title means that the badge
// keeps the wording that belongs to its status; a given title replaces it.
struct BadgeCase {
  const char* name;
  std::vector<SessionStatus> statuses;
  SessionStatus status;
  std::optional<const char*> title;
};

class UsageBadgeTest : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(UsageBadgeTest, SumsUpTheAccountsSessions) {
  const BadgeCase& c = GetParam();
  std::vector<AgentSession> sessions;
  for (SessionStatus status : c.statuses) {
    // The current size serves as a running number, so the sessions get distinct ids: codex:0,
    // codex:1 and so on.
    sessions.push_back(usageSession("codex:" + std::to_string(sessions.size()), "Codex", status,
                                    "codex:a"));
  }
  UsageAccountStatusButton::Badge badge = UsageAccountStatusButton::badge(sessions);
  EXPECT_EQ(badge.status, c.status);
  if (c.title) {
    EXPECT_EQ(badge.titleOverride, QString::fromUtf8(*c.title));
  } else {
    EXPECT_FALSE(badge.titleOverride.has_value());
  }
}

// Sessions needing attention outrank working ones, and working ones outrank unknown ones, whatever
// their order in the list. No sessions borrows the idle status but must say so in words, and
// unknown also needs its own title. The names become part of the test names, where GoogleTest
// allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Badge, UsageBadgeTest,
    ::testing::Values(
        BadgeCase{"noSessions", {}, SessionStatus::idle, "No sessions"},
        BadgeCase{"needsYouBeatsWorking", {SessionStatus::working, SessionStatus::needsAttention},
                  SessionStatus::needsAttention, std::nullopt},
        BadgeCase{"onlyUnknown", {SessionStatus::unknown}, SessionStatus::unknown, "Unknown"},
        BadgeCase{"workingBeatsUnknown", {SessionStatus::unknown, SessionStatus::working},
                  SessionStatus::working, std::nullopt},
        BadgeCase{"allFinished", {SessionStatus::completed, SessionStatus::completed},
                  SessionStatus::completed, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsagePopoverTest, SessionsNeedingInputFirstThenWorkingRecentAndInactive) {
  const Date now = usageNow();
  // Given in mixed order so that sorting has work to do. The session needing input leads although
  // it is 900 seconds old. The working ones follow, newest first: 30 seconds before 300. The one
  // finished 60 seconds ago comes next, ahead of the idle one from 9000 seconds ago.
  std::vector<AgentSession> sessions{
      usageSession("codex:old", "Codex", SessionStatus::idle, "a", now.addingSeconds(-9000)),
      usageSession("codex:recent", "Codex", SessionStatus::completed, "a", now.addingSeconds(-60)),
      usageSession("codex:work1", "Codex", SessionStatus::working, "a", now.addingSeconds(-300)),
      usageSession("codex:ask", "Codex", SessionStatus::needsAttention, "a", now.addingSeconds(-900)),
      usageSession("codex:work2", "Codex", SessionStatus::working, "a", now.addingSeconds(-30)),
  };
  std::vector<std::string> ids;
  for (const auto& session : UsageAccountSessionsPopover::orderedSessions(sessions, now)) {
    ids.push_back(session.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"codex:ask", "codex:work2", "codex:work1",
                                           "codex:recent", "codex:old"}));
  // The popover changes its form at fixed counts: a message for none, plain rows up to six, and a
  // scrolling list from seven.
  EXPECT_EQ(UsageAccountSessionsPopover::content(0), UsageAccountSessionsPopover::Content::empty);
  EXPECT_EQ(UsageAccountSessionsPopover::content(6), UsageAccountSessionsPopover::Content::rows);
  EXPECT_EQ(UsageAccountSessionsPopover::content(7),
            UsageAccountSessionsPopover::Content::scrollingRows);
  // Unknown needs a title of its own, as on the account's badge; idle keeps the wording of its
  // status.
  EXPECT_EQ(UsageAccountSessionButton::badgeTitle(SessionStatus::unknown), QStringLiteral("Unknown"));
  EXPECT_FALSE(UsageAccountSessionButton::badgeTitle(SessionStatus::idle).has_value());
}

// The three optional names an account can have, and what is made of them: a main line, a second
// line and a tool tip. An empty expectation means that the line must be absent, not blank.
struct LabelCase {
  const char* name;
  std::optional<std::string> email;
  std::optional<std::string> workspace;
  std::optional<std::string> profile;
  std::optional<const char*> primary;
  std::optional<const char*> secondary;
  const char* toolTip;
};

class UsageAccountLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(UsageAccountLabelTest, NamesTheAccount) {
  const LabelCase& c = GetParam();
  ProviderUsageAccount account = usageAccount("codex:a", {});
  account.email = c.email;
  account.workspace = c.workspace;
  account.profileName = c.profile;
  // An expected text is compared by content and a missing one must be missing, so an empty string
  // returned in place of no value fails.
  auto expect = [](std::optional<QString> actual, std::optional<const char*> expected) {
    if (expected) {
      EXPECT_EQ(actual, QString::fromUtf8(*expected));
    } else {
      EXPECT_FALSE(actual.has_value());
    }
  };
  expect(UsageAccountLabel::primaryText(account), c.primary);
  expect(UsageAccountLabel::secondaryText(account), c.secondary);
  EXPECT_EQ(UsageAccountLabel::toolTipText(account), QString::fromUtf8(c.toolTip));
}

// The main line takes the first name present, in the order email, workspace, profile. The second
// line is the workspace, unless that already serves as the main line or repeats it. The tool tip
// joins all names present without removing duplicates, so a workspace equal to the email gives
// "team · team" while the second line stays away.
INSTANTIATE_TEST_SUITE_P(
    Label, UsageAccountLabelTest,
    ::testing::Values(
        LabelCase{"emailAndWorkspace", "dev@example.com", "Team", "work", "dev@example.com",
                  "Team", "dev@example.com · Team · work"},
        LabelCase{"workspaceOnly", std::nullopt, "Team", std::nullopt, "Team", std::nullopt,
                  "Team"},
        LabelCase{"profileOnly", std::nullopt, std::nullopt, "work", "work", std::nullopt, "work"},
        LabelCase{"workspaceSameAsEmail", "team", "team", std::nullopt, "team", std::nullopt,
                  "team · team"},
        LabelCase{"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsageCardTest, TitleAndSampleTimeByProvider) {
  // Provider names are not always the titles shown: Claude appears as "Claude Code". Its cards
  // also tell when the reading was taken, which Codex cards leave out.
  EXPECT_EQ(ProviderUsageCard::title("Claude"), QStringLiteral("Claude Code"));
  EXPECT_EQ(ProviderUsageCard::title("Codex"), QStringLiteral("Codex"));
  EXPECT_TRUE(ProviderUsageCard::showsSampleTime("Claude"));
  EXPECT_FALSE(ProviderUsageCard::showsSampleTime("Codex"));
}

// --- Drawn forms ---------------------------------------------------------------------------------

// Three accounts: a Codex account at its limit, a Claude account showing its saved reading, and a
// Codex account whose quota cannot be read.
std::vector<ProviderObservation> threeAccounts() {
  ProviderUsageAccount limited = limitedAccount("codex-account:4:acctu1", 100);
  limited.email = "dev@example.com";
  limited.workspace = "Team";
  // The limit lasts until the five-hour window resets, one hour after usageNow; the meter shows
  // that moment as 4:00 PM.
  limited.exhaustedUntil = limited.windows[0].resetsAt;
  ProviderUsageAccount unreadable = usageAccount("codex:b", {});
  unreadable.quotaUnavailable = true;
  unreadable.profileName = "codex-work";
  // The sample was taken at 14:07 at an offset of +01:00, and the tests expect "Updated 2:07 PM",
  // so the expected texts hold only when times are shown at that offset on a 12-hour clock.
  ProviderUsageAccount savedReading = usageAccount(
      "claude:a", {usageWindow("five_hour", 300, 80, dateAt("2026-03-05T17:00:00+01:00")),
                   usageWindow("seven_day", 10080, 35, dateAt("2026-03-09T10:00:00+01:00"))},
      dateAt("2026-03-05T14:07:00+01:00"));
  savedReading.usesSavedClaudeUsage = true;
  savedReading.email = "me@example.com";
  // Both Codex sessions belong to the account at its limit, one working and one needing attention,
  // so its badge has two statuses to weigh. The unreadable account is left without sessions.
  return {usageObservation("Codex", {limited, unreadable},
                           {usageSession("codex:1", "Codex", SessionStatus::working,
                                         "codex-account:4:acctu1"),
                            usageSession("codex:2", "Codex", SessionStatus::needsAttention,
                                         "codex-account:4:acctu1")}),
          usageObservation("Claude", {savedReading},
                           {usageSession("claude:1", "Claude", SessionStatus::unknown, "claude:a")})};
}

TEST_F(UsageViewTest, AccountsWithoutUsageDataDrawNothing) {
  std::vector<ProviderObservation> observations{
      usageObservation("Codex", {usageAccount("codex:a", {})})};
  QWidget host;
  // Placed inside a host so that the search below covers everything the section might have
  // created. The host is shown, which means that an invisible section has hidden itself.
  auto* section = new ProviderUsageSection(observations, false, services(), &host);
  test::showOffscreen(host, QSize(400, 300));
  EXPECT_TRUE(section->isEmpty());
  EXPECT_FALSE(section->isVisible());
  EXPECT_EQ(section->grid(), nullptr);
  EXPECT_TRUE(host.findChildren<PaletteLabel*>().isEmpty());  // no heading either
}

TEST_F(UsageViewTest, OverviewGridShowsEveryAccount) {
  // The false selects the overview grid; the compact tests pass true and get pages instead.
  ProviderUsageSection section(threeAccounts(), false, services());
  test::showOffscreen(section, QSize(760, 600));
  OverviewUsageGrid* grid = section.grid();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->heading()->text(), QStringLiteral("Usage limits"));
  EXPECT_EQ(grid->heading()->font().pixelSize(), 15);
  EXPECT_EQ(grid->heading()->accessibleName(), QStringLiteral("Usage limits"));
  ASSERT_EQ(grid->cards().size(), 3u);
  EXPECT_EQ(cardIDs(grid->cards()),
            (std::vector<std::string>{"Codex:codex-account:4:acctu1", "Codex:codex:b",
                                      "Claude:claude:a"}));

  // Two per row, equally tall; the lone last card keeps one column's width beside its filler.
  ProviderUsageCard* limited = grid->cards()[0];
  ProviderUsageCard* unreadable = grid->cards()[1];
  ProviderUsageCard* claude = grid->cards()[2];
  EXPECT_EQ(limited->y(), unreadable->y());
  EXPECT_EQ(limited->height(), unreadable->height());
  // The third card starts a new row, strictly below the first, so there is also a gap between the
  // rows.
  EXPECT_GT(claude->y(), limited->y() + limited->height());
  // The filler takes up the empty second column with no height of its own. Without it the last
  // card could stretch across the row and the width check below would fail.
  ASSERT_EQ(grid->fillers().size(), 1u);
  EXPECT_EQ(grid->fillers()[0]->height(), 0);
  EXPECT_EQ(claude->width(), limited->width());
  EXPECT_EQ(claude->x(), limited->x());

  // The account at its limit.
  EXPECT_EQ(limited->titleLabel()->text(), QStringLiteral("Codex"));
  EXPECT_EQ(limited->titleRow()->accessibleName(), QStringLiteral("Codex"));
  // One of the account's sessions is working and the other needs attention; the latter wins.
  EXPECT_EQ(limited->statusButton()->statusBadge()->status(), SessionStatus::needsAttention);
  EXPECT_EQ(limited->statusButton()->statusBadge()->accessibleName(), QStringLiteral("Needs you"));
  EXPECT_EQ(limited->accountLabel()->primaryLabel()->text(), QStringLiteral("dev@example.com"));
  EXPECT_EQ(limited->accountLabel()->secondaryLabel()->text(), QStringLiteral("Team"));
  EXPECT_TRUE(limited->accountLabel()->secondaryLabel()->isVisible());
  EXPECT_EQ(limited->accountLabel()->toolTip(), QStringLiteral("dev@example.com · Team"));
  UsageAccountRow* row = limited->accountRow();
  // The status line is missing here, not empty, so code that reads it must check for null first.
  EXPECT_EQ(row->statusLabel(), nullptr);  // a Codex account tells no sample time
  ASSERT_NE(row->limitBlock(), nullptr);
  EXPECT_EQ(row->limitBlock()->accessibleName(), QStringLiteral("Limit reached"));
  ASSERT_EQ(row->meters().size(), 2u);
  EXPECT_EQ(row->meters()[0]->shownPercent(), QStringLiteral("100% used"));
  // The character before PM is a narrow no-break space, so an ordinary space in the expected text
  // would not match.
  EXPECT_EQ(row->meters()[0]->resetLabel()->shownText(), QStringLiteral("Resets 4:00\u202FPM"));

  // The account whose quota cannot be read.
  EXPECT_EQ(unreadable->statusButton()->statusBadge()->accessibleName(),
            QStringLiteral("No sessions"));
  EXPECT_EQ(unreadable->accountLabel()->primaryLabel()->text(), QStringLiteral("codex-work"));
  ASSERT_NE(unreadable->accountRow()->statusLabel(), nullptr);
  EXPECT_EQ(unreadable->accountRow()->statusLabel()->text(),
            QStringLiteral("Usage temporarily unavailable"));
  EXPECT_TRUE(unreadable->accountRow()->meters().empty());

  // The saved Claude reading.
  EXPECT_EQ(claude->titleLabel()->text(), QStringLiteral("Claude Code"));
  EXPECT_EQ(claude->statusButton()->statusBadge()->accessibleName(), QStringLiteral("Unknown"));
  EXPECT_FALSE(claude->accountLabel()->secondaryLabel()->isVisible());
  ASSERT_NE(claude->accountRow()->statusLabel(), nullptr);
  EXPECT_EQ(claude->accountRow()->statusLabel()->text(), QStringLiteral("Updated 2:07\u202FPM"));
  ASSERT_EQ(claude->accountRow()->meters().size(), 2u);
  EXPECT_EQ(claude->accountRow()->meters()[0]->shownTitle(), QStringLiteral("5-hour limit"));
  EXPECT_EQ(claude->accountRow()->meters()[1]->shownTitle(), QStringLiteral("Weekly limit"));
  // A reset several days away is given with its weekday, while the one an hour away above shows
  // the time alone.
  EXPECT_EQ(claude->accountRow()->meters()[1]->resetLabel()->shownText(),
            QStringLiteral("Resets Mon 10:00\u202FAM"));

  // Cards are drawn on the surface colour inside a border.
  QImage image = section.grab().toImage();
  // Half-way across and four pixels above the bottom edge, where the card's own background is
  // expected instead of text or a meter.
  QPoint inside = claude->mapTo(&section, QPoint(claude->width() / 2, claude->height() - 4));
  EXPECT_TRUE(test::colorsNear(image.pixelColor(inside), Palette::surface()));
  QPoint edge = claude->mapTo(&section, QPoint(claude->width() / 2, 0));
  // The edge pixel may be blended with what lies next to it, hence a tolerance of 40 per channel
  // in place of the usual 2.
  EXPECT_TRUE(test::colorsNear(image.pixelColor(edge), Palette::border(), 40));
}

TEST_F(UsageViewTest, ASingleCardTakesTheWholeWidth) {
  std::vector<ProviderObservation> observations{
      usageObservation("Codex", {limitedAccount("codex:a", 20)})};
  ProviderUsageSection section(observations, false, services());
  test::showOffscreen(section, QSize(600, 300));
  ASSERT_EQ(section.grid()->cards().size(), 1u);
  EXPECT_TRUE(section.grid()->fillers().empty());
  // The section adds no margin of its own: the card is exactly as wide as the section was made.
  EXPECT_EQ(section.grid()->cards()[0]->width(), 600);
}

// Follows the pager through five accounts, which make three pages: forward to the last, a click
// past the end, back and forward again, and then a list that shrinks under it. The checks depend
// on each other, since the page reached by one step is where the next begins.
TEST_F(UsageViewTest, CompactFormPagesThroughTheCards) {
  std::vector<ProviderObservation> observations{usageObservation(
      "Codex", {limitedAccount("codex:1", 10), limitedAccount("codex:2", 20),
                limitedAccount("codex:3", 30), limitedAccount("codex:4", 40),
                limitedAccount("codex:5", 50)})};
  ProviderUsageSection section(observations, true, services());
  test::showOffscreen(section, QSize(360, 500));
  MenuUsagePages* pages = section.pages();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(section.grid(), nullptr);
  EXPECT_EQ(pages->caption()->text(), QStringLiteral("Usage limits"));
  EXPECT_EQ(pages->caption()->accessibleName(), QStringLiteral("Usage limits"));
  EXPECT_TRUE(pages->pager()->isVisible());
  EXPECT_EQ(pages->indicator()->text(), QStringLiteral("1 / 3"));
  EXPECT_EQ(pages->indicator()->accessibleName(), QStringLiteral("Page 1 of 3"));
  EXPECT_FALSE(pages->previousButton()->isEnabled());
  EXPECT_TRUE(pages->nextButton()->isEnabled());
  EXPECT_EQ(pages->previousButton()->toolTip(), QStringLiteral("Previous page"));
  EXPECT_EQ(pages->nextButton()->accessibleName(), QStringLiteral("Next page"));
  EXPECT_EQ(pages->previousButton()->size(), QSize(24, 24));
  EXPECT_EQ(cardIDs(pages->cards()), (std::vector<std::string>{"Codex:codex:1", "Codex:codex:2"}));
  EXPECT_TRUE(pages->cards()[0]->compact());

  // Two clicks in a row with no events processed between them, so the page number and the button's
  // enabled state must change within the click itself.
  pages->nextButton()->click();
  pages->nextButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(pages->page(), 2);
  EXPECT_EQ(pages->indicator()->text(), QStringLiteral("3 / 3"));
  EXPECT_EQ(cardIDs(pages->cards()), (std::vector<std::string>{"Codex:codex:5"}));
  EXPECT_TRUE(pages->previousButton()->isEnabled());
  EXPECT_FALSE(pages->nextButton()->isEnabled());
  pages->nextButton()->click();  // disabled: nothing happens
  EXPECT_EQ(pages->page(), 2);

  pages->previousButton()->click();
  EXPECT_EQ(pages->indicator()->text(), QStringLiteral("2 / 3"));
  // Returns to the last page, so that the shrinking list below leaves the current page beyond the
  // end.
  pages->nextButton()->click();

  // Accounts vanish while the last page is shown: back to the one page left, without a pager.
  observations[0].usageAccounts.resize(2);
  // Two accounts fill one page, so page 2 no longer exists and is brought down to 0. The pager is
  // then hidden, not removed, and can still be asked for.
  section.setObservations(observations);
  QCoreApplication::processEvents();
  EXPECT_EQ(pages->page(), 0);
  EXPECT_EQ(pages->pageCount(), 1);
  EXPECT_FALSE(pages->pager()->isVisible());
  EXPECT_EQ(cardIDs(pages->cards()), (std::vector<std::string>{"Codex:codex:1", "Codex:codex:2"}));
}

TEST_F(UsageViewTest, CompactFormShowsTheSameAccountsTwoAtATime) {
  ProviderUsageSection section(threeAccounts(), true, services());
  test::showOffscreen(section, QSize(360, 500));
  MenuUsagePages* pages = section.pages();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->indicator()->text(), QStringLiteral("1 / 2"));
  ASSERT_EQ(pages->cards().size(), 2u);
  // The first page holds the two Codex accounts in entry order, so these checks depend on the
  // order in which threeAccounts lists them; Claude is left for the second page.
  EXPECT_EQ(pages->cards()[0]->accountRow()->limitBlock()->accessibleName(),
            QStringLiteral("Limit reached"));
  EXPECT_EQ(pages->cards()[1]->accountRow()->statusLabel()->text(),
            QStringLiteral("Usage temporarily unavailable"));
  // Compact cards keep to their content; they do not fill a row.
  EXPECT_EQ(pages->cards()[0]->height(), pages->cards()[0]->sizeHint().height());

  pages->nextButton()->click();
  QCoreApplication::processEvents();
  // The cards are read again after the page change, since the pointers taken earlier belonged to
  // the first page.
  ASSERT_EQ(pages->cards().size(), 1u);
  ProviderUsageCard* claude = pages->cards()[0];
  EXPECT_EQ(claude->titleLabel()->text(), QStringLiteral("Claude Code"));
  EXPECT_EQ(claude->accountRow()->statusLabel()->text(), QStringLiteral("Updated 2:07\u202FPM"));
  EXPECT_EQ(claude->accountLabel()->primaryLabel()->text(), QStringLiteral("me@example.com"));
  EXPECT_TRUE(claude->isVisible());
}

TEST_F(UsageViewTest, CompactFormWithTwoAccountsHasNoPager) {
  std::vector<ProviderObservation> observations{usageObservation(
      "Codex", {limitedAccount("codex:1", 10), limitedAccount("codex:2", 20)})};
  ProviderUsageSection section(observations, true, services());
  test::showOffscreen(section, QSize(360, 400));
  // The pager exists but is hidden when everything fits on one page, so its accessor can be used
  // without a null check.
  EXPECT_FALSE(section.pages()->pager()->isVisible());
  EXPECT_EQ(section.pages()->cards().size(), 2u);
}

TEST_F(UsageViewTest, SectionRedrawsWhenTheObservationsChange) {
  FakeUsageSource source;
  source.set({usageObservation("Codex", {limitedAccount("codex:a", 42)})});
  // This constructor takes a source instead of a fixed list, so the section follows later changes
  // without calls to setObservations.
  ProviderUsageSection section(source, false, services());
  test::showOffscreen(section, QSize(700, 400));
  ASSERT_EQ(section.grid()->cards().size(), 1u);
  ProviderUsageCard* codex = section.grid()->cards()[0];
  EXPECT_EQ(codex->accountRow()->meters()[0]->shownPercent(), QStringLiteral("42% used"));
  // Opens the popover before the update, to check later that redrawing does not close it.
  codex->statusButton()->click();
  ASSERT_TRUE(codex->statusButton()->showingSessions());

  source.set(
      {usageObservation("Codex", {limitedAccount("codex:a", 61)},
                        {usageSession("codex:1", "Codex", SessionStatus::working, "codex:a")}),
       usageObservation("Claude", {limitedAccount("claude:a", 5)})});
  // Drawn after the change, not inside it.
  EXPECT_EQ(section.grid()->cards().size(), 1u);
  // Changes are collected and drawn by the scheduler. Until it runs, the grid still shows the old
  // single card, as the check above confirms.
  scheduler().runPending();
  QCoreApplication::processEvents();

  ASSERT_EQ(section.grid()->cards().size(), 2u);
  // Compares pointers: a card whose account is still present must be updated in place. Building a
  // new one would destroy the status button and with it the open popover.
  EXPECT_EQ(section.grid()->cards()[0], codex);  // the same card, drawn anew
  EXPECT_EQ(codex->accountRow()->meters()[0]->shownPercent(), QStringLiteral("61% used"));
  EXPECT_EQ(codex->statusButton()->statusBadge()->accessibleName(), QStringLiteral("Working"));
  ASSERT_TRUE(codex->statusButton()->showingSessions());  // the open popover stays open
  // The session that arrived with the update appears in the popover that was already open.
  EXPECT_EQ(codex->statusButton()->popover()->rows().size(), 1u);
  EXPECT_EQ(section.grid()->cards()[1]->titleLabel()->text(), QStringLiteral("Claude Code"));

  // Every account gone: nothing is drawn.
  source.set({});
  scheduler().runPending();
  EXPECT_TRUE(section.isEmpty());
  EXPECT_FALSE(section.isVisible());
}

// --- Sessions popover ----------------------------------------------------------------------------

class UsagePopoverViewTest : public UsageViewTest {
 protected:
  void SetUp() override {
    // The base goes first, because it prepares what the workspace and the widgets depend on.
    UsageViewTest::SetUp();
    workspace().add({"app.codex", "", "Codex", "", "codex %u"});
    workspace().setHandler("codex", "app.codex");
  }

  // A Codex session the desktop app can open.
  static AgentSession desktopSession(std::string thread, SessionStatus status, Date activity) {
    AgentSession session = usageSession("codex:" + thread, "Codex", status, "codex:a", activity);
    // The thread is moved only after its last use in the session id above; moving it earlier would
    // leave the id without it.
    session.navigation.desktopID = std::move(thread);
    return session;
  }

  // Builds the account's button, shows it and clicks it once, so the popover is open on return.
  // The fixture owns the button, and a second call would destroy the first, leaving earlier
  // references invalid.
  UsageAccountStatusButton& showButton(std::vector<AgentSession> sessions) {
    button_ = std::make_unique<UsageAccountStatusButton>(std::move(sessions), services());
    test::showOffscreen(*button_);
    button_->click();
    // Not an ASSERT, because GoogleTest's fatal checks cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(button_->showingSessions());
    return *button_;
  }

 private:
  std::unique_ptr<UsageAccountStatusButton> button_;
};

TEST_F(UsagePopoverViewTest, ButtonTogglesThePopoverBelowIt) {
  UsageAccountStatusButton& button = showButton({});
  EXPECT_EQ(button.toolTip(), QStringLiteral("Show sessions for this account"));
  EXPECT_EQ(button.accessibleDescription(), QStringLiteral("Shows the sessions for this account"));
  UsageAccountSessionsPopover* popover = button.popover();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_EQ(popover->width(), 350);
  ASSERT_NE(popover->emptyLabel(), nullptr);
  EXPECT_EQ(popover->emptyLabel()->text(), QStringLiteral("No sessions linked to this account."));
  // The popover is a window with a global position, so the button's lower edge is mapped to the
  // screen before the two are compared.
  EXPECT_EQ(popover->y(), button.mapToGlobal(QPoint(0, button.height())).y());

  // The same button closes and reopens the popover. Its state must also follow a close that did
  // not come from the button, or the next click would do the wrong thing.
  button.click();
  EXPECT_FALSE(button.showingSessions());
  button.click();
  ASSERT_TRUE(button.showingSessions());
  // Closed another way (Escape), it counts as closed.
  button.popover()->close();
  EXPECT_FALSE(button.showingSessions());
}

TEST_F(UsagePopoverViewTest, OpeningASessionClosesThePopover) {
  const Date now = usageNow();
  UsageAccountStatusButton& button =
      showButton({desktopSession(kThreadA, SessionStatus::idle, now.addingSeconds(-60)),
                  desktopSession(kThreadB, SessionStatus::needsAttention, now)});
  UsageAccountSessionsPopover* popover = button.popover();
  ASSERT_EQ(popover->rows().size(), 2u);
  // Dividers stand between rows, so two rows have one.
  EXPECT_EQ(popover->findChildren<GraphiteDivider*>().size(), 1);
  UsageAccountSessionButton* first = popover->rows()[0];
  EXPECT_EQ(first->session().id, std::string("codex:") + kThreadB);  // needs input comes first
  EXPECT_EQ(first->target(), SessionOpenTarget::desktop);
  EXPECT_FALSE(first->unavailableReason().has_value());
  EXPECT_TRUE(first->isEnabled());
  EXPECT_EQ(first->toolTip(), QString::fromStdString(first->session().title));
  EXPECT_EQ(first->accessibleDescription(), QStringLiteral("Opens this session"));
  EXPECT_GE(first->sizeHint().height(), 38);

  first->click();
  ASSERT_EQ(workspace().openedURLs().size(), 1u);
  // The address carries the thread id from the session's navigation data, which shows that the row
  // opened its own session and not its neighbour's.
  EXPECT_EQ(workspace().openedURLs()[0].url, std::string("codex://threads/") + kThreadB);
  // The fake workspace completes at once here, and success closes the popover. The next test holds
  // the completion back to see the state in between.
  EXPECT_FALSE(button.showingSessions());
}

TEST_F(UsagePopoverViewTest, AFailedOpeningKeepsThePopoverAndShowsTheReason) {
  const Date now = usageNow();
  UsageAccountStatusButton& button =
      showButton({desktopSession(kThreadA, SessionStatus::working, now),
                  desktopSession(kThreadB, SessionStatus::idle, now.addingSeconds(-60))});
  UsageAccountSessionsPopover* popover = button.popover();
  // Keeps the opening unfinished until completePending is called, so the busy state can be
  // inspected.
  workspace().holdCompletions(true);

  popover->rows()[0]->click();
  EXPECT_TRUE(popover->opening());
  // Every row is disabled while one opening is under way, not just the row clicked. The click
  // below therefore has no effect, and the count stays at one.
  for (UsageAccountSessionButton* row : popover->rows()) EXPECT_FALSE(row->isEnabled());
  popover->rows()[1]->click();  // one opening at a time
  EXPECT_EQ(workspace().openedURLs().size(), 1u);

  // Completing with a text reports a failure: the popover stays open, the rows can be used again
  // and the text is kept as the error.
  workspace().completePending("codex could not be started");
  EXPECT_FALSE(popover->opening());
  EXPECT_TRUE(button.showingSessions());
  for (UsageAccountSessionButton* row : popover->rows()) EXPECT_TRUE(row->isEnabled());
  EXPECT_EQ(popover->errorMessage(), QStringLiteral("codex could not be started"));
  QMessageBox* alert = popover->alert();
  ASSERT_NE(alert, nullptr);
  // Shown once the popover, opened just now, is on screen.
  EXPECT_TRUE(test::runEventLoopUntil([&] { return alert->isVisible(); }));
  EXPECT_EQ(alert->text(), QStringLiteral("Couldn’t open session"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("codex could not be started"));
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("OK"));
  EXPECT_EQ(alert->buttonRole(alert->buttons()[0]), QMessageBox::RejectRole);

  alert->buttons()[0]->click();
  // Dismissing the alert clears the error, so it is not shown again, and leaves the popover open
  // for another try.
  EXPECT_FALSE(popover->errorMessage().has_value());
  EXPECT_TRUE(button.showingSessions());
}

TEST_F(UsagePopoverViewTest, ASessionThatCannotOpenIsDisabledWithItsReason) {
  AgentSession claude = usageSession("claude:1", "Claude", SessionStatus::unknown, "claude:a");
  // With a desktop id the target is the desktop app, but the fixture registers an app for codex
  // alone, so this session has a target and still cannot be opened.
  claude.navigation.desktopID = "local_0123456789abcdef";
  UsageAccountStatusButton& button = showButton({claude});
  ASSERT_EQ(button.popover()->rows().size(), 1u);
  UsageAccountSessionButton* row = button.popover()->rows()[0];
  EXPECT_EQ(row->target(), SessionOpenTarget::desktop);
  EXPECT_EQ(row->unavailableReason(), "The Desktop app is not installed.");
  EXPECT_FALSE(row->isEnabled());
  // The tool tip gives the reason here, where a row that can be opened shows the session's title.
  EXPECT_EQ(row->toolTip(), QStringLiteral("The Desktop app is not installed."));
  EXPECT_EQ(row->findChild<StatusBadge*>()->accessibleName(), QStringLiteral("Unknown"));
  row->click();
  EXPECT_TRUE(workspace().openedURLs().empty());
}

TEST_F(UsagePopoverViewTest, MoreThanSixSessionsScroll) {
  const Date now = usageNow();
  std::vector<AgentSession> sessions;
  // Six sessions, each a second older than the one before, are the most that fit without
  // scrolling.
  for (int i = 0; i < 6; ++i) {
    sessions.push_back(usageSession("codex:" + std::to_string(i), "Codex", SessionStatus::idle,
                                    "codex:a", now.addingSeconds(-i)));
  }
  UsageAccountStatusButton& button = showButton(sessions);
  EXPECT_EQ(button.popover()->scrollView(), nullptr);
  EXPECT_EQ(button.popover()->rows().size(), 6u);

  sessions.push_back(usageSession("codex:6", "Codex", SessionStatus::idle, "codex:a", now));
  // Adds the seventh session while the popover is open, which switches it to the scrolling form.
  // The popover and its scroll view are fetched again afterwards, because the plain form had none.
  button.setSessions(sessions);
  ASSERT_NE(button.popover()->scrollView(), nullptr);
  // The scrolling list has a fixed height, while all seven rows still exist inside it.
  EXPECT_EQ(button.popover()->scrollView()->height(), 250);
  EXPECT_EQ(button.popover()->rows().size(), 7u);
}

}  // namespace
}  // namespace qm
