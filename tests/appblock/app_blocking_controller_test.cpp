/*
 * Runs the blocking controller against fakes of the window list, the running applications, the
 * trust check, the input filters and the clock, and reads back the shields, filters and media
 * targets it ends up with. A test fills the fakes, calls `update` (often through `blockViewer`) to
 * start blocking, changes a fake, and then brings on the next pass by `refresh`, an event or the
 * scheduler. Changing a fake's fields tells the controller nothing by itself; `send` and `change`
 * are what deliver a notice. The fakes write to one shared log, so tests can check the order of
 * steps across them. The last test replaces the fake wake-up with a signal on a bus.
 */
#include "appblock/app_blocking_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appblock/appblock_fixture.h"
#include "appblock/onscreen_window.h"
#include "platform/logind_power_events.h"
#include "support/fake_logind.h"
#include "support/qt_application.h"

namespace qm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Spans x 100 to 500 and y 100 to 400, so the second windows placed at x 600 or 700, or at y 500
// or 600, do not overlap it.
constexpr DisplayRect kLarge{100, 100, 400, 300};

class AppBlockingControllerTest : public AppBlockingFixture {};

// ---- Which windows get a shield.

struct SizeCase {
  double width;
  double height;
  // Whether a shield is expected; the input filter is expected in each case.
  bool shielded;
};

class ShieldSizeTest : public AppBlockingFixture, public ::testing::WithParamInterface<SizeCase> {};

// The size limit applies to shields alone. The process is filtered as soon as it is blocked, so
// the small windows in the failing cases still lose their input.
TEST_P(ShieldSizeTest, OnlyWindowsOfAtLeast120By60GetAShield) {
  windows_.addWindow(11, kViewer, {10, 10, GetParam().width, GetParam().height});
  blockViewer();
  EXPECT_EQ(panelOver(11) != nullptr, GetParam().shielded);
  // A window too small to cover still has its input filtered.
  EXPECT_TRUE(controller_->filters().contains(kViewer));
}

// The first two cases miss one limit by a single unit while the other side is well over its own,
// so neither side can make up for the other. 120 by 60 exactly shows that the limits are
// inclusive.
INSTANTIATE_TEST_SUITE_P(Sizes, ShieldSizeTest,
                         ::testing::Values(SizeCase{119, 200, false}, SizeCase{200, 59, false},
                                           SizeCase{120, 60, true}));

// The difference is absolute and the limit is strict: 102.9 against 100 differs by 2.9 and
// matches, 103 differs by exactly 3 and does not, and 197.1 against 200 matches from the other
// direction. One value is varied at a time, so each failure comes from that value alone.
TEST(FramesMatchTest, EachSideMayDifferByLessThanThreePixels) {
  const DisplayRect base{100, 200, 300, 400};
  EXPECT_TRUE(framesMatch(base, base));
  EXPECT_TRUE(framesMatch(base, {102.9, 200, 300, 400}));
  EXPECT_FALSE(framesMatch(base, {103, 200, 300, 400}));
  EXPECT_TRUE(framesMatch(base, {100, 197.1, 300, 400}));
  EXPECT_FALSE(framesMatch(base, {100, 197, 300, 400}));
  EXPECT_TRUE(framesMatch(base, {100, 200, 302.9, 400}));
  EXPECT_FALSE(framesMatch(base, {100, 200, 300, 403}));
}

// The last argument of `addWindow` is the frame in the application's own list, as opposed to the
// bounds in the window list. Window 11 is off by 2.9 and is paired; window 12 is off by 3 and is
// not.
TEST_F(AppBlockingControllerTest, AWindowIsShieldedOnlyWhenItsApplicationListsAMatchingFrame) {
  windows_.addWindow(11, kViewer, kLarge, DisplayRect{102.9, 100, 400, 300});
  windows_.addWindow(12, kViewer, {100, 500, 400, 300}, DisplayRect{103, 500, 400, 300});
  blockViewer();
  ASSERT_NE(panelOver(11), nullptr);
  EXPECT_EQ(panelOver(12), nullptr);
  // The shield covers the window as the window list has it, and knows the window it covers.
  EXPECT_EQ(panelOver(11)->frame(), kLarge);
  EXPECT_EQ(panelOver(11)->targetWindow, 11u);

  // The unmatched window is tried again on the next pass; then its frame matches.
  windows_.applications[kViewer][1].frame = DisplayRect{100, 500, 400, 300};
  // Counted from here because one window is still unpaired: the next pass needs exactly one more
  // read of the application's list, and the pass after it needs none.
  const int reads = windows_.applicationReads;
  controller_->refresh();
  EXPECT_NE(panelOver(12), nullptr);
  EXPECT_EQ(windows_.applicationReads, reads + 1);

  // With every window shielded the application's own list is not read.
  controller_->refresh();
  EXPECT_EQ(windows_.applicationReads, reads + 1);
}

