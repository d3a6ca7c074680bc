// The overview dashboard: its decisions as plain functions, and the page over a real central
// model whose services do nothing (no blocking, no files), fed by deliveries as the monitor makes
// them.

#include <QApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "policy/app_model.h"
#include "policy/app_model_settings.h"
#include "support/overview_world.h"
#include "ui/controls/graphite_button.h"
#include "ui/overview/overview_view.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/section_caption.h"
#include "ui/overview/session_group_expansion_button.h"
#include "ui/overview/session_row.h"
#include "ui/overview/session_section.h"
#include "ui/usage/provider_usage_section.h"
#include "session_list_test.h"
#include "ui/usage/usage_view_test.h"

namespace qm {
namespace {

// All three parameters have the same type, so swapped arguments would compile. The order is needs
// input, working, idle, while the page prints idle before working.
ObservedSessionSummary summary(std::int64_t needsInput, std::int64_t working, std::int64_t idle) {
  ObservedSessionSummary counts;
  counts.needsInput = needsInput;
  counts.working = working;
  counts.idle = idle;
  return counts;
}

// Several conditions can hold at once and the first in the order needs input, working, idle
// decides. With counts 1, 4, 2 the message is about input although four sessions are working; with
// 0, 4, 2 it is about work.
TEST(OverviewDecisionsTest, HeadingMessageTakesTheFirstRowThatApplies) {
  struct Case {
    ObservedSessionSummary counts;
    const char* message;
  };
  for (const Case& c :
       {Case{summary(1, 4, 2), "An observed session needs your input."},
        Case{summary(1, 0, 0), "An observed session needs your input."},
        Case{summary(0, 4, 2), "Your agents are working."},
        Case{summary(0, 0, 3), "All observed sessions are idle."},
        Case{summary(0, 0, 0), "Waiting for live sessions."}}) {
    EXPECT_EQ(dashboardHeadingMessage(c.counts), QString::fromUtf8(c.message));
  }
}

// The line comes as five parts, counts at indexes 0, 2 and 4 and separators between them. Only the
// first count changes colour here: secondary at 0, warning at 1. The working count has the success
// colour even at 0.
TEST(OverviewDecisionsTest, CountsLineWithItsColours) {
  std::vector<SessionCountsPart> quiet = sessionCountsParts(summary(0, 0, 0));
  std::vector<SessionCountsPart> expected{
      {QStringLiteral("0 need input"), Palette::secondaryText},
      {QStringLiteral(" | "), Palette::secondaryText},
      {QStringLiteral("0 idle"), Palette::secondaryText},
      {QStringLiteral(" | "), Palette::secondaryText},
      {QStringLiteral("0 working"), Palette::success},
  };
  EXPECT_EQ(quiet, expected);
  std::vector<SessionCountsPart> busy = sessionCountsParts(summary(1, 4, 12345));
  EXPECT_EQ(busy[0].text, QStringLiteral("1 need input"));
  EXPECT_EQ(busy[0].color, Palette::warning);
  EXPECT_EQ(busy[2].text, QStringLiteral("12345 idle"));  // "%lld": no grouping
  EXPECT_EQ(busy[4].text, QStringLiteral("4 working"));
}

TEST(OverviewDecisionsTest, ExpansionKeysAndVisibleRows) {
  // These are the keys the flags are stored under, as the page tests below read them. Renaming one
  // would make the page forget which groups a user had expanded.
  EXPECT_EQ(overviewExpansionKey(SessionGroup::needsInput), "overview.needsInputExpanded");
  EXPECT_EQ(overviewExpansionKey(SessionGroup::recentlyWorking),
            "overview.recentlyWorkingExpanded");
  EXPECT_EQ(overviewExpansionKey(SessionGroup::inactive), "overview.inactiveExpanded");
  EXPECT_EQ(overviewExpansionKey(SessionGroup::working), "overview.workingExpanded");

  struct Case {
    SessionGroup group;
    std::size_t count;
    bool expanded;
    std::size_t visible;
    bool button;
  };
  // A collapsed group shows at most two rows, so 2 gives two rows and no button, while 3 gives two
  // rows and a button. The button depends on group and count alone: an expanded group of 5 keeps
  // it, as the way to collapse again. Sessions that need input are never cut off, so 10 stay 10
  // with either flag.
  for (Case c : {Case{SessionGroup::recentlyWorking, 0, false, 0, false},
                 Case{SessionGroup::recentlyWorking, 2, false, 2, false},
                 Case{SessionGroup::recentlyWorking, 3, false, 2, true},
                 Case{SessionGroup::inactive, 5, true, 5, true},
                 Case{SessionGroup::working, 5, false, 2, true},
                 Case{SessionGroup::needsInput, 10, false, 10, false},
                 Case{SessionGroup::needsInput, 10, true, 10, false}}) {
    EXPECT_EQ(visibleSessionCount(c.group, c.count, c.expanded), c.visible)
        << toString(c.group) << " " << c.count;
    EXPECT_EQ(showsExpansionButton(c.group, c.count), c.button)
        << toString(c.group) << " " << c.count;
  }
}

TEST(OverviewDecisionsTest, SectionsInTheirFixedOrder) {
  const Date now = Date::fromSecondsSince1970(1'780'000'000);
  // `ago` is the time since the last activity in seconds, counted back from the fixed `now`.
  auto session = [&](std::string id, SessionStatus status, double ago) {
    AgentSession made;
    made.id = std::move(id);
    made.status = status;
    made.lastActivityAt = now.addingSeconds(-ago);
    return made;
  };
  // Without sessions three sections remain, so the page keeps its shape. The one for sessions that
  // need input appears only when it has some.
  std::vector<OverviewSectionContent> none = overviewSections({}, now);
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(none[0].group, SessionGroup::recentlyWorking);
  EXPECT_EQ(none[1].group, SessionGroup::inactive);
  EXPECT_EQ(none[2].group, SessionGroup::working);

  // The input order, working first, differs from the output order, which shows that sections
  // follow their group. The two idle sessions are split by age: 60 seconds is recent, while 7300
  // is 100 past the two hours (7200) that separate recent from inactive.
  std::vector<OverviewSectionContent> all = overviewSections(
      {session("claude:a", SessionStatus::working, 10),
       session("claude:b", SessionStatus::needsAttention, 10),
       session("claude:c", SessionStatus::idle, 60), session("claude:d", SessionStatus::idle, 7300)},
      now);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].group, SessionGroup::needsInput);
  EXPECT_EQ(all[0].sessions[0].id, "claude:b");
  EXPECT_EQ(all[1].sessions[0].id, "claude:c");
  EXPECT_EQ(all[2].sessions[0].id, "claude:d");  // more than two hours ago
  EXPECT_EQ(all[3].sessions[0].id, "claude:a");
}

TEST(OverviewDecisionsTest, SafariWarningNeedsWebsiteBlockingAndAKnownDisabledExtension) {
  std::set<BlockingChannel> on{BlockingChannel::websites};
  std::set<BlockingChannel> off{BlockingChannel::apps};
  std::vector<std::string> sites{"example.com"};
  // The last argument is the extension's state: off, on or not known. A warning needs a definite
  // "off" together with the websites channel and at least one site; an unknown state stays quiet,
  // so a page that has just opened does not raise a false alarm.
  EXPECT_TRUE(showsSafariBlockingWarning(on, sites, false));
  EXPECT_FALSE(showsSafariBlockingWarning(on, sites, std::nullopt));  // not known yet
  EXPECT_FALSE(showsSafariBlockingWarning(on, sites, true));
  EXPECT_FALSE(showsSafariBlockingWarning(on, {}, false));
  EXPECT_FALSE(showsSafariBlockingWarning(off, sites, false));
  // Takes no extension state, as it decides whether that state is worth asking for. When its value
  // changes the page runs its refresh again, as the Safari test below counts.
  EXPECT_TRUE(safariRefreshKey(on, sites));
  EXPECT_FALSE(safariRefreshKey(on, {}));
  EXPECT_FALSE(safariRefreshKey(off, sites));
}

// --- The page over a model -----------------------------------------------------------------------

class OverviewViewTest : public test::UiTest {
 protected:
  // Starts a new model over the same stored defaults, as a relaunch does. A view refers to the
  // model it was made with, so one made earlier has to be destroyed first.
  void startModel() { world_.startModel(); }
  AppModel& model() { return world_.model(); }
  InMemoryUserDefaults& defaults() { return world_.defaults(); }
  test::InertSafariReadiness& readiness() { return world_.readiness(); }
  ManualScheduler& scheduler() { return world_.scheduler(); }
  OverviewView::Services viewServices() { return world_.viewServices(); }

