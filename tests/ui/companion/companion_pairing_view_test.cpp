// The pairing view: the phase it derives from the host for a moment, its countdown, its buttons,
// the QR code read back by an independent decoder, and the view over a real host on the fakes.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "companion/companion_host_fixture.h"
#include "support/temporary_directory.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/controls/graphite_button.h"
#include "ui/usage/provider_usage_section.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using test::findButton;
using test::showsText;
using Phase = CompanionPairingView::Phase;
using Kind = CompanionPairingView::Phase::Kind;
using Mode = CompanionPairingView::Mode;
using Bluetooth = PeripheralManagerState;

const Uuid kMac = Uuid::parse("6F1B4C2A-8D3E-4F50-9A61-7B2C3D4E5F60").value();
const Uuid kDevice = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
// The present moment is a constant, so whether a case has expired depends on its own offset and
// not on the real clock.
const Date kNow = Date::fromSecondsSince1970(1700000000.0);

// Zero gives an invitation that ends at this very moment and a negative value one that is already
// over; the rows below expect both to count as expired.
CompanionProtocol::Invitation invitationExpiringIn(double seconds) {
  return CompanionProtocol::Invitation{kMac, std::string(32, 's'), kNow.addingSeconds(seconds)};
}

// One identifier fills every place, since the phase test compares whole approvals and does not
// need to tell the identifiers apart.
CompanionHost::Approval approvalOf(std::string name) {
  return CompanionHost::Approval{kDevice, std::move(name), std::nullopt, kDevice, kDevice};
}

// ---- The phase.

struct PhaseCase {
  // Printed with each failed check, because the suite is instantiated without a name generator and
  // gtest then just numbers the rows.
  const char* name;
  bool approval;
  // Absent means that there is no invitation at all, which is a different case from an expired
  // one: with Bluetooth on, the first ends in added and the second in expired.
  std::optional<double> inviteSeconds;  // seconds from now until the invitation expires
  bool approvedDevice;
  Bluetooth bluetooth;
  // From here on the fields are the expected result. Those with a default matter to a single kind
  // each, so most rows can leave them out.
  Kind kind;
  // True in one row: the invitation ran out after its device had already been approved.
  bool waitingForDevice = false;
  // Compared only in rows that expect the unavailable kind.
  QString unavailableText = {};
  // Whole seconds, rounded up. For every kind but code the test expects 0 here, whatever the row
  // says.
  std::int64_t remaining = 0;
};

class PairingPhaseTest : public ::testing::TestWithParam<PhaseCase> {};

// Several conditions can hold at once, and the kind that comes out shows which one goes first.
// With Bluetooth off, an approval with a live invitation still gives the approval, while the same
// approval without an invitation gives way to the Bluetooth text.
TEST_P(PairingPhaseTest, TheFirstRuleThatAppliesWins) {
  const PhaseCase& c = GetParam();
  std::optional<CompanionHost::Approval> approval;
  if (c.approval) approval = approvalOf("Phone");
  std::optional<CompanionProtocol::Invitation> invite;
  if (c.inviteSeconds) invite = invitationExpiringIn(*c.inviteSeconds);
  std::optional<Uuid> approved;
  if (c.approvedDevice) approved = kDevice;

  // The phase is computed from its arguments alone, the current moment among them, so this needs
  // neither a host nor a widget.
  const Phase phase = CompanionPairingView::phase(approval, invite, approved, c.bluetooth, kNow);
  EXPECT_EQ(phase.kind, c.kind) << c.name;
  EXPECT_EQ(phase.waitingForDevice, c.waitingForDevice) << c.name;
  // The approval is handed on in its own phase only. A row whose approval came with an expired
  // invitation must get a phase without one.
  EXPECT_EQ(phase.approval.has_value(), c.kind == Kind::approval) << c.name;
  if (c.kind == Kind::approval) {
    EXPECT_EQ(phase.approval, approval) << c.name;
  }
  if (c.kind == Kind::unavailable) {
    EXPECT_EQ(QString::fromStdString(phase.text), c.unavailableText) << c.name;
  }
  if (c.kind == Kind::code) {
    // Every row that expects a code gives inviteSeconds, which is what makes this dereference
    // valid; a new row of that kind must do so too.
    EXPECT_EQ(phase.text, invite->text()) << c.name;
    EXPECT_EQ(phase.remaining, c.remaining) << c.name;
  } else {
    EXPECT_EQ(phase.remaining, 0) << c.name;
  }
}