// `make` gives nothing when the owner or the rectangle is missing. A rectangle with one side of
// zero counts as empty too, even though its other side is 10.
TEST_F(AppBlockingControllerTest, EntriesWithoutOwnerOrWithAnEmptyRectangleAreSkipped) {
  EXPECT_FALSE(OnscreenWindow::make({1, std::nullopt, kLarge}));
  EXPECT_FALSE(OnscreenWindow::make({1, kViewer, std::nullopt}));
  EXPECT_FALSE(OnscreenWindow::make({1, kViewer, DisplayRect{0, 0, 0, 10}}));
  auto window = OnscreenWindow::make({1, kViewer, kLarge});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->pid, kViewer);
}

TEST(GroupWindowsByProcessTest, KeepsListOrderWithinEachProcess) {
  auto groups = groupWindowsByProcess({{1, 7, kLarge}, {2, 8, kLarge}, {3, 7, kLarge}});
  // The number of groups is checked before `groups[7]` is used, since indexing a map by a missing
  // key would add an entry and hide the error.
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[7].size(), 2u);
  EXPECT_EQ(groups[7][0].id, 1u);
  EXPECT_EQ(groups[7][1].id, 3u);
}

// ---- Stacking.

TEST_F(AppBlockingControllerTest, OnlyTheFrontMostWindowOfTheActiveApplicationFloats) {
  // The window list runs front to back, so window 11, added first, is in front of window 12. Both
  // belong to the active application, and only the front one may float.
  windows_.addWindow(11, kViewer, kLarge);
  windows_.addWindow(12, kViewer, {600, 100, 400, 300});
  windows_.active = 11;
  blockViewer();
  ASSERT_NE(panelOver(11), nullptr);
  ASSERT_NE(panelOver(12), nullptr);
  // `orders` records each stacking call and is not cleared during this test, so every later
  // expectation is the earlier list plus what the last pass added. Level 3 is the floating level
  // and level 0 the normal one; window 12's shield starts at the normal level and needs no level
  // call.
  EXPECT_THAT(panelOver(11)->orders, ElementsAre("level 3", "front"));
  EXPECT_THAT(panelOver(12)->orders, ElementsAre("above 12"));
  // The back-most window is handled first.
  EXPECT_EQ(requests_[0].target, 12u);

  // Once the desktop stacks them so, nothing is reordered.
  const WindowNumber floating = *panelOver(11)->windowNumber();
  const WindowNumber normal = *panelOver(12)->windowNumber();
  // Each shield stands directly in front of its own window here, which is the arrangement the pass
  // aims for.
  windows_.onscreen = {{floating, kOwnPid, kLarge},
                       {11, kViewer, kLarge},
                       {normal, kOwnPid, DisplayRect{600, 100, 400, 300}},
                       {12, kViewer, DisplayRect{600, 100, 400, 300}}};
  controller_->refresh();
  EXPECT_THAT(panelOver(11)->orders, ElementsAre("level 3", "front"));
  EXPECT_THAT(panelOver(12)->orders, ElementsAre("above 12"));

  // A window between a normal shield and its window puts the shield back above its window; a
  // floating shield behind its window is brought to the front.
  windows_.onscreen = {{11, kViewer, kLarge},
                       {floating, kOwnPid, kLarge},
                       {normal, kOwnPid, DisplayRect{600, 100, 400, 300}},
                       {77, kOther, kLarge},
                       {12, kViewer, DisplayRect{600, 100, 400, 300}}};
  // The floating shield already has its level, so only "front" is added. Window 77 stands between
  // the normal shield and window 12, so that shield is put above 12 once more.
  controller_->refresh();
  EXPECT_THAT(panelOver(11)->orders, ElementsAre("level 3", "front", "front"));
  EXPECT_THAT(panelOver(12)->orders, ElementsAre("above 12", "above 12"));

  // When another application is active, the floating shield goes back to the normal level.
  windows_.active = 77;
  // Window 11 is still the front-most of its own application; the change of active window alone
  // costs its shield the floating level. The level is lowered before the shield is placed above
  // its window.
  controller_->refresh();
  EXPECT_THAT(panelOver(11)->orders,
              ElementsAre("level 3", "front", "front", "level 0", "above 11"));
}