  // The caller owns the view. Kept as a local of the test, it is destroyed before the world and
  // the model it shows.
  std::unique_ptr<OverviewView> shownView(QSize size = QSize(900, 1600)) {
    return world_.shownView(size);
  }

  // `ago` is in seconds; the default of a minute puts an idle session among the recent ones and
  // not the inactive ones.
  static AgentSession session(std::string id, SessionStatus status, double ago = 60) {
    return test::listedSession(std::move(id), status, ago);
  }

  // Stands for one report of the monitor. The tests pass the complete session list each time,
  // unchanged sessions included.
  void deliver(const std::vector<AgentSession>& sessions,
               std::vector<ProviderUsageAccount> codexAccounts = {}) {
    world_.deliver(sessions, std::move(codexAccounts));
  }

  static std::vector<std::string> rowIDs(const SessionSection& section) {
    return test::rowIDs(section);
  }

 private:
  // Locale and time zone are declared before the world, so they are in force while it is built and
  // are restored only after it is gone. Texts with numbers or times then do not depend on the
  // machine.
  test::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  test::ScopedTimeZone zone_{"Europe/Berlin"};
  test::OverviewWorld world_{test::usageNow()};
};

TEST_F(OverviewViewTest, WithoutSessionsThePageWaits) {
  auto view = shownView();
  EXPECT_EQ(view->heading()->title()->text(), QStringLiteral("Overview"));
  EXPECT_EQ(view->heading()->message()->text(), QStringLiteral("Waiting for live sessions."));
  EXPECT_EQ(view->heading()->counts()->text(),
            QStringLiteral("0 need input | 0 idle | 0 working"));
  // A zero count stays in the quiet colour; the warning colour is kept for sessions that really
  // wait.
  EXPECT_EQ(view->heading()->counts()->parts()[0].color, Palette::secondaryText);
  EXPECT_TRUE(view->emptyHint()->isVisible());
  EXPECT_EQ(view->emptyHint()->text(),
            QStringLiteral("Open a session in Codex or Claude Code to see it here."));
  // The section object exists even with nothing to show, so it is hidden rather than null.
  EXPECT_FALSE(view->section(SessionGroup::needsInput)->isVisible());
  for (SessionGroup group :
       {SessionGroup::recentlyWorking, SessionGroup::inactive, SessionGroup::working}) {
    // The other groups keep caption and a count of 0 on an empty page, but the block that would
    // hold their rows is hidden.
    SessionSection* section = view->section(group);
    EXPECT_TRUE(section->isVisible());
    EXPECT_EQ(section->caption()->text(), sessionGroupTitle(group));
    EXPECT_EQ(section->countLabel()->text(), QStringLiteral("0"));
    EXPECT_TRUE(section->rows().empty());
    EXPECT_FALSE(section->rowsBlock()->isVisible());
  }
  // Caption order: Recent, Inactive, Working, each below the one before.
  EXPECT_LT(view->section(SessionGroup::recentlyWorking)->y(),
            view->section(SessionGroup::inactive)->y());
  EXPECT_LT(view->section(SessionGroup::inactive)->y(), view->section(SessionGroup::working)->y());
  EXPECT_FALSE(view->safariWarning()->isVisible());
}

TEST_F(OverviewViewTest, NeedsInputShowsEveryRowAndOtherGroupsExpandOnRequest) {
  std::vector<AgentSession> sessions{session("claude:ask", SessionStatus::needsAttention)};
  for (int i = 0; i < 5; ++i) {
    // Each session is one second older than the one before, which fixes the order: newest first,
    // so the two rows of the collapsed group must be recent0 and recent1.
    sessions.push_back(session("claude:recent" + std::to_string(i), SessionStatus::idle, 60 + i));
  }
  deliver(sessions);
  auto view = shownView();
  EXPECT_EQ(view->heading()->message()->text(),
            QStringLiteral("An observed session needs your input."));
  EXPECT_EQ(view->heading()->counts()->parts()[0].color, Palette::warning);
  EXPECT_FALSE(view->emptyHint()->isVisible());

  SessionSection* needs = view->section(SessionGroup::needsInput);
  ASSERT_TRUE(needs->isVisible());
  EXPECT_EQ(rowIDs(*needs), std::vector<std::string>{"claude:ask"});
  // This group has no expansion button at all. The others own one that is hidden when not needed,
  // so for them visibility is tested and not null.
  EXPECT_EQ(needs->expansionButton(), nullptr);
  EXPECT_EQ(needs->rowsPadding(), 16);
  // The tinted block with its bar at the leading edge.
  QImage block = test::renderTransparent(*needs->rowsBlock());
  EXPECT_TRUE(test::colorsNear(block.pixelColor(0, block.height() / 2), Palette::warning()));
  // Away from the bar only the tint is left. At opacity 0.055 its alpha is about 14 of 255, so the
  // colour read back is coarse and the comparison is given some slack.
  EXPECT_TRUE(test::colorsNear(block.pixelColor(8, 2), withOpacity(Palette::warning(), 0.055), 10));

  SessionSection* recent = view->section(SessionGroup::recentlyWorking);
  EXPECT_EQ(recent->countLabel()->text(), QStringLiteral("5"));
  EXPECT_EQ(rowIDs(*recent), (std::vector<std::string>{"claude:recent0", "claude:recent1"}));
  ASSERT_TRUE(recent->expansionButton()->isVisible());
  EXPECT_EQ(recent->rowsPadding(), 0);

  // The click stores the flag and adds the rows at once, without waiting for the scheduler or the
  // event loop.
  recent->expansionButton()->click();
  EXPECT_EQ(defaults().boolValue("overview.recentlyWorkingExpanded"), true);
  EXPECT_EQ(recent->rows().size(), 5u);
  // Expanding one group must not write the flag of another.
  EXPECT_FALSE(defaults().value("overview.needsInputExpanded").has_value());

  // After a relaunch all five still show.
  view.reset();
  // The new model starts with the old defaults but needs the sessions delivered again, so the five
  // rows below can come only from the stored flag.
  startModel();
  deliver(sessions);
  view = shownView();
  EXPECT_EQ(view->section(SessionGroup::recentlyWorking)->rows().size(), 5u);
  EXPECT_FALSE(defaults().value("overview.needsInputExpanded").has_value());
}

TEST_F(OverviewViewTest, ButtonOnlyPastTwoRowsAndNeedsInputIgnoresItsFlag) {
  // A stored "collapsed" flag for this group must have no effect: all ten rows are expected
  // further down.
  defaults().set("overview.needsInputExpanded", false);
  std::vector<AgentSession> sessions;
  for (int i = 0; i < 10; ++i) {
    sessions.push_back(session("codex:ask" + std::to_string(i), SessionStatus::needsAttention));
  }
  // 9000 seconds are two and a half hours, past the two-hour limit, so both sessions count as
  // inactive. Two is exactly the number a collapsed group shows, which makes this the edge case
  // without a button.
  sessions.push_back(session("codex:old1", SessionStatus::idle, 9000));
  sessions.push_back(session("codex:old2", SessionStatus::idle, 9001));
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(session("codex:work" + std::to_string(i), SessionStatus::working));
  }
  deliver(sessions);
  auto view = shownView();
  EXPECT_EQ(view->section(SessionGroup::needsInput)->rows().size(), 10u);
  SessionSection* inactive = view->section(SessionGroup::inactive);
  EXPECT_EQ(inactive->rows().size(), 2u);
  EXPECT_FALSE(inactive->expansionButton()->isVisible());
  SessionSection* working = view->section(SessionGroup::working);
  // Three sessions are one more than the limit: two rows show, and the button offers the third.
  EXPECT_EQ(working->rows().size(), 2u);
  EXPECT_TRUE(working->expansionButton()->isVisible());
  EXPECT_EQ(view->heading()->message()->text(),
            QStringLiteral("An observed session needs your input."));
}

