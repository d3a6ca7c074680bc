/*
 * Tests BlockingCheckbox, a tile that draws a box and a title but leaves its checked state to an
 * owner. The fixture builds one whose action only counts, shows it offscreen and works out where
 * the box lies. The drawing tests render it to an image and compare single pixels with palette
 * colours in both schemes. The others click the tile or use Qt's accessibility interface, and
 * expect the count to rise while isOn() stays as it was until the owner calls setOn().
 */
#include "ui/blocking/blocking_checkbox.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/controls/palette.h"
#include "ui/controls/text_styles.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::colorsNear;
using test::renderTransparent;
using test::showOffscreen;
using test::UiTest;
using test::withAlpha;

class BlockingCheckboxTest : public UiTest {
 protected:
  // A checkbox that counts its action; the owner never changes `isOn`.
  std::unique_ptr<BlockingCheckbox> make(bool isOn) {
    // The action captures the fixture, so the checkbox must not outlive it; held as a local of the
    // test body, it is destroyed first.
    auto checkbox = std::make_unique<BlockingCheckbox>(
        QStringLiteral("Block Websites"), isOn,
        isOn ? QStringLiteral("Choose a pause duration") : QStringLiteral("Enable blocking"),
        [this] { ++actions; });
    showOffscreen(*checkbox, QSize(280, checkbox->sizeHint().height()));
    return checkbox;
  }

  // The box's rectangle in the tile.
  static QRect box(const BlockingCheckbox& checkbox) {
    // Centred vertically: in a tile 32 high, a box of 16 has its top at 8.
    int top = (checkbox.height() - BlockingCheckbox::kBoxSize) / 2;
    return QRect(BlockingCheckbox::kHorizontalPadding, top, BlockingCheckbox::kBoxSize,
                 BlockingCheckbox::kBoxSize);
  }

  int actions = 0;
};

TEST_F(BlockingCheckboxTest, UncheckedDrawsAnEmptyBorderBoxOnTheSurfaceTile) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    // The scheme is shared state, so it is set before the checkbox is built and rendered, and the
    // expected colours are resolved for the same scheme.
    AppearanceState::shared().setColorScheme(scheme);
    auto checkbox = make(false);
    QImage image = renderTransparent(*checkbox);
    QRect square = box(*checkbox);
    EXPECT_EQ(square.size(), QSize(16, 16));
    // The box is filled in the border colour, also where a check mark would be.
    EXPECT_TRUE(colorsNear(image.pixelColor(square.center()), Palette::border.resolved(scheme)));
    EXPECT_TRUE(colorsNear(image.pixelColor(square.left() + 3, square.bottom() - 2),
                           Palette::border.resolved(scheme)));
    // Just outside the box: tile.
    EXPECT_TRUE(colorsNear(image.pixelColor(square.left() - 2, square.center().y()),
                           Palette::surface.resolved(scheme)));
    EXPECT_TRUE(colorsNear(image.pixelColor(checkbox->width() - 6, checkbox->height() / 2),
                           Palette::surface.resolved(scheme)));
    // Outline inside the tile's edge.
    EXPECT_TRUE(colorsNear(image.pixelColor(checkbox->width() / 2, 0),
                           Palette::border.resolved(scheme)));
  }
}

TEST_F(BlockingCheckboxTest, CheckedDrawsAnAccentBoxWithAWhiteMarkOnATintedTile) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    AppearanceState::shared().setColorScheme(scheme);
    auto checkbox = make(true);
    QImage image = renderTransparent(*checkbox);
    QRect square = box(*checkbox);
    QColor accent = Palette::accent.resolved(scheme);
    // A corner of the box, clear of the mark.
    EXPECT_TRUE(colorsNear(image.pixelColor(square.left() + 3, square.bottom() - 2), accent));
    // The mark: white.
    EXPECT_TRUE(colorsNear(test::farthestPixel(image, square, accent), QColor(Qt::white), 30));
    // The tile: accent at 0.16 (read back from a premultiplied pixel of that little alpha, so
    // its channels are coarse); the outline over it: link at 0.75.
    EXPECT_TRUE(colorsNear(image.pixelColor(checkbox->width() - 6, checkbox->height() / 2),
                           withAlpha(accent, 0.16), 7));
    // The outline is itself translucent, so the expected colour is composed in drawing order, the
    // outline over the tile's tint.
    EXPECT_TRUE(colorsNear(
        image.pixelColor(checkbox->width() / 2, 0),
        test::composite(withAlpha(Palette::link.resolved(scheme), 0.75), withAlpha(accent, 0.16)),
        3));
  }
}

