// The blocking test sheet: what it shows for every phase of the test, and its buttons calling the
// host's test operations over a real host on the fakes.

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/companion_policy_fixture.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/view_building.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using test::findButton;
using Phase = CompanionHost::TestPhase;
using Status = CompanionProtocol::Status;
using Sheet = CompanionTestSheet;
using Action = CompanionTestSheet::Action;

const Uuid kDevice = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();

// Written out and not taken from the sheet, so that a change of wording there makes a row fail.
const QString kAppsHint = QStringLiteral(
    "To check which apps you selected, open Quillmere on the device, tap the settings gear, and "
    "look under Blocked Apps.");
// The failed rows show when this hint takes the place of the other: after an interrupted
// connection, or when the device has no status. With a status and an unbroken connection the apps
// hint is shown, even if that status does not allow a test.
const QString kReconnectHint = QStringLiteral(
    "Reopen Quillmere on your iPhone or iPad and wait for it to reconnect. You can switch apps, go "
    "to the Home Screen, or lock your device. Leave Quillmere in the App Switcher so it can "
    "receive Bluetooth updates in the background. Swiping its card up stops those updates.");

// The rows fill these fields by position. A row that needs a late one, such as the status, has to
// spell out everything before it, and a field added in the middle would shift the values of
// existing rows.
struct ContentCase {
  const char* name;
  Phase phase;
  // The plain text of each line, in order. The whole list is compared, so a surplus line fails as
  // much as a missing one.
  std::vector<QString> body;
  std::optional<Sheet::Button> secondary = std::nullopt;
  std::optional<Sheet::Button> primary = std::nullopt;
  // False only for the passed phase, where Done is the one way out.
  bool showsClose = true;
  // Changes to the test and the device before the content is derived.
  bool sawShield = false;
  bool connectionInterrupted = false;
  std::optional<std::string> error = std::nullopt;
  // An absent reason gives the same first line as noAgentWorking; one row covers each.
  std::optional<CompanionBlockingReason> reason = std::nullopt;
  // The status decides whether Start Blocking and Try Again are enabled. They are with the
  // default, allowed; the rows with needsApps, accessRequired or no status expect the button shown
  // but disabled.
  std::optional<Status> status = Status::allowed;
};

// Some titles contain a typographic apostrophe, so the bytes are read as UTF-8.
Sheet::Button button(const char* title, Action action, bool enabled = true) {
  return Sheet::Button{QString::fromUtf8(title), action, enabled};
}

class TestSheetContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(TestSheetContentTest, EachPhaseShowsItsLinesAndButtons) {
  const ContentCase& c = GetParam();
  // The content is derived from these two plain values, so each phase can be set directly without
  // leading a host through the ones before it.
  CompanionHost::Test test;
  test.device = kDevice;
  test.phase = c.phase;
  test.sawShield = c.sawShield;
  test.connectionInterrupted = c.connectionInterrupted;
  test.error = c.error;
  test.automaticReason = c.reason;
  CompanionHost::Device device;
  device.id = kDevice;
  device.name = "Ana’s Phone";
  device.status = c.status;

  const Sheet::Content content = Sheet::content(test, &device);
  std::vector<QString> body;
  // Plain text drops the bold runs, which lets the rows be written as simple strings. The bold is
  // checked separately below.
  for (const Sheet::Line& line : content.body) body.push_back(line.plainText());
  EXPECT_EQ(body, c.body) << c.name;
  EXPECT_EQ(content.secondary, c.secondary) << c.name;
  EXPECT_EQ(content.primary, c.primary) << c.name;
  EXPECT_EQ(content.showsClose, c.showsClose) << c.name;
  // The device's name is the bold run wherever it is named.
  for (const Sheet::Line& line : content.body) {
    // Lines that do not name the device need no bold run and are skipped.
    if (!line.plainText().contains(QStringLiteral("Ana’s Phone"))) continue;
    // A span is matched by its text and its bold flag together, so a bold run that took in a
    // neighbouring word would not count as the name.
    const auto named = std::find(line.spans.begin(), line.spans.end(),
                                 Sheet::Span{QStringLiteral("Ana’s Phone"), true});
    EXPECT_NE(named, line.spans.end()) << c.name;
  }
}