TEST_F(OverviewViewTest, APopoverStaysOpenAcrossADeliveryThatChangesAnotherSession) {
  // The activity times, 10 and 20 seconds ago, fix the row order, so the delivery below changes a
  // title and nothing about positions.
  AgentSession first = session("claude:first", SessionStatus::working, 10);
  AgentSession second = session("claude:second", SessionStatus::working, 20);
  deliver({first, second});
  auto view = shownView();
  SessionSection* working = view->section(SessionGroup::working);
  ASSERT_EQ(rowIDs(*working), (std::vector<std::string>{"claude:first", "claude:second"}));
  SessionRow* row = working->row("claude:first");
  SessionRow* other = working->row("claude:second");
  row->statusControl()->ignoreButton()->click();
  ASSERT_TRUE(row->statusControl()->showsIgnoreOptions());
  SessionIgnorePopover* popover = row->statusControl()->ignorePopover();
  // Puts the focus on another control of the row, so the popover must stay open even when its
  // opener is not focused.
  row->openControl()->mainButton()->setFocus();

  second.title = "A new title";
  deliver({first, second});
  // The page takes up a delivery when the scheduler's pending work runs, so checks made before
  // this call would see the old rows.
  scheduler().runPending();
  // Comparing pointers shows that rows are matched by session id and updated in place. Had the
  // list been rebuilt, the row would have taken its open popover, and the user's half-made choice,
  // with it.
  EXPECT_EQ(working->row("claude:first"), row);
  EXPECT_EQ(working->row("claude:second"), other);
  EXPECT_EQ(other->titleLabel()->text(), QStringLiteral("A new title"));
  EXPECT_TRUE(row->statusControl()->showsIgnoreOptions());
  EXPECT_EQ(row->statusControl()->ignorePopover(), popover);
  EXPECT_TRUE(popover->isVisible());

  // Confirming ignores the session through the model.
  popover->button()->click();
  // The model knows of the ignored session immediately; the row's inputs follow once the scheduler
  // has run.
  EXPECT_TRUE(model().ignoredWorkingSessionIDs().contains("claude:first"));
  scheduler().runPending();
  EXPECT_TRUE(row->inputs().isIgnored);
  // The symbol is a C string, so its characters are compared and not the pointers.
  EXPECT_STREQ(row->statusControl()->ignoreButton()->content().symbol, "hand.raised.slash.fill");
}

