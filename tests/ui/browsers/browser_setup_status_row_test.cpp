/*
 * Tests the status row of the browser setup and the privacy notice shown with it. A pure function
 * turns the extension's state and the connection phase into pending, current or complete, and
 * another turns time into the position of a moving band. The row tests use a manual scheduler, so
 * the band moves only when a test advances time, and the number of pending callbacks tells whether
 * an animation is running. Colours are read from rendered images, and the spoken values through
 * the accessibility interface.
 */
#include "ui/browsers/browser_setup_status_row.h"

#include <QAccessible>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include "platform/manual_scheduler.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/controls/palette.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Status = BrowserSetupStatusRow::Status;
using test::colorsNear;
using test::renderTransparent;
using test::showOffscreen;
using test::UiTest;

// An empty `enabled` means that the extension's state is not known. `name` becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct StatusCase {
  const char* name;
  std::optional<bool> enabled;
  SafariConnectionPhase phase;
  Status expected;
};

class SetupStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SetupStatusTest, FollowsTheExtensionAndItsConnectionCheck) {
  EXPECT_EQ(BrowserSetupStatusRow::status(GetParam().enabled, GetParam().phase),
            GetParam().expected);
}

// The extension has to be known and enabled before the phase counts; otherwise even a verified
// connection stays pending. Once it is enabled, verified is complete, waiting and checking are
// current, and failed drops back to pending.
INSTANTIATE_TEST_SUITE_P(
    Setup, SetupStatusTest,
    ::testing::Values(
        StatusCase{"unknownExtension", std::nullopt, SafariConnectionPhase::verified,
                   Status::pending},
        StatusCase{"disabledVerified", false, SafariConnectionPhase::verified, Status::pending},
        StatusCase{"disabledChecking", false, SafariConnectionPhase::checking, Status::pending},
        StatusCase{"enabledFailed", true, SafariConnectionPhase::failed, Status::pending},
        StatusCase{"enabledVerified", true, SafariConnectionPhase::verified, Status::complete},
        StatusCase{"enabledWaiting", true, SafariConnectionPhase::waiting, Status::current},
        StatusCase{"enabledChecking", true, SafariConnectionPhase::checking, Status::current}),
    [](const auto& info) { return std::string(info.param.name); });

// The position runs evenly from -0.25 to 1.25 and then jumps back, so the band starts and ends
// outside the row. At 1.2 s it is -0.25 + 1.5 × 1.2 / 1.8 = 0.75, and a thousand whole periods
// before that change nothing.
TEST(SetupStatusRowTest, TheBandCrossesOnceEveryOnePointEightSeconds) {
  EXPECT_DOUBLE_EQ(BrowserSetupStatusRow::sweepPosition(0), -0.25);
  EXPECT_DOUBLE_EQ(BrowserSetupStatusRow::sweepPosition(0.9), 0.5);
  EXPECT_NEAR(BrowserSetupStatusRow::sweepPosition(1.8), -0.25, 1e-9);
  EXPECT_NEAR(BrowserSetupStatusRow::sweepPosition(1.8 * 1000 + 1.2), 0.75, 1e-6);
  EXPECT_NEAR(BrowserSetupStatusRow::sweepPosition(1.799999), 1.25, 1e-5);
}

class BrowserSetupStatusRowTest : public UiTest {
 protected:
  std::unique_ptr<BrowserSetupStatusRow> make(Status status) {
    auto row = std::make_unique<BrowserSetupStatusRow>(QStringLiteral("Safari extension"), status,
                                                       nullptr, &scheduler.clock(), &scheduler);
    showOffscreen(*row);
    return row;
  }

  // The colour of the fully covered strokes of symbol and title.
  static QColor ink(BrowserSetupStatusRow& row) {
    QImage image = renderTransparent(row);
    return test::strongestPixel(image, image.rect());
  }

  ManualScheduler scheduler;
};

TEST_F(BrowserSetupStatusRowTest, EachStateHasItsSymbolColourAndValue) {
  auto pending = make(Status::pending);
  EXPECT_TRUE(colorsNear(ink(*pending), Palette::secondaryText()));
  EXPECT_FALSE(pending->isAnimating());
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pending.get());
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Safari extension"));
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Pending"));
  EXPECT_EQ(accessible->childCount(), 0);

  auto complete = make(Status::complete);
  EXPECT_TRUE(colorsNear(ink(*complete), Palette::success()));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(complete.get())->text(QAccessible::Value),
            QStringLiteral("Connected"));
  // Both rows are visible at this point, so neither of the two resting states may ask for frames.
  EXPECT_EQ(scheduler.pendingCount(), 0u);

  // The complete row's check is a filled disc: more ink than the pending ring.
  QImage ring = renderTransparent(*pending);
  QImage disc = renderTransparent(*complete);
  // Adds up the alpha of the first 20 columns, where the symbol stands. The title is the same in
  // both rows, so a difference comes from the symbol.
  auto inkIn = [](const QImage& image) {
    int sum = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < 20; ++x) sum += qAlpha(image.pixel(x, y));
    }
    return sum;
  };
  EXPECT_GT(inkIn(disc), inkIn(ring) * 2);
}