// Spelled out: the cases are made before the view's own constants exist.
const QString kOff = QStringLiteral("Turn on Bluetooth on this computer to connect a device.");
// The apostrophes here and in the next text are typographic. The comparison is exact, so a
// straight one would fail.
const QString kDenied =
    QStringLiteral("Allow Quillmere to use Bluetooth in your system’s Bluetooth settings.");
const QString kNoBluetooth = QStringLiteral(
    "Bluetooth isn’t available on this computer. Connecting a device needs the Bluetooth service "
    "and an adapter that supports Bluetooth Low Energy.");

// The last rows trace the rounding: 299.2 seconds left show as 300, 1.000001 as 2, and both
// 0.999999 and 0.4 as 1. Exactly zero is already expired, so a code is never expected with 0
// seconds remaining.
INSTANTIATE_TEST_SUITE_P(
    Rules, PairingPhaseTest,
    ::testing::Values(
        // An approval counts with its invitation, even while Bluetooth is off.
        PhaseCase{"approval, live", true, 120, false, Bluetooth::poweredOn, Kind::approval},
        PhaseCase{"approval, live, off", true, 120, false, Bluetooth::poweredOff, Kind::approval},
        PhaseCase{"approval, approved too", true, 120, true, Bluetooth::poweredOn, Kind::approval},
        PhaseCase{"approval, expired", true, -1, false, Bluetooth::poweredOn, Kind::expired},
        PhaseCase{"approval, expiring now", true, 0, false, Bluetooth::poweredOn, Kind::expired},
        PhaseCase{"approval without invitation", true, std::nullopt, false, Bluetooth::poweredOn,
                  Kind::added},
        PhaseCase{"approval without invitation, off", true, std::nullopt, false,
                  Bluetooth::poweredOff, Kind::unavailable, false, kOff},
        // An approved device waits with its invitation.
        PhaseCase{"approved, live", false, 120, true, Bluetooth::poweredOn, Kind::waiting},
        PhaseCase{"approved, live, denied", false, 120, true, Bluetooth::unauthorized,
                  Kind::waiting},
        PhaseCase{"approved, expired", false, -1, true, Bluetooth::poweredOn, Kind::expired, true},
        PhaseCase{"approved without invitation", false, std::nullopt, true, Bluetooth::poweredOn,
                  Kind::added},
        // Bluetooth that cannot be used hides a live code.
        PhaseCase{"off, live", false, 120, false, Bluetooth::poweredOff, Kind::unavailable, false,
                  kOff},
        PhaseCase{"off, no invitation", false, std::nullopt, false, Bluetooth::poweredOff,
                  Kind::unavailable, false, kOff},
        PhaseCase{"denied, live", false, 120, false, Bluetooth::unauthorized, Kind::unavailable,
                  false, kDenied},
        PhaseCase{"denied, approved without invitation", false, std::nullopt, true,
                  Bluetooth::unauthorized, Kind::unavailable, false, kDenied},
        // No Bluetooth that can serve a device (no bluetoothd, no LE adapter) hides it too.
        PhaseCase{"unsupported, live", false, 120, false, Bluetooth::unsupported,
                  Kind::unavailable, false, kNoBluetooth},
        PhaseCase{"unsupported, no invitation", false, std::nullopt, false,
                  Bluetooth::unsupported, Kind::unavailable, false, kNoBluetooth},
        // Every other state shows the code.
        PhaseCase{"on", false, 120, false, Bluetooth::poweredOn, Kind::code, false, {}, 120},
        PhaseCase{"unknown", false, 120, false, Bluetooth::unknown, Kind::code, false, {}, 120},
        PhaseCase{"resetting", false, 120, false, Bluetooth::resetting, Kind::code, false, {}, 120},
        PhaseCase{"no invitation", false, std::nullopt, false, Bluetooth::poweredOn, Kind::added},
        // The countdown: a started second counts whole.
        PhaseCase{"299.2 s", false, 299.2, false, Bluetooth::poweredOn, Kind::code, false, {},
                  300},
        PhaseCase{"just above a second", false, 1.000001, false, Bluetooth::poweredOn, Kind::code,
                  false, {}, 2},
        PhaseCase{"a second", false, 1, false, Bluetooth::poweredOn, Kind::code, false, {}, 1},
        PhaseCase{"just below a second", false, 0.999999, false, Bluetooth::poweredOn, Kind::code,
                  false, {}, 1},
        PhaseCase{"0.4 s", false, 0.4, false, Bluetooth::poweredOn, Kind::code, false, {}, 1},
        PhaseCase{"zero", false, 0, false, Bluetooth::poweredOn, Kind::expired},
        PhaseCase{"past", false, -0.5, false, Bluetooth::poweredOn, Kind::expired}));

