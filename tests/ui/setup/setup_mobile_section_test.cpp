// The setup's mobile step and the mobile blocking control over a real companion host on the
// fakes.

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_workspace.h"
#include "ui/blocking/blocking_checkbox.h"
#include "ui/blocking/blocking_pause_control.h"
#include "ui/blocking/pause_duration_picker.h"
#include "ui/companion/companion_device_status.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_view_test.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/settings/settings_blocking_columns.h"
#include "ui/setup/setup_mobile_section.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using Status = CompanionHost::ConnectionStatus;
using test::kPad;
using test::kPhone;
using test::showOffscreen;
using test::showsText;

// The query has two parameters so that the address holds characters a mail link must escape: "?",
// "=" and above all "&", which unescaped would end the mail body after "a=1".
const QString kStoreAddress = QStringLiteral("https://apps.example.com/app/quillmere?a=1&b=2");

class SetupMobileSectionTest : public test::CompanionViewTest {
 protected:
  void TearDown() override {
    // The section was built on references to the host, the clock and the scheduler, so it is
    // destroyed first, before the base fixture's own tear-down runs.
    section.reset();
    CompanionViewTest::TearDown();
  }

  // Builds a section on the current host, so a test sets up the host first. A second call replaces
  // the section, and references returned earlier then dangle.
  SetupMobileSection& show(SetupMobileOptions options = {.appStoreAddress = kStoreAddress}) {
    // Filled in only when the caller named none, so that links opened by the section are recorded
    // in the fake and can be checked.
    if (!options.workspace) options.workspace = &workspace;
    section = std::make_unique<SetupMobileSection>(*host, clock(), scheduler, std::move(options));
    showOffscreen(*section, QSize(560, 420));
    return *section;
  }

  test::FakeWorkspace workspace;
  std::unique_ptr<SetupMobileSection> section;
};

TEST_F(SetupMobileSectionTest, WithoutDevicesThePairRowAndNoDevicesPairedOnly) {
  host = makeHost(false);
  SetupMobileSection& view = show();
  EXPECT_TRUE(showsText(view, QStringLiteral("Install Quillmere")));
  EXPECT_TRUE(showsText(view, QStringLiteral("Pair with this computer")));
  EXPECT_TRUE(view.pairButton()->isVisibleTo(&view));
  EXPECT_EQ(view.pairButton()->symbol(), "plus");
  // isVisibleTo asks whether the widget would show if the section did, so these checks depend on
  // the section's own hiding and not on the state of the window.
  EXPECT_TRUE(view.status()->emptyLabel()->isVisibleTo(&view));
  EXPECT_TRUE(showsText(view, QStringLiteral("No devices paired")));
  EXPECT_FALSE(view.status()->statusLabel()->isVisibleTo(&view));
  EXPECT_FALSE(view.status()->enableButton()->isVisibleTo(&view));
  // Without a device there is no line whose text ages, so no timer runs. With devices it does, as
  // the device line test below asserts.
  EXPECT_FALSE(view.status()->isTicking());
}

TEST_F(SetupMobileSectionTest, ArmedBySetupTheLineSaysSoAndOffersNoButton) {
  // One included device and no stored choice: finishing setup will switch mobile blocking on.
  storePairs({test::pairOf(kPhone, "Phone", CompanionProtocol::DeviceKind::phone, 'p')});
  // The pair has to be in the store before the host is made: the very next check already expects
  // the new host to count the phone.
  host = makeHost(false);
  ASSERT_TRUE(host->shouldEnableAutomaticOnSetup());
  SetupMobileSection& view = show();
  EXPECT_TRUE(showsText(view, QStringLiteral("Mobile blocking will start after setup.")));
  EXPECT_FALSE(view.status()->enableButton()->isVisibleTo(&view));
}

TEST_F(SetupMobileSectionTest, EnableMobileBlockingArmsItBeforeSetupAndGoesAway) {
  // Here the user's choice is stored as off, so finishing setup would not switch blocking on by
  // itself. That is why the button is offered, unlike in the test above.
  startHost({.setupComplete = false, .automatic = false});
  ASSERT_FALSE(host->shouldEnableAutomaticOnSetup());
  SetupMobileSection& view = show();
  EXPECT_TRUE(showsText(view, QStringLiteral("Mobile blocking is off.")));
  ASSERT_TRUE(view.status()->enableButton()->isVisibleTo(&view));
  // No events are processed after the click, so the text and the button have to follow the host's
  // change within the click itself.
  view.status()->enableButton()->click();
  EXPECT_TRUE(host->automatic());
  EXPECT_TRUE(showsText(view, QStringLiteral("Mobile blocking will start after setup.")));
  EXPECT_FALSE(view.status()->enableButton()->isVisibleTo(&view));
}