// Counts the paint events of `root`'s widgets while it lives.
class PaintCounter : public QObject {
 public:
  // Filtering at the application sees the events of every widget, including children created after
  // the counter, which a filter on `root` alone would miss.
  explicit PaintCounter(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int paints = 0;
  // Classes of the painted widgets in paint order, to show in a failure message what was
  // repainted.
  std::vector<std::string> names;

 protected:
  // Always returns false, so events go on to their widgets and counting does not suppress the
  // painting it measures.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    // Null when the watched object is not a widget; the loop is then skipped. Otherwise it climbs
    // from the painted widget through its parents and counts the event once if it meets the root,
    // which leaves out other windows.
    auto* widget = qobject_cast<QWidget*>(watched);
    for (QWidget* current = widget; current; current = current->parentWidget()) {
      if (current == root_) {
        ++paints;
        names.push_back(widget->metaObject()->className());
        break;
      }
    }
    return false;
  }

 private:
  QWidget* root_;
};

TEST_F(OverviewViewTest, AnUnchangedDeliveryRepaintsNothing) {
  std::vector<AgentSession> sessions{session("claude:a", SessionStatus::working),
                                     session("codex:b", SessionStatus::needsAttention),
                                     session("codex:c", SessionStatus::idle)};
  std::vector<ProviderUsageAccount> accounts{test::usageAccount(
      "codex:a", {test::usageWindow("primary", 300, 42, test::usageNow().addingSeconds(3600))})};
  deliver(sessions, accounts);
  // Shown for real on the offscreen platform, so that updates are painted.
  auto view = std::make_unique<OverviewView>(model(), viewServices());
  view->resize(900, 1200);
  view->show();
  // Activation repaints the whole window (its palette's colour group changes): it is waited
  // for, so that only what the delivery does is counted.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  // Lets the first layout and painting finish before a counter exists, so they are not put down to
  // the delivery.
  scheduler().runPending();
  QCoreApplication::processEvents();
  {
    // The usage section must have content, or its not being repainted would prove nothing.
    ASSERT_FALSE(view->usage()->isEmpty());
    PaintCounter counter(view.get());
    // Equal data delivered again must be recognised as unchanged all the way to the widgets. An
    // unconditional update anywhere in the page would show up here as a paint.
    deliver(sessions, accounts);
    scheduler().runPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << ::testing::PrintToString(counter.names);
  }
  // A changed session repaints its row.
  PaintCounter counter(view.get());
  // The counterpart to the zero above: it shows that the counter does see repaints. Only "more
  // than none" is required, as the number depends on how Qt splits the work.
  sessions[0].title = "Renamed";
  deliver(sessions, accounts);
  scheduler().runPending();
  QCoreApplication::processEvents();
  EXPECT_GT(counter.paints, 0);
}