// Seconds are padded to two digits and minutes are not: 61 is one minute and one second, written
// 1:01. The smallest value tried is 1, because at zero the phase is expired and has no countdown.
TEST(PairingCountdown, ShowsMinutesAndTwoDigitSeconds) {
  EXPECT_EQ(CompanionPairingView::countdownText(300), QStringLiteral("Expires in 5:00"));
  EXPECT_EQ(CompanionPairingView::countdownText(299), QStringLiteral("Expires in 4:59"));
  EXPECT_EQ(CompanionPairingView::countdownText(61), QStringLiteral("Expires in 1:01"));
  EXPECT_EQ(CompanionPairingView::countdownText(1), QStringLiteral("Expires in 0:01"));
}

// The expected buttons are a title, empty where the phase has no such button, and two flags. The
// last flag agrees with the view tests below: it is false for unavailable and added, where they
// find no Cancel button.
struct ButtonsCase {
  Kind kind;
  Mode mode;
  CompanionPairingView::Buttons buttons;
};

class PairingButtonsTest : public ::testing::TestWithParam<ButtonsCase> {};

// The buttons follow from the kind and the mode alone. Six kinds in two modes make the twelve rows
// below. The first flag is false in every inline row, even where the sheet has it true for the
// same title.
TEST_P(PairingButtonsTest, EachPhaseHasItsButtonInEachMode) {
  EXPECT_EQ(CompanionPairingView::buttons(GetParam().kind, GetParam().mode), GetParam().buttons);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PairingButtonsTest,
    ::testing::Values(
        ButtonsCase{Kind::approval, Mode::sheet, {"Confirm Device", true, true}},
        ButtonsCase{Kind::approval, Mode::inlined, {"Confirm Device", false, true}},
        ButtonsCase{Kind::expired, Mode::sheet, {"Generate New Code", false, true}},
        ButtonsCase{Kind::expired, Mode::inlined, {"Generate New Code", false, true}},
        ButtonsCase{Kind::unavailable, Mode::sheet, {"Done", true, false}},
        ButtonsCase{Kind::unavailable, Mode::inlined, {"Close Pairing", false, false}},
        ButtonsCase{Kind::added, Mode::sheet, {"Done", true, false}},
        ButtonsCase{Kind::added, Mode::inlined, {"Close Pairing", false, false}},
        ButtonsCase{Kind::code, Mode::sheet, {"", false, true}},
        ButtonsCase{Kind::code, Mode::inlined, {"", false, true}},
        ButtonsCase{Kind::waiting, Mode::sheet, {"", false, true}},
        ButtonsCase{Kind::waiting, Mode::inlined, {"", false, true}}));

// ---- The QR code.

// What zbarimg reads from the image at `path`, without its closing newline; absent when the
// decoder found nothing.
std::optional<std::string> decodeQR(const QString& path) {
  // The raw option leaves out the symbol type that zbarimg otherwise prints before the content, so
  // the output can be compared with the invitation text as it stands.
  QProcess decoder;
  decoder.start(QStringLiteral(QM_ZBARIMG), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  // A decoder that cannot start, takes longer than a minute or finds no code gives an absent
  // value, which a caller's comparison with the text reports as a mismatch.
  if (!decoder.waitForFinished(60000) || decoder.exitCode() != 0) return std::nullopt;
  std::string text = decoder.readAllStandardOutput().toStdString();
  // Just one newline is the decoder's own. Removing more would hide a text that really ended in a
  // line break.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(PairingQRCode, EncodingFailsForTextsItCannotHoldExactly) {
  // The largest QR symbol holds 2953 bytes, so 4000 cannot fit at any size. The function answers
  // with a null image, which callers can test for.
  EXPECT_TRUE(CompanionPairingView::qrImage(std::string(4000, 'a'), 208).isNull());
  // The length is given because the string would otherwise end at the zero byte and the test would
  // try just two harmless letters. Cutting the text there would produce a readable code with the
  // wrong content.
  EXPECT_TRUE(CompanionPairingView::qrImage(std::string("ab\0cd", 5), 208).isNull());
  const QImage image = CompanionPairingView::qrImage("quillmere-pair:abc", 168);
  ASSERT_FALSE(image.isNull());
  // The picture is larger than the side asked for: 168 pixels of code and a margin of 10 on both
  // sides make 188.
  EXPECT_EQ(image.size(), QSize(188, 188));
  // The white margin, and dark modules inside it (the finder pattern at the top-left corner).
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
  // The code begins at (10, 10), so this is the last pixel of the margin on the diagonal, and (11,
  // 11) already lies in the dark outer ring of the finder pattern.
  EXPECT_EQ(image.pixelColor(9, 9), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(11, 11), QColor(Qt::black));
  // Nearest-neighbour scaling: only black and white.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // The check is fatal so that the first grey pixel ends the test. A smoothed picture could
      // otherwise report a failure for many of its 188 × 188 = 35344 pixels.
      ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x << "," << y;
    }
  }
}