TEST_F(BlockingCheckboxTest, AClickAnywhereInTheTileRunsTheActionOnceWithoutToggling) {
  auto checkbox = make(false);
  // In the padding, left of the box.
  QTest::mouseClick(checkbox.get(), Qt::LeftButton, {}, QPoint(3, checkbox->height() / 2));
  EXPECT_EQ(actions, 1);
  // A click only tells the owner. If the box flipped by itself, it could show a state that the
  // owner never took on.
  EXPECT_FALSE(checkbox->isOn());
  // In the padding above the title.
  QTest::mouseClick(checkbox.get(), Qt::LeftButton, {}, QPoint(checkbox->width() / 2, 2));
  EXPECT_EQ(actions, 2);
  // On the box.
  QTest::mouseClick(checkbox.get(), Qt::LeftButton, {}, box(*checkbox).center());
  EXPECT_EQ(actions, 3);
  EXPECT_FALSE(checkbox->isOn());
  EXPECT_FALSE(checkbox->isChecked());
}

TEST_F(BlockingCheckboxTest, PresentsItselfAsACheckboxWhoseToggleRunsTheAction) {
  for (bool isOn : {false, true}) {
    // Both rounds share one fixture, so the count starts again for each checkbox.
    actions = 0;
    auto checkbox = make(isOn);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(checkbox.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Block Websites"));
    EXPECT_EQ(accessible->text(QAccessible::Description), checkbox->hint());
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_EQ(static_cast<bool>(accessible->state().checked), isOn);
    EXPECT_EQ(accessible->childCount(), 0);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Assistive tools toggle through this interface instead of the mouse. It must reach the same
    // action and, like a click, leave the state alone, so the reported checked flag is compared
    // again afterwards.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(checkbox->isOn(), isOn);
    EXPECT_EQ(static_cast<bool>(accessible->state().checked), isOn);
  }
}

TEST_F(BlockingCheckboxTest, TheOwnerRedrawsItWithNewValues) {
  auto checkbox = make(false);
  EXPECT_EQ(checkbox->toolTip(), QStringLiteral("Enable blocking"));
  checkbox->setOn(true);
  checkbox->setHint(QStringLiteral("Choose a pause duration"));
  checkbox->setTitle(QStringLiteral("Block Apps"));
  EXPECT_EQ(checkbox->toolTip(), QStringLiteral("Choose a pause duration"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(checkbox.get());
  EXPECT_TRUE(accessible->state().checked);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Block Apps"));
  QImage image = renderTransparent(*checkbox);
  EXPECT_TRUE(colorsNear(image.pixelColor(box(*checkbox).left() + 3, box(*checkbox).bottom() - 2),
                         Palette::accent()));
}

TEST_F(BlockingCheckboxTest, ACountdownKeepsItsWidth) {
  QFont font = styleFont(TextStyle::body);
  // In a proportional font 1:11 can come out narrower than 4:08. Tabular digits give both the same
  // width, so the title does not jitter as the countdown runs.
  EXPECT_DOUBLE_EQ(tabularTextWidth(QStringLiteral("Apps paused · 1:11"), font),
                   tabularTextWidth(QStringLiteral("Apps paused · 4:08"), font));
  // Both titles have the same number of characters, but the second has more narrow digits. Neither
  // checkbox is clicked, so an empty action will do.
  BlockingCheckbox first(QStringLiteral("Sites paused · 10:00"), false, {}, {});
  BlockingCheckbox second(QStringLiteral("Sites paused · 11:11"), false, {}, {});
  EXPECT_EQ(first.sizeHint(), second.sizeHint());
}

TEST_F(BlockingCheckboxTest, LayoutIsPaddedAndTakesTheFullWidth) {
  auto checkbox = make(false);
  QFontMetricsF metrics(checkbox->font());
  EXPECT_EQ(checkbox->sizeHint().height(),
            static_cast<int>(std::ceil(16 + std::max<qreal>(16, metrics.height()))));
  EXPECT_EQ(checkbox->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(checkbox->width(), 280);
}

}  // namespace
}  // namespace qm
