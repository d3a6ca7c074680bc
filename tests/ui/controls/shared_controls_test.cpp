/*
 * Checks the small shared widgets against their looks: sizes, fonts, painted colours and what
 * assistive technology is told. Where a widget takes its look from a separate function, as the
 * badge and the expansion button do, the function is checked first and the widget after it, with
 * the same row of a table. Painted colours are read by showing the widget offscreen, rendering it
 * on a transparent background and picking single pixels, so alpha tells the widget's own opacity.
 * The colour scheme is shared state, which the button and divider tests set before they build
 * their widgets.
 */
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/controls/brand_icon.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette.h"
#include "ui/controls/section_caption.h"
#include "ui/overview/session_group_expansion_button.h"
#include "ui/controls/status_badge.h"
#include "ui/controls/text_styles.h"
#include "support/qt_application.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::colorsNear;
using test::renderTransparent;
using test::showOffscreen;
using test::UiTest;
using test::withAlpha;

// --- Graphite button -----------------------------------------------------------------------------

struct ButtonCase {
  const char* name;
  bool prominent;
  bool enabled;
  bool pressed;
  // Expected factor for fill and border alike: 1 at rest, 0.7 pressed, 0.4 disabled.
  double opacity;
};

// UiTest is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class GraphiteButtonTest : public UiTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(GraphiteButtonTest, DrawsItsFillAtTheStateOpacity) {
  const ButtonCase& c = GetParam();
  EXPECT_DOUBLE_EQ(GraphiteButtonStyle::opacity(c.enabled, c.pressed), c.opacity);
  AppearanceState::shared().setColorScheme(ColorScheme::dark);
  GraphiteButton button(QStringLiteral("Ignore This Task"), c.prominent);
  button.setEnabled(c.enabled);
  // Set after setEnabled, because a QAbstractButton releases itself when it is disabled; the other
  // order would lose the pressed half of the disabledWinsOverPressed case.
  button.setDown(c.pressed);
  showOffscreen(button);
  QImage image = renderTransparent(button);

  // Left of the label, inside the 1-pixel border.
  QColor fill = image.pixelColor(4, button.height() / 2);
  // Alpha is stored in 8 bits: 0.7 * 255 = 178.5 becomes 178 or 179, which reads back as 0.698 or
  // 0.702, hence the tolerance.
  EXPECT_NEAR(fill.alphaF(), c.opacity, 0.01);
  if (c.prominent) {
    EXPECT_GT(fill.blue(), fill.red() + 80);  // the blue end of the accent gradient
  } else {
    EXPECT_TRUE(colorsNear(fill, withAlpha(Palette::surface(), c.opacity)));
  }
  // The border, in the border colour, on the tile's edge.
  EXPECT_TRUE(colorsNear(image.pixelColor(button.width() / 2, 0),
                         withAlpha(Palette::border(), c.opacity), 3));
  // The label: white on the gradient, else the primary text colour.
  QColor ink = test::farthestPixel(
      image, QRect(14, 9, button.width() - 28, button.height() - 18), fill);
  QColor expected = c.prominent ? QColor(Qt::white) : Palette::primaryText();
  // The ink is made opaque first, since its alpha carries the state's opacity and only the colour
  // is compared. The wide tolerance leaves room for thin, antialiased strokes that still hold some
  // of the fill.
  EXPECT_TRUE(colorsNear(withAlpha(ink, 1), expected, 40));
}

INSTANTIATE_TEST_SUITE_P(
    Button, GraphiteButtonTest,
    ::testing::Values(ButtonCase{"plainAtRest", false, true, false, 1.0},
                      ButtonCase{"plainPressed", false, true, true, 0.7},
                      ButtonCase{"plainDisabled", false, false, false, 0.4},
                      ButtonCase{"prominentPressed", true, true, true, 0.7},
                      ButtonCase{"prominentDisabled", true, false, false, 0.4},
                      ButtonCase{"disabledWinsOverPressed", false, false, true, 0.4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiTest, GraphiteButtonPadsItsLabel) {
  GraphiteButton button(QStringLiteral("Cancel"));
  QFontMetricsF metrics(systemFont(13, QFont::Medium));
  EXPECT_EQ(button.font().pixelSize(), 13);
  EXPECT_EQ(button.font().weight(), QFont::Medium);
  // 28 is 14 pixels of padding on both sides, and 18 is 9 above and below. The hint is in whole
  // pixels while the metrics are fractional, so the two may differ by up to 1.
  EXPECT_NEAR(button.sizeHint().width(),
              metrics.horizontalAdvance(QStringLiteral("Cancel")) + 28, 1);
  EXPECT_NEAR(button.sizeHint().height(), metrics.height() + 18, 1);
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
  // Only the second flag differs between the two lines, so it decides between white and the
  // primary text colour.
  EXPECT_EQ((GraphiteButtonStyle{true, true}.foreground()), QColor(Qt::white));
  EXPECT_EQ((GraphiteButtonStyle{true, false}.foreground()), Palette::primaryText());
}

// --- Divider and caption -------------------------------------------------------------------------

TEST_F(UiTest, DividerIsOnePixelOfBorderColourAcrossItsContainer) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    AppearanceState::shared().setColorScheme(scheme);
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding it to the layout makes the container its parent, which deletes it at the end of each
    // pass.
    auto* divider = new GraphiteDivider;
    layout->addWidget(divider);
    showOffscreen(container, QSize(200, 20));
    EXPECT_EQ(divider->height(), 1);
    EXPECT_EQ(divider->width(), 200);
    QImage image = renderTransparent(*divider);
    EXPECT_EQ(image.pixelColor(0, 0), Palette::border.resolved(scheme));
    // 199 is the last column of 200, so the line reaches both ends. The scheme is resolved
    // explicitly, so the expected value does not rest on the shared state.
    EXPECT_EQ(image.pixelColor(199, 0), Palette::border.resolved(scheme));
  }
  GraphiteDivider divider;
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&divider);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().invisible);
  EXPECT_EQ(accessible->role(), QAccessible::NoRole);
}