// ---- The view over a real host.

class PairingViewTest : public test::CompanionHostFixture {
 protected:
  // Widgets need the application object, so it comes first. Pairing is started and Bluetooth
  // powered on before a test makes its view, which therefore opens on a live code with the full
  // five minutes left.
  void SetUp() override {
    test::guiApplication();
    AppearanceState::shared().setColorScheme(ColorScheme::light);
    host = makeHost();
    host->startPairing();
    powerOn();
  }
  void TearDown() override {
    // The views were built with a reference to the host, so they have to be destroyed before it.
    views.clear();
    host.reset();
  }

  // The view belongs to the fixture and the reference stays good until TearDown. Adding more views
  // does not move it, because the vector holds pointers.
  CompanionPairingView& inlineView() {
    // The close action merely counts its calls and leaves pairing alone, so a test can see what
    // the view does by itself. Time comes from the fixture's clock and scheduler and moves when a
    // test advances it.
    auto view = std::make_unique<CompanionPairingView>(
        *host, Mode::inlined, [this] { ++inlineCloses; }, clock(), scheduler);
    // The countdown runs while the view is shown and stops when it is hidden, so the view has to
    // be shown even though nothing appears on a screen.
    test::showOffscreen(*view, QSize(560, 320));
    views.push_back(std::move(view));
    return static_cast<CompanionPairingView&>(*views.back());
  }
  CompanionPairingSheet& sheet() {
    auto dialog = std::make_unique<CompanionPairingSheet>(*host, clock(), scheduler);
    // Set before opening, so that no window appears. The dialog is then opened with open(), which
    // returns at once; exec() would hold the test until the dialog closed.
    dialog->setAttribute(Qt::WA_DontShowOnScreen);
    dialog->open();
    QCoreApplication::processEvents();
    views.push_back(std::move(dialog));
    return static_cast<CompanionPairingSheet&>(*views.back());
  }

  // `device` answers the invitation under the name `name`.
  void answer(const std::string& name, const Uuid& device = test::kPhone,
              const Uuid& central = test::kCentralA) {
    CompanionProtocol::Message request =
        test::linkMessage(CompanionProtocol::Kind::pair, device, test::kSession);
    request.name = name;
    // The key is derived from the current invitation and the answering device. The helper
    // therefore needs a live invitation, and after a new startPairing() it uses the new key by
    // itself.
    deliver(central, request, host->invite()->pairKey(device));
    // A fatal failure here leaves the helper, not the test that called it.
    ASSERT_TRUE(host->approval().has_value());
  }

  // Looked up anew on each call, so a test that goes through a phase change need not hold a
  // pointer to a field that may be gone.
  static QLineEdit* nameField(const QWidget& view) { return view.findChild<QLineEdit*>(); }
  static QString countdown(const QWidget& view) {
    // The label is found by its type and object name together, so changing either in the view
    // breaks this helper. A missing label reads as an empty text and fails the comparison without
    // a crash.
    auto* label = view.findChild<UsagePageIndicator*>(QStringLiteral("pairingCountdown"));
    return label ? label->text() : QString();
  }
  static QLabel* qrCode(const QWidget& view) {
    // Null when the view holds no code; the tests use that to prove that a code has gone.
    return view.findChild<QLabel*>(QStringLiteral("pairingQRCode"));
  }