TEST_F(SetupMobileSectionTest, DeviceLinesShowEachDeviceAndFollowTime) {
  // Two devices are paired but only the phone gets a link, so one list shows both states at once.
  start({.withPad = true});
  link(kPhone);
  SetupMobileSection& view = show();
  EXPECT_TRUE(showsText(view, QStringLiteral("Mobile blocking is enabled.")));
  auto statuses = view.status()->deviceStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  const auto& devices = host->devices();
  // Line i belongs to device i: the status lines keep the order of the host's devices. The size
  // check above keeps the index within the lines.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_TRUE(showsText(view, QString::fromStdString(devices[i].name)));
    EXPECT_EQ(statuses[i]->status(), devices[i].id == kPhone ? Status::connected
                                                              : Status::disconnected);
  }
  ASSERT_TRUE(view.status()->isTicking());

  // Only time passes: the phone's last answer grows old, and its line says so within a second.
  const auto before = host->devices();
  double lastResponse = 0;
  for (const auto& device : before) {
    // Only the phone is linked, so only its optional last answer is read; the other device may
    // have none.
    if (device.id == kPhone) lastResponse = *device.lastResponse;
  }
  // Moves to half a second past the moment the answer stops being fresh. With an answer at 100 s,
  // a limit of F seconds and the clock at 103 s, the advance is 100 + F + 0.5 - 103 = F - 2.5
  // seconds.
  scheduler.advance(lastResponse + CompanionHost::Device::kResponseFreshSeconds + 0.5 -
                    clock().continuousSeconds());
  // The host's data equals the copy taken before the wait, so the new text below can only come
  // from the line's own ticking and not from a change in the host.
  ASSERT_EQ(host->devices(), before);
  EXPECT_TRUE(showsText(view, QStringLiteral("Disconnected, connecting")));
}

TEST_F(SetupMobileSectionTest, PairDeviceShowsThePairingInlineAndItsCloseEndsIt) {
  startHost();
  SetupMobileSection& view = show();
  // The click both creates the invite on the host and swaps the widgets: the pairing view takes
  // the place of the pair row and the status lines.
  view.pairButton()->click();
  ASSERT_TRUE(view.isPairing());
  EXPECT_TRUE(host->invite().has_value());
  ASSERT_NE(view.pairingView(), nullptr);
  EXPECT_TRUE(view.pairingView()->isVisibleTo(&view));
  EXPECT_FALSE(view.pairRow()->isVisibleTo(&view));
  EXPECT_FALSE(view.status()->isVisibleTo(&view));

  EXPECT_EQ(view.pairingView()->mode(), CompanionPairingView::Mode::inlined);
  // Closing the inline view has to undo both halves, ending the invite on the host and bringing
  // the row and the status lines back.
  view.pairingView()->close();  // "Cancel Pairing"
  EXPECT_FALSE(view.isPairing());
  EXPECT_EQ(host->invite(), std::nullopt);
  EXPECT_TRUE(view.pairRow()->isVisibleTo(&view));
  EXPECT_TRUE(view.status()->isVisibleTo(&view));
}

TEST_F(SetupMobileSectionTest, LeavingTheStepWhilePairingCancelsPairingOnce) {
  startHost();
  SetupMobileSection& view = show();
  view.startPairing();
  ASSERT_TRUE(host->invite().has_value());
  // Hiding is what the section sees when the step is left. It still exists afterwards, so its
  // pairing state must be back to none as well.
  view.hide();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.isPairing());
  EXPECT_EQ(host->invite(), std::nullopt);

  // Pairing started elsewhere afterwards is not cancelled again when the step goes away.
  host->startPairing();
  // The section ended its own pairing when it was hidden, so the invite running now belongs to
  // someone else. Its destructor must tell the two apart, since in the next test the same
  // destructor does have to cancel.
  section.reset();
  EXPECT_TRUE(host->invite().has_value());

  // Returning shows the row again.
  SetupMobileSection& again = show();
  EXPECT_TRUE(again.pairRow()->isVisibleTo(&again));
  EXPECT_FALSE(again.isPairing());
}