// These two answers serve both routes: the confirmation of automatic blocking, and the commanded
// blocking phase until the user has seen the shield.
const Sheet::Button kNoShield = button("I Don’t See It", Action::failNoShield);
const Sheet::Button kSeeShield = button("I See the Block Screen", Action::confirmShield);

// The phases that wait for the device, from checking to finishing, show one line and offer nothing
// but Close. Blocking has two rows because sawShield changes its content without changing the
// phase: the question and its two answers give way to a single End Blocking.
INSTANTIATE_TEST_SUITE_P(
    Phases, TestSheetContentTest,
    ::testing::Values(
        ContentCase{"checking", Phase::checkingAutomatic,
                    {"Syncing the current blocking status with the device…"}},
        ContentCase{"confirming, no agent working",
                    Phase::confirmingAutomaticShield,
                    {"No agent is working, so automatic blocking is active.",
                     "On Ana’s Phone, open one of your selected apps. Do you see the Quillmere "
                     "block screen?",
                     kAppsHint},
                    kNoShield,
                    kSeeShield,
                    true,
                    false,
                    false,
                    std::nullopt,
                    CompanionBlockingReason::noAgentWorking},
        ContentCase{"confirming, reason absent",
                    Phase::confirmingAutomaticShield,
                    {"No agent is working, so automatic blocking is active.",
                     "On Ana’s Phone, open one of your selected apps. Do you see the Quillmere "
                     "block screen?",
                     kAppsHint},
                    kNoShield,
                    kSeeShield},
        ContentCase{"confirming, needs input",
                    Phase::confirmingAutomaticShield,
                    {"An agent needs your input, so automatic blocking is active.",
                     "On Ana’s Phone, open one of your selected apps. Do you see the Quillmere "
                     "block screen?",
                     kAppsHint},
                    kNoShield,
                    kSeeShield,
                    true,
                    false,
                    false,
                    std::nullopt,
                    CompanionBlockingReason::needsInput},
        ContentCase{"preparing", Phase::preparing,
                    {"Waiting for the device to unblock your selected apps…"}},
        ContentCase{"instructions",
                    Phase::instructions,
                    {"On Ana’s Phone, open one of the apps you selected. Then start blocking "
                     "here."},
                    std::nullopt,
                    button("Start Blocking", Action::startBlocking)},
        ContentCase{"instructions, cannot test",
                    Phase::instructions,
                    {"On Ana’s Phone, open one of the apps you selected. Then start blocking "
                     "here."},
                    std::nullopt,
                    button("Start Blocking", Action::startBlocking, false),
                    true,
                    false,
                    false,
                    std::nullopt,
                    std::nullopt,
                    Status::needsApps},
        ContentCase{"starting", Phase::starting, {"Waiting for the device to confirm blocking…"}},
        ContentCase{"blocking",
                    Phase::blocking,
                    {"On Ana’s Phone, look for the Quillmere screen. If the app is still open, go "
                     "to the Home Screen and open it again."},
                    kNoShield,
                    kSeeShield},
        ContentCase{"blocking, shield seen",
                    Phase::blocking,
                    {"End blocking to check that the app opens again on Ana’s Phone."},
                    std::nullopt,
                    button("End Blocking", Action::endBlocking),
                    true,
                    true},
        ContentCase{"ending", Phase::ending,
                    {"Waiting for the device to confirm that blocking is off…"}},
        ContentCase{"verifying",
                    Phase::verifying,
                    {"On Ana’s Phone, open the same app again."},
                    button("Still Blocked", Action::failStillBlocked),
                    button("It Opened", Action::confirmReopened)},
        ContentCase{"finishing", Phase::finishing, {"Saving the result…"}},
        ContentCase{"passed", Phase::passed, {"Blocking test passed"}, std::nullopt,
                    button("Done", Action::dismiss), false},
        ContentCase{"failed",
                    Phase::failed,
                    {"The block screen didn’t appear.", kAppsHint},
                    std::nullopt,
                    button("Try Again", Action::retry),
                    true,
                    false,
                    false,
                    "The block screen didn’t appear."},
        ContentCase{"failed, link lost",
                    Phase::failed,
                    {"The Bluetooth connection ended during the test.", kReconnectHint},
                    std::nullopt,
                    button("Try Again", Action::retry),
                    true,
                    false,
                    true,
                    "The Bluetooth connection ended during the test."},
        ContentCase{"failed, no status",
                    Phase::failed,
                    {"The device did not save the result.", kReconnectHint},
                    std::nullopt,
                    button("Try Again", Action::retry, false),
                    true,
                    false,
                    false,
                    "The device did not save the result.",
                    std::nullopt,
                    std::nullopt},
        ContentCase{"failed without a text, cannot test",
                    Phase::failed,
                    {kAppsHint},
                    std::nullopt,
                    button("Try Again", Action::retry, false),
                    true,
                    false,
                    false,
                    std::nullopt,
                    std::nullopt,
                    Status::accessRequired}));