TEST_F(AppBlockingControllerTest, AClickedShieldFloatsFor035Seconds) {
  windows_.addWindow(11, kViewer, kLarge);
  windows_.addWindow(77, kOther, {700, 100, 400, 300});
  windows_.active = 77;
  blockViewer();
  FakeShieldPanel* shield = panelOver(11);
  ASSERT_NE(shield, nullptr);
  EXPECT_THAT(shield->orders, ElementsAre("above 11"));

  // The fake records the activation but leaves window 77 active, so from here the shield floats
  // only on account of the click. It is raised at once, without waiting for a pass.
  shield->activateTarget();
  EXPECT_THAT(windows_.activations, ElementsAre(11u));
  EXPECT_THAT(shield->orders, ElementsAre("above 11", "level 3", "front"));

  // Still floating just before the deadline, though its application is not active.
  scheduler_.advance(0.34);
  controller_->refresh();
  EXPECT_EQ(shield->level(), ShieldPanel::kFloatingLevel);
  // The total is now 0.36 seconds, past the 0.35 for which a click keeps the shield floating.
  scheduler_.advance(0.02);
  controller_->refresh();
  EXPECT_EQ(shield->level(), ShieldPanel::kNormalLevel);
  EXPECT_EQ(shield->orders.back(), "above 11");
}

TEST_F(AppBlockingControllerTest, AClickOnTheShieldOfTheFocusedWindowDoesNothing) {
  windows_.addWindow(11, kViewer, kLarge);
  windows_.active = 11;
  blockViewer();
  FakeShieldPanel* shield = panelOver(11);
  ASSERT_NE(shield, nullptr);
  // A copy, since `orders` would grow in place if the click did reorder the shield.
  const auto orders = shield->orders;
  shield->activateTarget();
  EXPECT_THAT(windows_.activations, IsEmpty());
  EXPECT_EQ(shield->orders, orders);
}

// ---- Suspension after a workspace switch.

TEST_F(AppBlockingControllerTest, NoShieldIsTouchedWithin025SecondsOfAWorkspaceSwitch) {
  // One window moves, one goes and one appears during the suspension, which covers changing,
  // removing and adding a shield. At 0.2 seconds none of it may show; at 0.3 all of it must.
  windows_.addWindow(11, kViewer, kLarge);
  windows_.addWindow(12, kViewer, {600, 100, 400, 300});
  blockViewer();
  FakeShieldPanel* moved = panelOver(11);
  ASSERT_NE(moved, nullptr);
  const int frameChanges = moved->frameChanges;

  windows_.send(WindowSystemEvent::currentDesktopChanged);
  windows_.onscreen[0].bounds = DisplayRect{150, 100, 400, 300};
  // The move is made in both lists so that they still agree, as a window whose two frames differ
  // by three or more is not paired.
  windows_.applications[kViewer][0].frame = DisplayRect{150, 100, 400, 300};
  // Index 1 is window 12, which leaves the list while its shield must stay until the suspension is
  // over.
  windows_.onscreen.erase(windows_.onscreen.begin() + 1);
  windows_.addWindow(13, kViewer, {100, 600, 400, 300});

  scheduler_.advance(0.2);
  controller_->refresh();
  EXPECT_EQ(moved->frameChanges, frameChanges);
  EXPECT_NE(panelOver(12), nullptr);
  EXPECT_EQ(panelOver(13), nullptr);

  scheduler_.advance(0.1);
  controller_->refresh();
  // Read through the pointer taken at the start: the existing shield is moved to the new place,
  // not replaced by another.
  EXPECT_EQ(moved->frame(), (DisplayRect{150, 100, 400, 300}));
  EXPECT_EQ(panelOver(12), nullptr);
  EXPECT_NE(panelOver(13), nullptr);
}