TEST_F(SetupMobileSectionTest, ClosingTheSetupWhilePairingInlineCancelsPairing) {
  startHost();
  SetupMobileSection& view = show();
  view.startPairing();
  ASSERT_TRUE(host->invite().has_value());
  // Destroyed without being hidden by the test first, so destruction alone must end the pairing.
  // `view` dangles from here on, and only the host is asked.
  section.reset();
  EXPECT_EQ(host->invite(), std::nullopt);
}

TEST_F(SetupMobileSectionTest, CopyingTheLinkSaysLinkCopied) {
  startHost();
  SetupMobileSection& view = show();
  ASSERT_NE(view.copyButton(), nullptr);
  EXPECT_EQ(view.copyButton()->text(), "Copy App Store Link");
  EXPECT_EQ(view.copyButton()->symbol(), "doc.on.doc");
  // Puts a known other text on the clipboard, so that the address found there below must come from
  // the click.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  view.copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kStoreAddress);
  EXPECT_TRUE(view.didCopyLink());
  EXPECT_EQ(view.copyButton()->text(), "Link Copied");
  EXPECT_EQ(view.copyButton()->symbol(), "checkmark");
  // A second click copies again and does not switch the label back.
  view.copyButton()->click();
  EXPECT_EQ(view.copyButton()->text(), "Link Copied");
}

TEST_F(SetupMobileSectionTest, TheShareMenuCopiesOpensAndMailsTheLink) {
  startHost();
  workspace.add(ApplicationEntry{"browser", {}, "Browser", {}, "browser %u"});
  workspace.add(ApplicationEntry{"mail", {}, "Mail", {}, "mail %u"});
  // The handler of a link's scheme decides which application receives it: "https" goes to the
  // browser entry and "mailto" to the mail entry.
  workspace.setHandler("https", "browser");
  workspace.setHandler("mailto", "mail");
  SetupMobileSection& view = show();
  EXPECT_EQ(view.shareButton()->text(), "Share App Store Link");
  EXPECT_EQ(view.shareButton()->symbol(), "square.and.arrow.up");
  // The caller owns the menu that makeShareMenu returns, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(view.makeShareMenu());
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0]->text(), "Copy Link");
  EXPECT_EQ(actions[1]->text(), "Open in Browser");
  EXPECT_EQ(actions[2]->text(), "Send by Email");

  QGuiApplication::clipboard()->clear();
  actions[0]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kStoreAddress);
  actions[1]->trigger();
  actions[2]->trigger();
  // Three actions ran but only two links were opened, as "Copy Link" touches nothing but the
  // clipboard.
  ASSERT_EQ(workspace.openedURLs().size(), 2u);
  EXPECT_EQ(workspace.openedURLs()[0].url, kStoreAddress.toStdString());
  EXPECT_EQ(workspace.openedURLs()[0].application, "browser");
  // The whole address is percent-encoded as one value: "?a=1&b=2" becomes "%3Fa%3D1%26b%3D2". With
  // a bare "&" the mail program would read "b=2" as a separate field.
  EXPECT_EQ(workspace.openedURLs()[1].url,
            "mailto:?body=https%3A%2F%2Fapps.example.com%2Fapp%2Fquillmere%3Fa%3D1%26b%3D2");
  EXPECT_EQ(workspace.openedURLs()[1].application, "mail");
  // Sharing does not count as the copy button's copy.
  EXPECT_FALSE(view.didCopyLink());
}

TEST_F(SetupMobileSectionTest, WithoutAStoreAddressThereIsNothingToCopyOrShare) {
  startHost();
  // Default options carry no address. Both buttons and the menu are then null and not merely
  // hidden, so callers have to check before using them.
  SetupMobileSection& view = show(SetupMobileOptions{});
  EXPECT_EQ(view.copyButton(), nullptr);
  EXPECT_EQ(view.shareButton(), nullptr);
  EXPECT_EQ(view.makeShareMenu(), nullptr);
  EXPECT_TRUE(showsText(view, QStringLiteral("Install the iPhone or iPad app and choose the apps "
                                             "you want to block.")));
}

// --- The mobile blocking control ---------------------------------------------------------------