TEST_F(OverviewViewTest, SafariRefreshFollowsWebsiteBlockingAndTheWarningItsAnswer) {
  // Stored before the model starts, so that it comes up with website blocking already off.
  defaults().set(AppModelSettings::switchKey(BlockingChannel::websites), false);
  startModel();
  OverviewView::Services services = viewServices();
  // Set by hand, because the world's services describe a system without Safari, where the warning
  // stays hidden whatever the extension reports.
  services.safariInstalled = true;
  auto view = std::make_unique<OverviewView>(model(), services);
  test::showOffscreen(*view, QSize(900, 1600));
  scheduler().runPending();
  EXPECT_EQ(view->safariRefreshes(), 1);  // coming on screen
  EXPECT_EQ(readiness().refreshes, 0);    // website blocking is off: the model asks nobody

  // Follow two counters from here: the page's runs go 1, 2, 3, while the readiness service is
  // asked 0, 1, 1 times. The page runs whenever the refresh key changes, but the model passes the
  // request on only while there is a website to block.
  model().enableBlocking(BlockingChannel::websites);
  scheduler().runPending();
  EXPECT_EQ(view->safariRefreshes(), 2);
  EXPECT_EQ(readiness().refreshes, 1);
  EXPECT_FALSE(view->safariWarning()->isVisible());  // not known yet

  // The answer arrives by itself and changes the warning without another run: the page's count is
  // still 2 until the rules are cleared.
  readiness().enabled.set(false);
  scheduler().runPending();
  EXPECT_TRUE(view->safariWarning()->isVisible());
  EXPECT_EQ(view->safariWarning()->label()->text(),
            QStringLiteral("Enable the Quillmere extension in Safari to block websites."));
  // At the very end of the column.
  EXPECT_GT(view->safariWarning()->y(), view->section(SessionGroup::working)->y());

  readiness().enabled.set(true);
  scheduler().runPending();
  EXPECT_FALSE(view->safariWarning()->isVisible());

  // No enabled website: one more run, which does nothing.
  readiness().enabled.set(false);
  model().setWebsiteRules({});
  scheduler().runPending();
  EXPECT_EQ(view->safariRefreshes(), 3);
  EXPECT_EQ(readiness().refreshes, 1);
  EXPECT_FALSE(view->safariWarning()->isVisible());
}