TEST(TestSheetContent, WithoutATestOrItsDeviceOnlyCloseRemains) {
  CompanionHost::Test test;
  test.device = kDevice;
  // With a known device this phase would show Done and hide Close. Expecting the opposite here
  // proves that a missing device counts before the phase does.
  test.phase = Phase::passed;
  // The two ways to lose the content: no test at all, and a test whose device can no longer be
  // found. Both must give the same single line.
  for (const Sheet::Content& content : {Sheet::content(std::nullopt, nullptr),
                                        Sheet::content(test, nullptr)}) {
    ASSERT_EQ(content.body.size(), 1u);
    EXPECT_EQ(content.body.front().plainText(), Sheet::kUnavailableText);
    EXPECT_TRUE(content.body.front().color == Palette::secondaryText);
    EXPECT_EQ(content.secondary, std::nullopt);
    EXPECT_EQ(content.primary, std::nullopt);
    EXPECT_TRUE(content.showsClose);
  }
}

TEST(TestSheetContent, FailuresAreWarningsAndTheHintNamesTheSettingInBold) {
  CompanionHost::Test test;
  test.device = kDevice;
  test.phase = Phase::failed;
  // The tags are there to show that the error is carried as ordinary text, without a bold run.
  test.error = "<i>text</i>";
  CompanionHost::Device device;
  device.id = kDevice;
  device.name = "Phone";
  device.status = Status::allowed;
  const Sheet::Content content = Sheet::content(test, &device);
  ASSERT_EQ(content.body.size(), 2u);
  EXPECT_TRUE(content.body[0].color == Palette::warning);
  EXPECT_FALSE(content.body[0].hasBold());
  // The hint is set apart from the failure above it by a smaller style and the secondary colour,
  // where the failure has the warning colour.
  EXPECT_EQ(content.body[1].style, TextStyle::callout);
  EXPECT_TRUE(content.body[1].color == Palette::secondaryText);
  // The rich text wraps just the bold spans in tags. Here that is the name of the setting, and the
  // full stop after it stays outside.
  EXPECT_EQ(content.body[1].richText(),
            QStringLiteral("To check which apps you selected, open Quillmere on the device, tap "
                           "the settings gear, and look under <b>Blocked Apps</b>."));
}

// ---- The sheet over a real host.

class TestSheetViewTest : public test::CompanionPolicyFixture {
 protected:
  void SetUp() override {
    test::guiApplication();
    AppearanceState::shared().setColorScheme(ColorScheme::light);
  }
  void TearDown() override {
    // The sheet was built with a reference to the host, so it goes before the base class clears
    // up.
    sheet.reset();
    // Called by name because an override replaces the base version; gtest does not run both.
    CompanionPolicyFixture::TearDown();
  }