// Full-screen state is compared only in the first pass after a suspension. An ordinary pass keeps
// the shield as it is, even when the state has changed.
TEST_F(AppBlockingControllerTest, TheFirstPassAfterASuspensionRebuildsAShieldWhoseWindowChangedFullScreen) {
  windows_.addWindow(11, kViewer, kLarge);
  windows_.fullScreen[11] = false;
  blockViewer();
  FakeShieldPanel* before = panelOver(11);
  ASSERT_NE(before, nullptr);
  EXPECT_FALSE(before->isTargetFullScreen);

  // Without a suspension the change is not looked at.
  windows_.fullScreen[11] = true;
  controller_->refresh();
  EXPECT_EQ(panelOver(11), before);

  log_->clear();
  // Starts a suspension directly, without a workspace event. No `refresh` follows, because the
  // controller's own timer makes the pass within the layout interval.
  controller_->postponeLayout();
  scheduler_.advance(AppBlockingController::kLayoutInterval);
  FakeShieldPanel* after = panelOver(11);
  ASSERT_NE(after, before);
  EXPECT_TRUE(after->isTargetFullScreen);
  EXPECT_TRUE(requests_.back().fullScreen);
  EXPECT_TRUE(after->isVisible());
  EXPECT_THAT(*log_, ::testing::Contains("shield 11 out"));

  // The pass after that uses the new shield as it is.
  controller_->postponeLayout();
  scheduler_.advance(AppBlockingController::kLayoutInterval);
  EXPECT_EQ(panelOver(11), after);
}

// ---- Stale shields and filters.

TEST_F(AppBlockingControllerTest, AShieldWhoseWindowIsGoneOrTooSmallIsRemoved) {
  windows_.addWindow(11, kViewer, kLarge);
  windows_.addWindow(12, kViewer, {600, 100, 400, 300});
  blockViewer();
  FakeShieldPanel* closed = panelOver(11);
  FakeShieldPanel* shrunk = panelOver(12);
  ASSERT_TRUE(closed && shrunk);
  closed->orders.clear();
  shrunk->orders.clear();

  windows_.onscreen.erase(windows_.onscreen.begin());
  // After the erase, index 0 is window 12. Its new width of 100 is under the limit of 120, so it
  // loses its shield for its size while window 11 loses its own for being gone.
  windows_.onscreen[0].bounds = DisplayRect{600, 100, 100, 300};
  controller_->refresh();
  EXPECT_THAT(controller_->panels(), IsEmpty());
  EXPECT_THAT(*log_, ::testing::Contains("shield 11 out"));
  EXPECT_THAT(*log_, ::testing::Contains("shield 12 out"));
}

// The controller learns of the interruption by looking at the filter during a pass. The old filter
// is invalidated before the new one is installed, and the window ends the pass with a shield.
TEST_F(AppBlockingControllerTest, AnInterruptedFilterIsReplacedInTheSamePass) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  ASSERT_EQ(controller_->filters().size(), 1u);
  auto* first = static_cast<FakeInputFilter*>(controller_->filters().at(kViewer).get());
  first->isInterrupted = true;
  log_->clear();

  controller_->refresh();
  ASSERT_GE(log_->size(), 2u);
  EXPECT_EQ((*log_)[0], "filter invalidate 501");
  EXPECT_EQ((*log_)[1], "filter install 501");
  ASSERT_EQ(controller_->filters().size(), 1u);
  EXPECT_NE(controller_->filters().at(kViewer).get(), first);
  EXPECT_NE(panelOver(11), nullptr);
}