  // Declared before the views, so that the members' reverse order of destruction would also remove
  // the host last.
  std::unique_ptr<CompanionHost> host;
  std::vector<std::unique_ptr<QWidget>> views;
  int inlineCloses = 0;
};

TEST_F(PairingViewTest, TheShownCodeDecodesToTheInvitationTextAtBothSizes) {
  // Skipped and not failed: without a decoder, decodeQR would return an absent value that looks
  // the same as an unreadable picture.
  if (QStringLiteral(QM_ZBARIMG).isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  test::TemporaryDirectory directory;
  const std::string text = host->invite()->text();
  struct Shown {
    QWidget* view;
    int side;
  };
  // Both views are open on the same host at once, so the two pictures must carry the same
  // invitation at different sizes.
  const Shown shown[] = {{&sheet(), CompanionPairingView::kSheetQRSide},
                         {&inlineView(), CompanionPairingView::kInlineQRSide}};
  for (const Shown& one : shown) {
    QLabel* code = qrCode(*one.view);
    ASSERT_NE(code, nullptr) << one.side;
    EXPECT_EQ(code->accessibleName(), QStringLiteral("Pairing QR code"));
    EXPECT_EQ(code->contextMenuPolicy(), Qt::PreventContextMenu);
    const QImage image = code->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(one.side + 20, one.side + 20));
    const QString path =
        QString::fromStdString((directory / ("code-" + std::to_string(one.side) + ".png")).string());
    // PNG keeps every pixel, so the decoder reads exactly what the label shows. The side in the
    // file name keeps the second picture from replacing the first.
    ASSERT_TRUE(image.save(path, "PNG"));
    EXPECT_EQ(decodeQR(path), text) << one.side;
    // The scheduler has not been advanced, so both views still show the whole five minutes.
    EXPECT_EQ(countdown(*one.view), QStringLiteral("Expires in 5:00"));
  }
}

TEST_F(PairingViewTest, TheCountdownTicksEverySecondAndTheCodeExpires) {
  CompanionPairingView& view = inlineView();
  EXPECT_TRUE(view.isTicking());
  scheduler.advance(1);
  EXPECT_EQ(countdown(view), QStringLiteral("Expires in 4:59"));
  // Now 299.5 of the 300 seconds have passed. The half second left counts as a whole one and shows
  // as 0:01; the next advance goes to 300.5, past the end.
  scheduler.advance(298.5);
  EXPECT_EQ(countdown(view), QStringLiteral("Expires in 0:01"));
  scheduler.advance(1);
  EXPECT_EQ(view.shownPhase().kind, Kind::expired);
  EXPECT_TRUE(showsText(view, QStringLiteral("This code expired.")));
  // The code has to leave the view as well, or a device could still scan an invitation that is
  // over.
  EXPECT_EQ(qrCode(view), nullptr);

  view.hide();
  EXPECT_FALSE(view.isTicking());
}

TEST_F(PairingViewTest, GenerateNewCodeStartsANewInvitation) {
  CompanionPairingView& view = inlineView();
  const std::string first = host->invite()->text();
  // One second more than the invitation lasts, so the view has reached the expired phase, which is
  // where this button is offered.
  scheduler.advance(301);
  GraphiteButton* generate = findButton(view, QStringLiteral("Generate New Code"));
  ASSERT_NE(generate, nullptr);
  generate->click();
  ASSERT_TRUE(host->invite().has_value());
  EXPECT_NE(host->invite()->text(), first);
  // No events are processed after the click, so the view must have followed the host during it. An
  // update left for the event loop would fail here.
  EXPECT_EQ(view.shownPhase().kind, Kind::code);
  EXPECT_EQ(view.shownPhase().text, host->invite()->text());
  EXPECT_EQ(countdown(view), QStringLiteral("Expires in 5:00"));
}