TEST_F(OverviewViewTest, ARowThatGrowsMovesTheRowsBelowIt) {
  std::vector<AgentSession> sessions{session("claude:a", SessionStatus::working, 10),
                                     session("claude:b", SessionStatus::working, 20)};
  deliver(sessions);
  // A narrow page, so that the long title set below has to wrap.
  auto view = shownView(QSize(720, 1600));
  SessionSection* working = view->section(SessionGroup::working);
  SessionRow* first = working->row("claude:a");
  SessionRow* second = working->row("claude:b");
  const int before = second->y();
  // QRect::bottom() is the last row inside the rectangle, so the next free one is bottom + 1. The
  // divider takes that and the second row starts at bottom + 2: a row from 0 to 49 has its divider
  // at 50 and its neighbour at 51.
  EXPECT_EQ(before, first->geometry().bottom() + 2);  // one pixel of divider between them
  const int sectionHeight = working->height();
  const int firstHeight = first->height();

  // Three unbroken runs of 40 letters leave few places to wrap, so the title needs more than one
  // line at this width.
  sessions[0].title = std::string(40, 'x') + " " + std::string(40, 'y') + " " +
                      std::string(40, 'z') + " and a title long enough to wrap";
  deliver(sessions);
  scheduler().runPending();
  // The new height travels up through the row's layouts, one posted request each.
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  EXPECT_GT(first->height(), firstHeight);
  EXPECT_GT(second->y(), before);
  // The divider gap is the same as before, so the second row was pushed down by the first one's
  // growth and does not overlap it.
  EXPECT_EQ(second->y(), first->geometry().bottom() + 2);
  EXPECT_GT(working->height(), sectionHeight);
}