// A shield depends on a working filter: when the installation fails, the filter is invalidated and
// dropped, and no shield is shown. The timer must keep running, as it is what brings the next
// attempt.
TEST_F(AppBlockingControllerTest, AFilterThatCannotBeInstalledLeavesTheWindowsUnshieldedAndIsRetried) {
  filtersInstall_ = false;
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  EXPECT_THAT(controller_->filters(), IsEmpty());
  EXPECT_THAT(controller_->panels(), IsEmpty());
  EXPECT_TRUE(controller_->hasTimer());
  EXPECT_THAT(*log_, ::testing::Contains("filter invalidate 501"));

  filtersInstall_ = true;
  scheduler_.advance(AppBlockingController::kLayoutInterval);
  EXPECT_EQ(controller_->filters().size(), 1u);
  EXPECT_NE(panelOver(11), nullptr);
}

TEST_F(AppBlockingControllerTest, AQuitApplicationLosesItsFilterShieldsAndTimer) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  ASSERT_TRUE(controller_->hasTimer());

  windows_.onscreen.clear();
  // The change only schedules a rescan, so `runPending` has to run before the results can be read.
  applications_.change({application(kOther, "org.example.Other")});
  scheduler_.runPending();
  EXPECT_THAT(controller_->runningTargets(), IsEmpty());
  EXPECT_THAT(controller_->filters(), IsEmpty());
  EXPECT_THAT(controller_->panels(), IsEmpty());
  EXPECT_FALSE(controller_->hasTimer());
  // Nothing may be left waiting once no blocked application runs, neither the timer nor a rescan.
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

// ---- Media players.

// Any blocked application may own a media player; the pauser finds out which do.
TEST_F(AppBlockingControllerTest, FilteredApplicationsAreHandedToThePauserOnlyWhileFiltered) {
  constexpr pid_t kPlayer = 601;
  constexpr pid_t kUnlaunched = 602;
  applications_.list = {application(kViewer, "org.example.Viewer"), application(kPlayer, "vlc"),
                        application(kUnlaunched, "org.videolan.VLC")};
  // A media target carries its application's launch date, so this application is left out of the
  // update although its id is blocked.
  applications_.list[2].launchDate.reset();
  controller_->update({"org.example.Viewer", "vlc", "org.videolan.VLC"}, presentation());
  ASSERT_FALSE(media().updates.empty());
  EXPECT_THAT(media().updates.back(),
              ElementsAre(MediaPlayback::Target{kViewer, "org.example.Viewer",
                                                Date::fromSecondsSince1970(1000)},
                          MediaPlayback::Target{kPlayer, "vlc", Date::fromSecondsSince1970(1000)}));

  // Without its filter the player is not paused.
  static_cast<FakeInputFilter*>(controller_->filters().at(kPlayer).get())->isInterrupted = true;
  // The interrupted filter would otherwise be replaced in the same pass. The viewer's filter is
  // already in place and is not installed again, so the viewer stays in the list.
  filtersInstall_ = false;
  controller_->refresh();
  EXPECT_THAT(media().updates.back(),
              ElementsAre(MediaPlayback::Target{kViewer, "org.example.Viewer",
                                                Date::fromSecondsSince1970(1000)}));
}

// ---- Updates from the policy pass.

struct StoppingUpdate {
  const char* name;
  std::set<std::string> ids;
  bool withPresentation;
  bool trusted;
};

class StoppingUpdateTest : public AppBlockingFixture,
                           public ::testing::WithParamInterface<StoppingUpdate> {};

// Each way of stopping must leave no shield, filter, target, timer or observer, and must hand the
// pauser an empty list. A later complete update must then bring everything back on the same
// controller.
TEST_P(StoppingUpdateTest, StopsEverythingUntilAnUpdateBlocksAgain) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  ASSERT_NE(panelOver(11), nullptr);

  trust_.trusted = GetParam().trusted;
  // Wrapping the presentation in `std::optional` gives both branches a common type with
  // `std::nullopt`.
  controller_->update(GetParam().ids, GetParam().withPresentation
                                          ? std::optional(presentation())
                                          : std::nullopt);
  EXPECT_THAT(controller_->panels(), IsEmpty());
  EXPECT_THAT(controller_->filters(), IsEmpty());
  EXPECT_THAT(controller_->runningTargets(), IsEmpty());
  EXPECT_FALSE(controller_->isObserving());
  EXPECT_FALSE(controller_->hasTimer());
  EXPECT_FALSE(applications_.hasObservers());
  EXPECT_FALSE(windows_.hasObservers());
  EXPECT_THAT(media().updates.back(), IsEmpty());

  // Needed for the NotTrusted case, which would otherwise refuse this update too.
  trust_.trusted = true;
  controller_->update({"org.example.Viewer"}, presentation());
  EXPECT_TRUE(controller_->isObserving());
  EXPECT_NE(panelOver(11), nullptr);
}