  // The phone paired under `name`, linked and ready, the decision fresh; its test started and the
  // sheet shown.
  void open(const std::string& name = "Phone") {
    // The pair and the automatic setting are stored before the host is made, so that it can find
    // them when it starts. Power, link and heartbeat follow in that order, since the phone has to
    // be connected before a test can begin.
    storePairs({test::pairOf(test::kPhone, name, CompanionProtocol::DeviceKind::phone, 'p')});
    defaults.set("companion.automatic", true);
    host = makeHost();
    powerOn();
    link(test::kPhone);
    // Without a blocking reason the test takes the commanded route and starts in preparing. The
    // automatic test below passes a reason instead and starts in checkingAutomatic.
    heartbeat(std::nullopt);
    host->startTest(test::kPhone);
    ASSERT_TRUE(host->test().has_value());
    // Made after the test has started, so the sheet has a phase to show from the beginning.
    sheet = std::make_unique<CompanionTestSheet>(*host);
    sheet->setAttribute(Qt::WA_DontShowOnScreen);
    sheet->open();
    QCoreApplication::processEvents();
  }
  // Needs a running test: value() throws when the host has none, as after the sheet was closed.
  Phase phase() { return host->test().value().phase; }
  // Clicks the shown button titled `title`; false when there is none.
  bool press(const char* title) {
    GraphiteButton* shown = findButton(*sheet, QString::fromUtf8(title));
    if (!shown) return false;
    // The result says that the button was there, not that it was enabled. A disabled button
    // ignores the click, which is why the tests check the phase or the host afterwards.
    shown->click();
    return true;
  }

  std::unique_ptr<CompanionTestSheet> sheet;
};

TEST_F(TestSheetViewTest, TheCommandedRouteButtonsCallTheHost) {
  // Two things drive the phases from here. A report from the device leads out of preparing,
  // starting, ending and finishing; a button leads out of instructions, blocking and verifying.
  open();
  EXPECT_EQ(phase(), Phase::preparing);
  // The device has not yet reported that the apps are unblocked, so there is nothing to start.
  EXPECT_EQ(findButton(*sheet, QStringLiteral("Start Blocking")), nullptr);
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_EQ(phase(), Phase::instructions);
  ASSERT_TRUE(press("Start Blocking"));
  ASSERT_EQ(phase(), Phase::starting);
  acknowledge(test::kPhone, Status::blocked);
  ASSERT_EQ(phase(), Phase::blocking);
  ASSERT_TRUE(press("I See the Block Screen"));
  // This answer sets a flag and the phase stays blocking. The sheet must still replace its
  // buttons, or End Blocking would not be found next.
  EXPECT_TRUE(host->test()->sawShield);
  EXPECT_EQ(findButton(*sheet, QStringLiteral("I Don’t See It")), nullptr);
  ASSERT_TRUE(press("End Blocking"));
  ASSERT_EQ(phase(), Phase::ending);
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_EQ(phase(), Phase::verifying);
  ASSERT_TRUE(press("It Opened"));
  ASSERT_EQ(phase(), Phase::finishing);
  // The test passes on the tested status, the device's report that it has the result, and not on
  // the user's answer alone.
  acknowledge(test::kPhone, Status::tested);
  ASSERT_EQ(phase(), Phase::passed);
  EXPECT_EQ(findButton(*sheet, QStringLiteral("Close")), nullptr);

  // Done, on Return, closes the sheet and ends the test.
  QSignalSpy finished(sheet.get(), &QDialog::finished);
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  // Exactly one signal: ending the test also changes what the sheet shows, and that must not close
  // it a second time.
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(host->test(), std::nullopt);
}

TEST_F(TestSheetViewTest, NegativeAnswersFailAndTryAgainBeginsAgain) {
  open();
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_TRUE(press("Start Blocking"));
  acknowledge(test::kPhone, Status::blocked);
  // Both negative answers are tried in one run: the missing shield in the first round, the app
  // that stays blocked in the second.
  ASSERT_TRUE(press("I Don’t See It"));
  ASSERT_EQ(phase(), Phase::failed);
  EXPECT_EQ(host->test()->error, std::string(CompanionHost::kTestNoShieldText));
  // The text is taken from the host's constant, so this checks that the sheet passes the host's
  // reason on to the user.
  EXPECT_TRUE(test::showsText(*sheet, qText(CompanionHost::kTestNoShieldText)));

  ASSERT_TRUE(press("Try Again"));
  // A retry goes back to the first phase of the route, so the device has to report allowed again
  // before blocking can start.
  ASSERT_EQ(phase(), Phase::preparing);
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_TRUE(press("Start Blocking"));
  acknowledge(test::kPhone, Status::blocked);
  ASSERT_TRUE(press("I See the Block Screen"));
  ASSERT_TRUE(press("End Blocking"));
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_TRUE(press("Still Blocked"));
  ASSERT_EQ(phase(), Phase::failed);
  EXPECT_EQ(host->test()->error, std::string(CompanionHost::kTestStillBlockedText));
}