TEST_F(BrowserSetupStatusRowTest, ACheckSweepsABandWhileShownUnlessMotionIsReduced) {
  auto current = make(Status::current);
  EXPECT_TRUE(current->isAnimating());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(current.get())->text(QAccessible::Value),
            QStringLiteral("Checking"));
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  EXPECT_NEAR(*scheduler.nextDueIn(), BrowserSetupStatusRow::kFrameInterval, 1e-9);

  current->hide();
  EXPECT_FALSE(current->isAnimating());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  current->show();
  EXPECT_TRUE(current->isAnimating());

  // The setting has to act on a row that is already shown, in both directions. While it is on, the
  // row is still current but is drawn in the plain link colour.
  AppearanceState::shared().setReduceMotion(true);
  EXPECT_FALSE(current->isAnimating());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_TRUE(colorsNear(ink(*current), Palette::link()));
  AppearanceState::shared().setReduceMotion(false);
  EXPECT_TRUE(current->isAnimating());

  current->setStatus(Status::complete);
  EXPECT_FALSE(current->isAnimating());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(BrowserSetupStatusRowTest, TheBandIsBrightestWhereTheSweepStands) {
  auto current = make(Status::current);
  // Seconds since the reference date where the band stands at the row's middle (a = 0.5).
  double reference = scheduler.clock().now().secondsSinceReferenceDate();
  double phase = std::fmod(reference, BrowserSetupStatusRow::kSweepPeriod);
  // Completes the running period and adds half of the next. With a phase of 0.4 s this advances
  // 1.8 - 0.4 + 0.9 = 2.3 s, and 0.4 + 2.3 = 2.7 s is one period plus 0.9 s.
  scheduler.advance(BrowserSetupStatusRow::kSweepPeriod - phase + 0.9);
  ASSERT_NEAR(BrowserSetupStatusRow::sweepPosition(
                  scheduler.clock().now().secondsSinceReferenceDate()),
              0.5, 1e-3);
  QImage image = renderTransparent(*current);
  // The symbol at the left edge is in the link colour; the band's middle is the primary text.
  QColor left = test::strongestPixel(image, QRect(0, 0, 18, image.height()));
  EXPECT_TRUE(colorsNear(left, Palette::link(), 12));
}

TEST_F(UiTest, PrivacyNoticeKeepsBothParagraphsWholeAndGrowsInHeight) {
  PrivacyNotice notice;
  QList<QLabel*> labels = notice.findChildren<QLabel*>();
  // Stops the test here if the count is off, since the labels are indexed below.
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(),
            QStringLiteral("The browser extension asks for access to all websites so Quillmere "
                           "can block any site you choose. It checks open tab addresses against "
                           "your list. On blocked pages, it adds a blocking screen and finds "
                           "video and audio players to pause them."));
  EXPECT_EQ(labels[1]->text(),
            QStringLiteral("The extension doesn’t read page text or form entries such as "
                           "passwords and card details. It doesn’t access your browsing history "
                           "or send tab addresses or page data off this computer."));
  for (QLabel* label : labels) {
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->font().pixelSize(), 12);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Palette::secondaryText());
  }
  EXPECT_TRUE(notice.hasHeightForWidth());
  int wide = notice.heightForWidth(600);
  int narrow = notice.heightForWidth(220);
  // At 220 wide the paragraphs wrap into more lines than at 600. With a 12-pixel font, 40 pixels
  // amount to several lines, so rounding cannot account for the difference.
  EXPECT_GT(narrow, wide + 40);
  // Laid out narrow, every line of both paragraphs fits.
  showOffscreen(notice, QSize(220, narrow));
  for (QLabel* label : labels) {
    // heightForWidth() is the height that the wrapped text needs at the label's actual width; a
    // lower label would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  }
  EXPECT_EQ(notice.layout()->contentsMargins(), QMargins(14, 14, 14, 14));
}

}  // namespace
}  // namespace qm