TEST_F(OverviewViewTest, WithoutSafariTheWarningNeverShows) {
  // Linux's readiness reports the extension off; there is no Safari to enable it in.
  auto view = shownView();
  model().enableBlocking(BlockingChannel::websites);
  readiness().enabled.set(false);
  scheduler().runPending();
  // Confirms that blocking is on and has a website. With the extension reported off as well, the
  // missing Safari is the one reason left for the warning to stay hidden.
  ASSERT_TRUE(safariRefreshKey(model().enabledChannels(), model().enabledWebsites()));
  EXPECT_FALSE(view->safariWarning()->isVisible());
}

TEST_F(OverviewViewTest, TheColumnIsCentredAndAtMostItsWidth) {
  auto wide = shownView(QSize(1400, 900));
  // 1060 is the widest the column gets. In a page of 1400 it leaves 340 pixels, half on each side,
  // so it starts at 170.
  EXPECT_EQ(wide->column()->width(), 1060);
  EXPECT_EQ(wide->column()->x(), (1400 - 1060) / 2);
  auto narrow = shownView(QSize(720, 900));
  // Below that width the column fills the page and starts at its left edge, with no margin left to
  // share out.
  EXPECT_EQ(narrow->column()->width(), 720);
  EXPECT_EQ(narrow->column()->x(), 0);
}

}  // namespace
}  // namespace qm