TEST_F(UiTest, SectionCaptionIsMonospacedSecondaryTextShownAsGiven) {
  SectionCaption caption(QStringLiteral("Usage limits"));
  EXPECT_EQ(caption.text(), QStringLiteral("Usage limits"));
  QFont font = caption.font();
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(font.weight(), QFont::Medium);
  // The spacing type gives the value its meaning: 1.0 is one pixel between letters here, but would
  // be one percent under PercentageSpacing.
  EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
  EXPECT_EQ(font.letterSpacing(), 1.0);
  EXPECT_EQ(font.capitalization(), QFont::MixedCase);
  // QFontInfo describes the font that was actually matched, so this fails when the system falls
  // back to a proportional font even if a monospaced one was requested.
  EXPECT_TRUE(QFontInfo(font).fixedPitch());
  EXPECT_EQ(caption.palette().color(QPalette::WindowText), Palette::secondaryText());
}

TEST_F(UiTest, BrandIconIsASquareOfItsSizeHiddenFromAccessibility) {
  BrandIcon icon(32);
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(&icon)->state().invisible);
  QImage image = BrandIcon::image(64);
  // Tile in the accent gradient, mark in white.
  EXPECT_GT(image.pixelColor(32, 4).blue(), 150);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // a rounded corner
}

// --- Status badge --------------------------------------------------------------------------------

struct BadgeCase {
  SessionStatus status;
  const char* symbol;
  const char* title;
  DynamicColor color;
};

class StatusBadgeTest : public UiTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(StatusBadgeTest, ShowsTheStatusSymbolTitleAndColour) {
  const BadgeCase& c = GetParam();
  StatusBadgeAppearance look = statusBadgeAppearance(c.status);
  EXPECT_STREQ(look.symbol, c.symbol);
  EXPECT_EQ(look.title, QString::fromUtf8(c.title));
  EXPECT_EQ(look.color, c.color);

  StatusBadge badge(c.status);
  EXPECT_EQ(badge.textLayout().symbol, QString::fromUtf8(c.symbol));
  EXPECT_EQ(badge.textLayout().font.pixelSize(), 11);
  EXPECT_EQ(badge.textLayout().font.weight(), QFont::Medium);
  EXPECT_EQ(badge.textLayout().spacing, 6);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&badge);
  EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.title));
  // No children means the symbol and the title are announced as one item, under the title as its
  // name.
  EXPECT_EQ(accessible->childCount(), 0);

  showOffscreen(badge);
  QImage image = renderTransparent(badge);
  QColor ink = test::strongestPixel(image, image.rect());
  EXPECT_TRUE(colorsNear(ink, c.color()));
}

// idle and unknown share their whole look, so the test names come from the status and not from the
// title: GoogleTest needs a different name for each case.
INSTANTIATE_TEST_SUITE_P(
    Badge, StatusBadgeTest,
    ::testing::Values(
        BadgeCase{SessionStatus::working, "ellipsis.circle", "Working", Palette::success},
        BadgeCase{SessionStatus::needsAttention, "hand.raised.fill", "Needs you", Palette::warning},
        BadgeCase{SessionStatus::completed, "checkmark.circle", "Finished", Palette::success},
        BadgeCase{SessionStatus::idle, "pause.circle", "Idle", Palette::secondaryText},
        BadgeCase{SessionStatus::unknown, "pause.circle", "Idle", Palette::secondaryText}),
    [](const auto& info) { return std::string(toString(info.param.status)); });

TEST_F(UiTest, StatusBadgeTitleOverrideKeepsSymbolAndColour) {
  StatusBadge badge(SessionStatus::needsAttention, QStringLiteral("Waiting"));
  EXPECT_EQ(badge.textLayout().text, QStringLiteral("Waiting"));
  EXPECT_EQ(badge.textLayout().symbol, QStringLiteral("hand.raised.fill"));
  EXPECT_EQ(badge.color(), Palette::warning);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&badge)->text(QAccessible::Name),
            QStringLiteral("Waiting"));
}