TEST_F(TestSheetViewTest, TheAutomaticRouteConfirmsTheShield) {
  // The steps of open() are repeated because that helper sends a heartbeat without a reason, which
  // would lead to the other route.
  storePairs({test::pairOf(test::kPhone, "Phone", CompanionProtocol::DeviceKind::phone, 'p')});
  defaults.set("companion.automatic", true);
  host = makeHost();
  powerOn();
  link(test::kPhone);
  // An agent needing input is a reason to block already, so the test can ask about the shield that
  // is up instead of commanding one.
  heartbeat(CompanionBlockingReason::needsInput);
  host->startTest(test::kPhone);
  // The sheet is never opened in this test. It has to follow the host from its construction on,
  // whether or not it is visible.
  sheet = std::make_unique<CompanionTestSheet>(*host);
  ASSERT_EQ(phase(), Phase::checkingAutomatic);
  // The device confirms that it is blocking, and only then is the user asked about the screen.
  acknowledge(test::kPhone, Status::blocked);
  ASSERT_EQ(phase(), Phase::confirmingAutomaticShield);
  EXPECT_TRUE(test::showsText(
      *sheet, QStringLiteral("An agent needs your input, so automatic blocking is active.")));
  ASSERT_TRUE(press("I See the Block Screen"));
  // One answer completes this route. There is no ending or verifying, since the blocking was not
  // started by the test.
  EXPECT_EQ(phase(), Phase::passed);
}

TEST_F(TestSheetViewTest, CloseAndEscapeEndTheTest) {
  open();
  ASSERT_TRUE(press("Close"));
  // Closing the sheet must also end the test in the host; otherwise it would go on with no sheet
  // to answer it.
  EXPECT_EQ(host->test(), std::nullopt);
  EXPECT_FALSE(sheet->isVisible());

  // The same sheet is used a second time, so closing must leave it able to follow a new test. The
  // test is started first, to give it something to show.
  host->startTest(test::kPhone);
  sheet->open();
  ASSERT_TRUE(host->test().has_value());
  // Escape closes the dialog without the Close button, so the test has to end on this way out too.
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_EQ(host->test(), std::nullopt);
}

TEST_F(TestSheetViewTest, RemovingTheDeviceLeavesOnlyClose) {
  open();
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_NE(findButton(*sheet, QStringLiteral("Start Blocking")), nullptr);
  // The device disappears in the middle of a test. The sheet must drop the step with its button
  // and keep a way to close.
  host->remove(test::kPhone);
  EXPECT_TRUE(test::showsText(*sheet, Sheet::kUnavailableText));
  EXPECT_EQ(findButton(*sheet, QStringLiteral("Start Blocking")), nullptr);
  EXPECT_NE(findButton(*sheet, QStringLiteral("Close")), nullptr);
}

TEST_F(TestSheetViewTest, ADeviceNameWithMarkupShowsLiterallyInBold) {
  // The name contains every character that matters here: angle brackets, a slash and an ampersand.
  open("<b>x</b> & y");
  acknowledge(test::kPhone, Status::allowed);
  ASSERT_EQ(phase(), Phase::instructions);
  const QString expected = QStringLiteral(
      "On <b>x</b> & y, open one of the apps you selected. Then start blocking here.");
  bool found = false;
  QCoreApplication::processEvents();
  for (auto* label : sheet->findChildren<QLabel*>()) {
    // A line with a bold run is shown as rich text, so plain labels cannot be the one looked for;
    // labels hidden within the sheet are passed over as well.
    if (!label->isVisibleTo(sheet.get()) || label->textFormat() != Qt::RichText) continue;
    QTextDocument document;
    // The document turns the label's HTML back into the text a reader sees. An unescaped name
    // would lose its tags here and no longer match.
    document.setHtml(label->text());
    if (document.toPlainText() != expected) continue;
    found = true;
    // The brackets and the ampersand of the name are escaped, and the one real tag is the bold
    // around the whole name.
    EXPECT_TRUE(label->text().contains(QStringLiteral("<b>&lt;b&gt;x&lt;/b&gt; &amp; y</b>")));
  }
  // Without this the loop would pass when no label matched at all.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qm