// Each case fails one condition and meets the others. The ids of NeverBlocked are all dropped, so
// its set ends up as empty as that of EmptySet.
INSTANTIATE_TEST_SUITE_P(
    Updates, StoppingUpdateTest,
    ::testing::Values(StoppingUpdate{"EmptySet", {}, true, true},
                      StoppingUpdate{"NeverBlocked", {"org.gnome.Terminal", "com.vantlow.Quillmere"},
                                     true, true},
                      StoppingUpdate{"NoPresentation", {"org.example.Viewer"}, false, true},
                      StoppingUpdate{"NotTrusted", {"org.example.Viewer"}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppBlockingControllerTest, NeverBlockedIdsAreDroppedFromTheSet) {
  controller_->update({"org.example.Viewer", "org.gnome.Terminal"}, presentation());
  EXPECT_EQ(controller_->bundleIDs(), std::set<std::string>{"org.example.Viewer"});
}

// The application list is read again only when the set of ids changes. A different presentation
// with the same ids goes straight to the existing shields.
TEST_F(AppBlockingControllerTest, ANewPresentationOnlyRedrawsTheShields) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  const int reads = applications_.reads;
  controller_->update({"org.example.Viewer"}, presentation("needsDecision"));
  ASSERT_TRUE(panelOver(11)->content);
  EXPECT_EQ(panelOver(11)->content->reason, "needsDecision");
  EXPECT_EQ(applications_.reads, reads);

  // The same presentation again changes nothing; other ids rescan.
  panelOver(11)->content.reset();
  // The content was emptied just before, so any redraw would fill it again; finding it still empty
  // shows that an equal presentation is not passed on.
  controller_->update({"org.example.Viewer"}, presentation("needsDecision"));
  EXPECT_FALSE(panelOver(11)->content);
  EXPECT_EQ(applications_.reads, reads);
  controller_->update({"org.example.Viewer", "org.example.Other"}, presentation("needsDecision"));
  EXPECT_EQ(applications_.reads, reads + 1);
}

// All three entries have the blocked id, so each is rejected for its process alone: this program's
// own pid, pid 0, and one marked as terminated. The controller still observes, ready for a valid
// process, but runs no timer.
TEST_F(AppBlockingControllerTest, ThisProcessUnknownProcessesAndEndedOnesAreNeverTargets) {
  applications_.list = {application(kOwnPid, "org.example.Viewer"),
                        application(0, "org.example.Viewer"),
                        application(kViewer, "org.example.Viewer")};
  applications_.list[2].isTerminated = true;
  controller_->update({"org.example.Viewer"}, presentation());
  EXPECT_TRUE(controller_->isObserving());
  EXPECT_THAT(controller_->runningTargets(), IsEmpty());
  EXPECT_FALSE(controller_->hasTimer());
}

// Without a running target the controller relies on notices alone, and nothing is scheduled.
TEST_F(AppBlockingControllerTest, NoTimerRunsUntilABlockedApplicationStarts) {
  applications_.list = {application(kOther, "org.example.Other")};
  controller_->update({"org.example.Viewer"}, presentation());
  EXPECT_TRUE(controller_->isObserving());
  EXPECT_EQ(scheduler_.pendingCount(), 0u);

  windows_.addWindow(11, kViewer, kLarge);
  applications_.change({application(kOther, "org.example.Other"),
                        application(kViewer, "org.example.Viewer")});
  EXPECT_THAT(controller_->runningTargets(), IsEmpty());  // the rescan runs on its own turn
  scheduler_.runPending();
  EXPECT_EQ(controller_->runningTargets().size(), 1u);
  EXPECT_TRUE(controller_->hasTimer());
  EXPECT_NE(panelOver(11), nullptr);
}

// A process is recognised by its pid together with its launch date. The date goes from 1000 to
// 2000 seconds under the same pid, so the old filter is invalidated and a new one installed.
TEST_F(AppBlockingControllerTest, TheSameProcessKeepsItsFilterAcrossRescans) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  const InputFilter* filter = controller_->filters().at(kViewer).get();

  // Activity changes alone are not a new application.
  auto changed = applications_.list;
  changed[0].isActive = true;
  applications_.change(changed);
  scheduler_.runPending();
  EXPECT_EQ(controller_->filters().at(kViewer).get(), filter);

  // A new process under a reused pid is.
  log_->clear();
  changed[0].launchDate = Date::fromSecondsSince1970(2000);
  applications_.change(changed);
  scheduler_.runPending();
  ASSERT_GE(log_->size(), 2u);
  EXPECT_EQ((*log_)[0], "filter invalidate 501");
  EXPECT_EQ((*log_)[1], "filter install 501");
  EXPECT_TRUE(controller_->filters().contains(kViewer));
}