TEST_F(PairingViewTest, ConfirmDeviceSendsTheTrimmedNameAndWaitsForANonBlankOne) {
  CompanionPairingSheet& dialog = sheet();
  CompanionPairingView& view = *dialog.view();
  answer("Asked name");
  EXPECT_TRUE(showsText(view, QStringLiteral("Connect Asked name to this computer?")));
  QLineEdit* field = nameField(view);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("Asked name"));
  GraphiteButton* confirm = findButton(view, QStringLiteral("Confirm Device"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->isEnabled());

  field->clear();
  QTest::keyClicks(field, QStringLiteral("   "));
  EXPECT_FALSE(confirm->isEnabled());
  // This reaches the view without going through the keyboard, so line breaks and tabs can be tried
  // besides the typed spaces. All of them count as blank.
  view.setDeviceName(QStringLiteral(" \n\t "));
  EXPECT_FALSE(confirm->isEnabled());
  // A click on a disabled button does nothing. The host confirms it: the approval is still pending
  // and no device has been stored.
  confirm->click();
  EXPECT_TRUE(host->approval().has_value());
  EXPECT_TRUE(host->devices().empty());

  field->clear();
  QTest::keyClicks(field, QStringLiteral("  Ana Phone "));
  // The name is now two spaces, the words, a space and a line break. The host must receive it
  // without the blanks at either end but with the space between the words.
  view.setDeviceName(view.deviceName() + QStringLiteral("\n"));
  EXPECT_TRUE(confirm->isEnabled());
  // Return in the field runs the default button.
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(host->devices().size(), 1u);
  EXPECT_EQ(host->devices().front().name, "Ana Phone");
  EXPECT_EQ(host->approvedDevice(), test::kPhone);
  // The device is approved and its invitation still lives, the same state as the row "approved,
  // live" above.
  EXPECT_EQ(view.shownPhase().kind, Kind::waiting);
  EXPECT_TRUE(showsText(view, QStringLiteral("Waiting for the device to confirm the connection…")));
}

TEST_F(PairingViewTest, TheNameFieldIsRefilledWhenTheApprovalAppears) {
  CompanionPairingView& view = inlineView();
  answer("First phone");
  nameField(view)->clear();
  QTest::keyClicks(nameField(view), QStringLiteral("Edited"));
  EXPECT_EQ(view.deviceName(), QStringLiteral("Edited"));
  // A tick leaves the typing alone.
  scheduler.advance(1);
  // The field is filled when an approval arrives and not on every refresh. Otherwise the countdown
  // would wipe the user's typing once a second.
  EXPECT_EQ(nameField(view)->text(), QStringLiteral("Edited"));

  // A new code, and another device answers it.
  host->startPairing();
  // An approval with a live invitation would win over the code, so this also shows that a new
  // invitation drops the pending approval.
  EXPECT_EQ(view.shownPhase().kind, Kind::code);
  // Another device on another link, so the second name cannot be left over from the first answer.
  answer("Second phone", test::kPad, test::kCentralB);
  ASSERT_NE(nameField(view), nullptr);
  EXPECT_EQ(nameField(view)->text(), QStringLiteral("Second phone"));
  EXPECT_EQ(view.deviceName(), QStringLiteral("Second phone"));
}