class MobileBlockingControlTest : public test::CompanionViewTest {
 protected:
  void TearDown() override {
    // The control holds the host, the clock and the scheduler by reference, so it goes before the
    // base fixture is torn down.
    control.reset();
    CompanionViewTest::TearDown();
  }
  MobileBlockingControl& show() {
    control = std::make_unique<MobileBlockingControl>(*host, clock(), scheduler);
    showOffscreen(*control, QSize(600, 120));
    return *control;
  }
  std::unique_ptr<MobileBlockingControl> control;
};

TEST_F(MobileBlockingControlTest, OffItSwitchesOnAndThenOffersAPause) {
  startHost({.automatic = false});
  MobileBlockingControl& view = show();
  // The pointer is kept across switching on, pausing and the redraws in between, so the control
  // must update this object and not replace it.
  BlockingPauseControl* pause = view.pauseControl();
  EXPECT_EQ(pause->checkbox()->title(), "Block on iPhone & iPad");
  EXPECT_FALSE(pause->checkbox()->isOn());
  EXPECT_EQ(pause->checkbox()->hint(), "Enable blocking");
  EXPECT_EQ(view.statusLabel()->text(), "Mobile blocking is off.");
  EXPECT_NE(view.columns()->placeholder(), nullptr);  // one of two columns

  // The same checkbox does two things. While blocking is off a click switches it on; while it is
  // on, the next click opens the duration picker and leaves blocking on.
  pause->checkbox()->click();
  EXPECT_TRUE(host->automatic());
  // The host's state is checked right after the click, the widgets only once pending events have
  // run.
  QCoreApplication::processEvents();
  EXPECT_TRUE(pause->checkbox()->isOn());
  EXPECT_EQ(pause->checkbox()->hint(), "Choose a pause duration");
  EXPECT_EQ(view.statusLabel()->text(), "Available while your agents work.");

  pause->checkbox()->click();
  ASSERT_NE(pause->picker(), nullptr);
  // Read before the click, because the pause ends at an exact moment: now plus 5 x 60 = 300
  // seconds. No time is advanced before the title is read, so it still shows the full "5:00".
  const Date now = clock().now();
  pause->picker()->durationButtons()[0]->click();  // 5 minutes
  EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::until(now.addingSeconds(300)));
  QCoreApplication::processEvents();
  EXPECT_EQ(view.statusLabel()->text(), "Mobile blocking is paused.");
  ASSERT_NE(pause->pausedButton(), nullptr);
  EXPECT_EQ(pause->pausedButton()->checkbox()->title(), "Devices paused · 5:00");
  EXPECT_EQ(pause->pausedButton()->checkbox()->hint(), "Resume mobile blocking now");
}

TEST_F(MobileBlockingControlTest, APauseUntilRestartHasNoCountdownAndAClickResumes) {
  startHost();
  MobileBlockingControl& view = show();
  view.pauseControl()->checkbox()->click();
  ASSERT_NE(view.pauseControl()->picker(), nullptr);
  view.pauseControl()->picker()->untilRestartButton()->click();
  EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::untilRestart());
  QCoreApplication::processEvents();
  auto* paused = view.pauseControl()->pausedButton();
  ASSERT_NE(paused, nullptr);
  EXPECT_EQ(paused->checkbox()->title(), "Devices paused");
  // During a pause a click resumes at once, without a picker. `automatic` is still on afterwards,
  // since a pause is kept apart from that choice.
  paused->checkbox()->click();
  EXPECT_EQ(host->blockingPause(), std::nullopt);
  EXPECT_TRUE(host->automatic());
}

TEST_F(MobileBlockingControlTest, CancelInThePickerChangesNothing) {
  startHost();
  MobileBlockingControl& view = show();
  view.pauseControl()->checkbox()->click();
  ASSERT_NE(view.pauseControl()->picker(), nullptr);
  // Opening the picker must not change anything by itself, so cancelling leaves neither a pause
  // nor blocking switched off.
  view.pauseControl()->picker()->cancelButton()->click();
  EXPECT_EQ(host->blockingPause(), std::nullopt);
  EXPECT_TRUE(host->automatic());
}

TEST_F(MobileBlockingControlTest, BeforeSetupSwitchingOnOnlyArmsIt) {
  startHost({.setupComplete = false});
  MobileBlockingControl& view = show();
  // The checkbox shows the user's choice, which is already on, while the status line tells that
  // blocking waits for the end of setup.
  EXPECT_TRUE(view.pauseControl()->checkbox()->isOn());
  EXPECT_EQ(view.statusLabel()->text(), "Mobile blocking will start after setup.");
}

}  // namespace
}  // namespace qm