// The update is dropped before its ids are stored, so `bundleIDs` stays empty as well.
TEST_F(AppBlockingControllerTest, UpdatesAreIgnoredWhileFinishing) {
  windows_.addWindow(11, kViewer, kLarge);
  applications_.list = {application(kViewer, "org.example.Viewer")};
  controller_->setFinishing();
  controller_->update({"org.example.Viewer"}, presentation());
  EXPECT_THAT(controller_->bundleIDs(), IsEmpty());
  EXPECT_FALSE(controller_->isObserving());
  EXPECT_THAT(controller_->panels(), IsEmpty());
}

TEST_F(AppBlockingControllerTest, StopTearsDownInOrder) {
  // The fake window system writes to the shared log only once it is given it; without this its
  // step would be missing from the sequence.
  windows_.log = log_.get();
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  log_->clear();

  controller_->stop();
  // `ElementsAre` fixes both the order and the absence of other steps. The timer and the observers
  // go first, so no new pass can be set off while the filters and shields are being taken down.
  EXPECT_THAT(*log_, ElementsAre("timer cancelled", "window system unobserved",
                                 "running applications unobserved", "filter invalidate 501",
                                 "media 0", "shield 11 out"));
  // Stopping ends the activity but keeps the last ids and presentation.
  EXPECT_EQ(controller_->bundleIDs(), std::set<std::string>{"org.example.Viewer"});
  EXPECT_TRUE(controller_->presentation());

  // Notices after the stop rescan nothing.
  applications_.change(applications_.list);
  windows_.send(WindowSystemEvent::activeWindowChanged);
  scheduler_.runPending();
  EXPECT_THAT(controller_->runningTargets(), IsEmpty());
  EXPECT_THAT(controller_->panels(), IsEmpty());
}

// Nothing announces the loss of trust here; the timer's pass finds it by asking again, and stops
// the controller together with that timer.
TEST_F(AppBlockingControllerTest, ALostTrustStopsAtTheNextPass) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  trust_.trusted = false;
  scheduler_.advance(AppBlockingController::kLayoutInterval);
  EXPECT_FALSE(controller_->isObserving());
  EXPECT_THAT(controller_->panels(), IsEmpty());
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(AppBlockingControllerTest, NoScreenOrNoListedWindowRemovesEveryShield) {
  windows_.addWindow(11, kViewer, kLarge);
  blockViewer();
  windows_.screen.reset();
  controller_->refresh();
  EXPECT_THAT(controller_->panels(), IsEmpty());

  // The shield returns on the next pass, which shows that a missing screen removes the shields
  // without stopping the controller.
  windows_.screen = DisplayRect{0, 0, 800, 600};
  controller_->refresh();
  ASSERT_NE(panelOver(11), nullptr);
  windows_.onscreen.clear();
  controller_->refresh();
  EXPECT_THAT(controller_->panels(), IsEmpty());
}

