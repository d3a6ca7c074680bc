// The device views' decisions as plain functions: both status lines of mobile blocking, the
// connection label, whether a test can start, the row's context menu and the rename rule.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "companion_view_test.h"
#include "ui/companion/companion_device_row.h"
#include "ui/companion/companion_device_status.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/setup/setup_mobile_section.h"

namespace qm {
namespace {

using Status = CompanionHost::ConnectionStatus;

// One host state with the two lines it produces, setupLine from MobileSetupStatus and caption from
// MobileBlockingControl. They are listed side by side because they share most texts and part in
// just two cases: when setup is going to switch blocking on, and when blocking is fully enabled.
struct StatusCase {
  MobileBlockingState state;  // paused, automatic, setup complete, would switch on at setup
  const char* setupLine;
  const char* caption;
};

TEST(MobileBlockingStatusTest, TheSetupLineAndTheCaptionByHostState) {
  // The rows follow the order of the decision: a pause, then a start that waits for setup, then
  // enabled, then off. Keep that order in mind when adding a state, since an earlier condition
  // hides the later ones.
  const StatusCase cases[] = {
      // A pause decides first, whatever else holds.
      {{true, false, false, false}, "Mobile blocking is paused.", "Mobile blocking is paused."},
      {{true, true, true, false}, "Mobile blocking is paused.", "Mobile blocking is paused."},
      {{true, false, false, true}, "Mobile blocking is paused.", "Mobile blocking is paused."},
      // Finishing setup would switch it on: only the setup's line knows.
      {{false, false, false, true}, "Mobile blocking will start after setup.",
       "Mobile blocking is off."},
      // Switched on before setup ends.
      {{false, true, false, false}, "Mobile blocking will start after setup.",
       "Mobile blocking will start after setup."},
      {{false, true, false, true}, "Mobile blocking will start after setup.",
       "Mobile blocking will start after setup."},
      {{false, true, true, false}, "Mobile blocking is enabled.",
       "Available while your agents work."},
      {{false, false, true, false}, "Mobile blocking is off.", "Mobile blocking is off."},
      {{false, false, false, false}, "Mobile blocking is off.", "Mobile blocking is off."},
  };
  for (const StatusCase& c : cases) {
    const auto& s = c.state;
    // Names the row for both expectations below, as the flags alone are hard to tell apart in a
    // failure message.
    SCOPED_TRACE(::testing::Message() << "paused " << s.isPaused << ", automatic " << s.automatic
                                      << ", setup " << s.isSetupComplete << ", on at setup "
                                      << s.shouldEnableAutomaticOnSetup);
    EXPECT_EQ(MobileSetupStatus::statusText(s), QString::fromUtf8(c.setupLine));
    EXPECT_EQ(MobileBlockingControl::statusText(s), QString::fromUtf8(c.caption));
  }
}

// The button appears only when automatic blocking is off and finishing setup would not switch it
// on either; in the other three combinations pressing it would change nothing.
TEST(MobileBlockingStatusTest, EnableMobileBlockingIsOfferedOnlyWhileItWouldStayOff) {
  struct Case {
    bool automatic;
    bool shouldEnableAutomaticOnSetup;
    bool shown;
  };
  const Case cases[] = {
      {false, false, true}, {false, true, false}, {true, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    // A pause must not affect the offer, so every row is checked with and without one, eight
    // checks in all. Setup counts as complete throughout.
    for (bool paused : {false, true}) {
      EXPECT_EQ(MobileSetupStatus::showsEnableButton(
                    {paused, c.automatic, true, c.shouldEnableAutomaticOnSetup}),
                c.shown)
          << c.automatic << c.shouldEnableAutomaticOnSetup << paused;
    }
  }
}

TEST(MobileBlockingStatusTest, TheControlsTexts) {
  const auto texts = MobileBlockingControl::texts();
  EXPECT_EQ(texts.title, "Block on iPhone & iPad");
  EXPECT_EQ(texts.pauseTitle, "Pause Mobile Blocking");
  EXPECT_EQ(texts.pausedTitle, "Devices paused");
  EXPECT_EQ(texts.resumeTitle, "Resume mobile blocking now");
}

TEST(CompanionDeviceStatusTest, TextSymbolAndActivityByConnectionState) {
  using Content = CompanionDeviceStatus::Content;
  // The flag at the end of the content marks activity. It is set for the two states in transition,
  // each of which keeps the symbol of the state it comes from: reconnecting keeps "link", and
  // connecting keeps "link.badge.plus".
  struct Case {
    Status status;
    Content content;
  };
  const Case cases[] = {
      {Status::connected, {QStringLiteral("Connected"), QStringLiteral("link"), false}},
      {Status::reconnecting,
       {QStringLiteral("Connected, reconnecting"), QStringLiteral("link"), true}},
      {Status::disconnected,
       {QStringLiteral("Disconnected"), QStringLiteral("link.badge.plus"), false}},
      {Status::connecting,
       {QStringLiteral("Disconnected, connecting"), QStringLiteral("link.badge.plus"), true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompanionDeviceStatus::content(c.status), c.content) << static_cast<int>(c.status);
  }
}

// Only a fully disconnected device is refused for its link. One that is still connecting can be
// tested, although its status text begins with "Disconnected".
TEST(CompanionDeviceRowTest, ATestCanStartOnlyAfterSetupForATestableLinkedDevice) {
  struct Case {
    bool isSetupComplete;
    bool canTest;
    Status status;
    bool canTestNow;
  };
  // The first three refused rows break one condition each, and the last breaks all of them.
  const Case cases[] = {
      {true, true, Status::connected, true},
      {true, true, Status::reconnecting, true},
      {true, true, Status::connecting, true},
      {true, true, Status::disconnected, false},
      {false, true, Status::connected, false},
      {true, false, Status::connected, false},
      {false, false, Status::disconnected, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompanionDeviceRow::canTestNow(c.isSetupComplete, c.canTest, c.status),
              c.canTestNow)
        << c.isSetupComplete << c.canTest << static_cast<int>(c.status);
  }
}

TEST(CompanionDeviceRowTest, ContextMenuTitlesOrderAndEnabledStates) {
  using Entry = CompanionDeviceRow::MenuEntry;
  using Action = Entry::Action;
  // An entry holds its title, its action, whether it is enabled, and a last flag that is set for
  // removal alone.
  struct Case {
    bool blockingEnabled;
    bool canTestNow;
    std::vector<Entry> entries;
  };
  // The first title names what a click will do, not the present state: "Disable Blocking" while
  // blocking is on. When no test can start, its entry stays in place but is disabled, so the order
  // of the menu never changes.
  const Case cases[] = {
      {true, true,
       {{QStringLiteral("Disable Blocking"), Action::toggleBlocking, true, false},
        {QStringLiteral("Rename…"), Action::rename, true, false},
        {QStringLiteral("Test Blocking"), Action::testBlocking, true, false},
        {QStringLiteral("Remove Device"), Action::remove, true, true}}},
      {false, false,
       {{QStringLiteral("Enable Blocking"), Action::toggleBlocking, true, false},
        {QStringLiteral("Rename…"), Action::rename, true, false},
        {QStringLiteral("Test Blocking"), Action::testBlocking, false, false},
        {QStringLiteral("Remove Device"), Action::remove, true, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompanionDeviceRow::contextMenuEntries(c.blockingEnabled, c.canTestNow), c.entries)
        << c.blockingEnabled << c.canTestNow;
  }
}

// A device whose kind is not known gets the symbol that shows both an iPad and an iPhone.
TEST(CompanionDeviceRowTest, SymbolByDeviceKind) {
  EXPECT_EQ(CompanionDeviceRow::symbol(CompanionProtocol::DeviceKind::phone), "iphone");
  EXPECT_EQ(CompanionDeviceRow::symbol(CompanionProtocol::DeviceKind::pad), "ipad.landscape");
  EXPECT_EQ(CompanionDeviceRow::symbol(std::nullopt), "ipad.landscape.and.iphone");
}

TEST(RenameCompanionDeviceSheetTest, RenameIsEnabledWhileTheNameHoldsMoreThanBlanks) {
  struct Case {
    const char* name;
    bool enabled;
  };
  // Blanks around a name do no harm, but a name of blanks alone is refused. That includes the
  // no-break space U+00A0 and the em space U+2003, which a check for ASCII blanks would let
  // through; the middle dot is a visible character and is enough.
  const Case cases[] = {
      {"Phone", true},   {" Phone ", true}, {"", false},       {"   ", false},
      {"\n\t ", false},  {"\u00a0", false},  {"\u2003", false}, {"·", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenameCompanionDeviceSheet::canRename(QString::fromUtf8(c.name)), c.enabled)
        << c.name;
  }
}

// --- Read off a real host ----------------------------------------------------------------------

using MobileBlockingStateTest = test::CompanionViewTest;

// The views follow the pause the host still holds and do not compare its end with the clock
// themselves. Otherwise they could say that blocking is on while the host still treats it as
// paused.
TEST_F(MobileBlockingStateTest, APauseWhoseEndHasPassedCountsUntilTheHostClearsIt) {
  startHost();
  host->setBlockingPause(ActiveBlockingPause::until(clock().now().addingSeconds(5)));
  // The wall clock moves on; the host's own schedule has not run yet.
  clock().setNow(clock().now().addingSeconds(6));
  // The premise of the test: if the host had already dropped the pause, the checks below would say
  // nothing about an expired one.
  ASSERT_TRUE(host->blockingPause().has_value());
  const MobileBlockingState state = MobileBlockingState::of(*host);
  EXPECT_TRUE(state.isPaused);
  EXPECT_EQ(MobileSetupStatus::statusText(state), "Mobile blocking is paused.");
  EXPECT_EQ(MobileBlockingControl::statusText(state), "Mobile blocking is paused.");
}

TEST_F(MobileBlockingStateTest, ActionsSwitchOnEndAPauseAndPauseByTheOption) {
  // Starts with automatic blocking off and then adds a pause, so that enabling has two things to
  // change: it must switch blocking on and also end the pause, or blocking would stay held back.
  startHost({.automatic = false});
  host->setBlockingPause(ActiveBlockingPause::untilRestart());
  enableMobileBlocking(*host);
  EXPECT_TRUE(host->automatic());
  EXPECT_EQ(host->blockingPause(), std::nullopt);

  const Date now = clock().now();
  pauseMobileBlocking(*host, BlockingPauseOption::duration(BlockingPause::twenty), now);
  // Twenty minutes are 1200 seconds, counted from the time passed in.
  EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::until(now.addingSeconds(1200)));
  // A new pause replaces the one in force; the twenty minutes do not remain beside it.
  pauseMobileBlocking(*host, BlockingPauseOption::untilRestart(), now);
  EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::untilRestart());
  // Pausing leaves the automatic setting on, so blocking can resume when the pause ends without
  // being enabled again.
  EXPECT_TRUE(host->automatic());
}

}  // namespace
}  // namespace qm