TEST_F(PairingViewTest, ADeviceNameWithMarkupShowsLiterally) {
  CompanionPairingView& view = inlineView();
  // The name comes from the other device. Read as rich text, its tags would vanish and part of it
  // would turn bold in the question the user has to answer.
  answer("<b>x</b> & y");
  const QString expected = QStringLiteral("Connect <b>x</b> & y to this computer?");
  EXPECT_TRUE(showsText(view, expected));
  for (auto* label : view.findChildren<QLabel*>()) {
    if (label->text() == expected) {
      // A label returns the same text whether or not it interprets the markup, so comparing texts
      // is not enough and the format is checked too.
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
}

TEST_F(PairingViewTest, SheetCloseControlsReachThePresenter) {
  {
    CompanionPairingSheet& dialog = sheet();
    // The spy is attached before the click because the dialog emits the signal while the click is
    // handled.
    QSignalSpy finished(&dialog, &QDialog::finished);
    ASSERT_NE(findButton(*dialog.view(), QStringLiteral("Cancel")), nullptr);
    EXPECT_EQ(findButton(*dialog.view(), QStringLiteral("Cancel Pairing")), nullptr);
    findButton(*dialog.view(), QStringLiteral("Cancel"))->click();
    EXPECT_EQ(finished.count(), 1);
  }
  {
    CompanionPairingSheet& dialog = sheet();
    QSignalSpy finished(&dialog, &QDialog::finished);
    // QDialog turns Escape into a rejection, which must end the sheet once, just as the Cancel
    // button does.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
  }
  {
    // Without an invitation the device was added: Done closes, on Return too.
    CompanionPairingSheet& dialog = sheet();
    // This removes the invitation. With no approval and Bluetooth on, the phase rules then give
    // added, whose sheet has Done and no Cancel.
    host->cancelPairing();
    QSignalSpy finished(&dialog, &QDialog::finished);
    EXPECT_TRUE(showsText(*dialog.view(), QStringLiteral("Device Added")));
    EXPECT_EQ(findButton(*dialog.view(), QStringLiteral("Cancel")), nullptr);
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 1);
  }
  // The view itself never cancels pairing.
  EXPECT_EQ(inlineCloses, 0);
}

TEST_F(PairingViewTest, InlineCloseControlsCallTheStepsAction) {
  CompanionPairingView& view = inlineView();
  EXPECT_EQ(findButton(view, QStringLiteral("Cancel")), nullptr);
  GraphiteButton* cancel = findButton(view, QStringLiteral("Cancel Pairing"));
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(cancel->prominent());
  cancel->click();
  EXPECT_EQ(inlineCloses, 1);
  // The view calls the action it was given and leaves the invitation alone; ending the pairing is
  // up to whoever supplied that action.
  EXPECT_TRUE(host->invite().has_value());

  // The phase becomes unavailable and the button changes its title to Close Pairing. It still runs
  // the same action, which takes the count from 1 to 2.
  manager().reportState(PeripheralManagerState::poweredOff);
  EXPECT_TRUE(showsText(view, CompanionPairingView::kBluetoothOffText));
  EXPECT_EQ(findButton(view, QStringLiteral("Cancel Pairing")), nullptr);
  GraphiteButton* close = findButton(view, QStringLiteral("Close Pairing"));
  ASSERT_NE(close, nullptr);
  EXPECT_FALSE(close->prominent());
  close->click();
  EXPECT_EQ(inlineCloses, 2);
}

TEST_F(PairingViewTest, BluetoothComingBackShowsTheCodeAgainWithoutAnyAction) {
  CompanionPairingView& view = inlineView();
  manager().reportState(PeripheralManagerState::poweredOff);
  EXPECT_EQ(view.shownPhase().kind, Kind::unavailable);
  EXPECT_EQ(qrCode(view), nullptr);
  powerOn();
  // Nothing has started pairing again, so the invitation outlived the loss of Bluetooth; it was
  // hidden, not cancelled.
  EXPECT_EQ(view.shownPhase().kind, Kind::code);
  EXPECT_NE(qrCode(view), nullptr);
}

TEST_F(PairingViewTest, TheSheetFitsThePhaseItShows) {
  CompanionPairingSheet& dialog = sheet();
  const int withCode = dialog.height();
  manager().reportState(PeripheralManagerState::unsupported);
  // Pending layout work is handled before the height is read.
  QCoreApplication::processEvents();
  ASSERT_EQ(dialog.view()->shownPhase().kind, Kind::unavailable);
  // Losing the code must give back more than its whole side. The lower bound of 100 catches a
  // sheet that collapsed, and the last check demands the exact first height, so nothing may remain
  // from the phase between.
  EXPECT_LT(dialog.height(), withCode - CompanionPairingView::kSheetQRSide);
  EXPECT_GT(dialog.height(), 100);
  EXPECT_EQ(dialog.width(), CompanionPairingSheet::kWidth);
  powerOn();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.height(), withCode);
}

TEST_F(PairingViewTest, AFailedConfirmationShowsTheHostsErrorUnderTheForm) {
  CompanionPairingView& view = inlineView();
  answer("Asked name");
  nameField(view)->clear();
  QTest::keyClicks(nameField(view), QStringLiteral("Mine"));
  // The secret store now rejects writes, so confirming the device fails and the host sets its
  // error text.
  secrets.setRefusesWrites(true);
  findButton(view, QStringLiteral("Confirm Device"))->click();
  ASSERT_TRUE(host->pairingError().has_value());
  EXPECT_TRUE(showsText(view, QString::fromStdString(*host->pairingError())));
  // The form stays, with what the user typed.
  EXPECT_EQ(view.shownPhase().kind, Kind::approval);
  // The typed name differs from the one the device asked for, so a form refilled after the failure
  // would show here. The approval is still pending and can be confirmed again.
  EXPECT_EQ(nameField(view)->text(), QStringLiteral("Mine"));
}

}  // namespace
}  // namespace qm