// --- Session group expansion button --------------------------------------------------------------

struct ExpansionCase {
  SessionGroup group;
  bool expanded;
  const char* text;
  const char* symbol;
  const char* accessibleName;
};

class ExpansionButtonTest : public UiTest, public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(ExpansionButtonTest, LabelSymbolAndAccessibleName) {
  const ExpansionCase& c = GetParam();
  ExpansionButtonContent content = expansionButtonContent(c.group, c.expanded);
  EXPECT_EQ(content.text, QString::fromUtf8(c.text));
  EXPECT_STREQ(content.symbol, c.symbol);
  EXPECT_EQ(content.accessibleName, QString::fromUtf8(c.accessibleName));

  SessionGroupExpansionButton button(c.group, c.expanded);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
  EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.accessibleName));
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  // The chevron is drawn, not a child of its own.
  EXPECT_EQ(accessible->childCount(), 0);
}

// The visible text does not name the group, so the accessible name adds the group's title, as in
// "Show less in Recent" for recentlyWorking.
INSTANTIATE_TEST_SUITE_P(
    Expansion, ExpansionButtonTest,
    ::testing::Values(
        ExpansionCase{SessionGroup::recentlyWorking, false, "Show more", "chevron.down",
                      "Show more in Recent"},
        ExpansionCase{SessionGroup::recentlyWorking, true, "Show less", "chevron.up",
                      "Show less in Recent"},
        ExpansionCase{SessionGroup::needsInput, false, "Show more", "chevron.down",
                      "Show more in Needs Input"},
        ExpansionCase{SessionGroup::inactive, true, "Show less", "chevron.up",
                      "Show less in Inactive"},
        ExpansionCase{SessionGroup::working, false, "Show more", "chevron.down",
                      "Show more in Working"}),
    [](const auto& info) {
      // The group alone would not be unique, since recentlyWorking occurs both collapsed and
      // expanded.
      return std::string(toString(info.param.group)) +
             (info.param.expanded ? "Expanded" : "Collapsed");
    });

TEST(SessionGroupTitleTest, EachGroupHasItsTitle) {
  EXPECT_EQ(sessionGroupTitle(SessionGroup::needsInput), QStringLiteral("Needs Input"));
  EXPECT_EQ(sessionGroupTitle(SessionGroup::recentlyWorking), QStringLiteral("Recent"));
  EXPECT_EQ(sessionGroupTitle(SessionGroup::inactive), QStringLiteral("Inactive"));
  EXPECT_EQ(sessionGroupTitle(SessionGroup::working), QStringLiteral("Working"));
}

TEST_F(UiTest, ExpansionButtonPressInvertsTheFlagAndTwoPressesRestoreIt) {
  SessionGroupExpansionButton button(SessionGroup::recentlyWorking, false);
  QSignalSpy changes(&button, &SessionGroupExpansionButton::expandedChanged);
  button.click();
  // click() emits before it returns, so the signal is already recorded; the ASSERT guards the
  // at(0) below.
  ASSERT_EQ(changes.size(), 1);
  EXPECT_TRUE(changes.at(0).at(0).toBool());
  EXPECT_TRUE(button.expanded());
  EXPECT_EQ(button.text(), QStringLiteral("Show less"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name),
            QStringLiteral("Show less in Recent"));
  // Pressed through accessibility as well.
  QAccessible::queryAccessibleInterface(&button)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  // A Qt button answers the accessible press with an animated click that ends on a timer, so the
  // second signal needs a running event loop.
  ASSERT_TRUE(test::runEventLoopUntil([&] { return changes.size() == 2; }));
  EXPECT_FALSE(changes.at(1).at(0).toBool());
  EXPECT_FALSE(button.expanded());
  EXPECT_EQ(button.text(), QStringLiteral("Show more"));
}

TEST_F(UiTest, ExpansionButtonLabelUsesTheSecondaryLevelOfItsSurroundings) {
  QWidget surroundings;
  QPalette palette = surroundings.palette();
  palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  // The button is a child of this widget and inherits its palette, so the label's colour can be
  // told from the program's own text colours.
  surroundings.setPalette(palette);
  auto* button = new SessionGroupExpansionButton(SessionGroup::inactive, false, &surroundings);
  showOffscreen(surroundings, QSize(120, 30));
  // No layout manages the button, so it gets its preferred size by hand; otherwise the label could
  // be cut off.
  button->resize(button->sizeHint());
  QImage image = renderTransparent(*button);
  QColor ink = test::strongestPixel(image, image.rect());
  EXPECT_EQ(ink.red(), 200);
  // The hue stays that of the surroundings and the level lies in the alpha: 0.55 * 255 = 140.25 is
  // stored as 140, which reads back as 0.549.
  EXPECT_NEAR(ink.alphaF(), 0.55, 0.02);
}

}  // namespace
}  // namespace qm