// An activation event makes a pass at once, with no need to advance the scheduler. During a
// suspension the same event changes nothing, and the timer's later pass catches up with the new
// active window.
TEST_F(AppBlockingControllerTest, ActivationRefreshesAtOnceAndAWorkspaceSwitchSuspends) {
  windows_.addWindow(11, kViewer, kLarge);
  windows_.addWindow(77, kOther, {700, 100, 400, 300});
  windows_.active = 77;
  blockViewer();
  EXPECT_EQ(panelOver(11)->level(), ShieldPanel::kNormalLevel);

  windows_.active = 11;
  windows_.send(WindowSystemEvent::activeWindowChanged);
  EXPECT_EQ(panelOver(11)->level(), ShieldPanel::kFloatingLevel);

  windows_.send(WindowSystemEvent::currentDesktopChanged);
  windows_.active = 77;
  windows_.send(WindowSystemEvent::activeWindowChanged);
  EXPECT_EQ(panelOver(11)->level(), ShieldPanel::kFloatingLevel);
  scheduler_.advance(AppBlockingController::kLayoutInterval);
  EXPECT_EQ(panelOver(11)->level(), ShieldPanel::kNormalLevel);
}

TEST_F(AppBlockingControllerTest, DidBlockHearsOfEveryVisibleShieldAndMayRemoveItself) {
  windows_.addWindow(11, kViewer, kLarge);
  std::vector<Date> moments;
  controller_->setDidBlock([&](Date moment) {
    moments.push_back(moment);
    // Replaces the callback while it is running, so it must stay the last statement: the captures
    // may not outlive it.
    controller_->setDidBlock({});
  });
  blockViewer();
  EXPECT_THAT(moments, ElementsAre(clock_.now()));
  controller_->refresh();
  EXPECT_EQ(moments.size(), 1u);
}

TEST_F(AppBlockingControllerTest, WakingUpRescans) {
  applications_.list = {application(kOther, "org.example.Other")};
  controller_->update({"org.example.Viewer"}, presentation());
  // Added to the list without a notice, so only the wake can lead to its discovery. That rescan
  // happens within the call, unlike the one scheduled by a change notice.
  applications_.list.push_back(application(kViewer, "org.example.Viewer"));
  controller_->systemDidWake();
  EXPECT_EQ(controller_->runningTargets().size(), 1u);
}

// The wake arrives as logind announces it on the bus: an application that started while the
// computer slept, unannounced by the window list, is found and shielded; the sleep itself and a
// stopped controller change nothing.
TEST_F(AppBlockingControllerTest, LogindsWakeReachesTheControllerWhileItObserves) {
  FakeLogind logind;
  if (logind.unavailable()) GTEST_SKIP() << *logind.unavailable();
  qtApplication();
  LogindPowerEvents events(logind.bus());
  power_ = &events;
  // The controller is made anew after `power_` is set, so that it listens to these events.
  controller_ = makeController();
  windows_.addWindow(11, kViewer, {100, 100, 400, 300});
  applications_.list = {application(kOther, "org.example.Other")};
  controller_->update({"org.example.Viewer"}, presentation());
  ASSERT_TRUE(controller_->runningTargets().empty());

  // Registered after the controller's handler, so it runs after it.
  int wakes = 0;
  ObservationToken heard = events.onDidWake([&] { ++wakes; });
  applications_.list.push_back(application(kViewer, "org.example.Viewer"));
  const int reads = applications_.reads;
  // True announces that the computer is about to sleep, false that it has woken. Both are sent
  // before the event loop runs, so the single read counted below covers the two together.
  ASSERT_TRUE(logind.announcePrepareForSleep(true));
  ASSERT_TRUE(logind.announcePrepareForSleep(false));
  ASSERT_TRUE(runEventLoopUntil([&] { return wakes == 1; }));
  EXPECT_EQ(applications_.reads, reads + 1) << "only the wake reads the list";
  EXPECT_EQ(controller_->runningTargets().size(), 1u);
  EXPECT_NE(panelOver(11), nullptr);

  controller_->update({}, presentation());
  // A launch date of 2000 makes this a new process, which a rescan would have to notice.
  applications_.list = {application(kViewer, "org.example.Viewer", 2000)};
  const int stoppedReads = applications_.reads;
  ASSERT_TRUE(logind.announcePrepareForSleep(false));
  // The test's own handler still hears the second wake, so the unchanged read count means that the
  // stopped controller ignored it, not that the signal failed to arrive.
  ASSERT_TRUE(runEventLoopUntil([&] { return wakes == 2; }));
  EXPECT_EQ(applications_.reads, stoppedReads);
  EXPECT_TRUE(controller_->runningTargets().empty());
}

}  // namespace
}  // namespace qm::test
