/*
 * Checks the drawings behind symbol names: that each name in a fixed list resolves, that the table
 * holds those names and no others, and that size, weight, fill and tint change the result as
 * asked. Several tests measure ink through the alpha of pixels instead of comparing whole
 * pictures. The desktop's icon theme is switched off wherever a measure must come from the
 * built-in drawing.
 */
#include "ui/controls/symbols.h"

#include <QIcon>
#include <QPainter>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ui/overview/session_group_expansion_button.h"
#include "ui/controls/status_badge.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::UiTest;

// Share of the image's area covered by ink.
double coverage(const QImage& image) {
  double ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) / 255.0;
  }
  // An image without pixels gives 0.0 / 0, which is not a number and fails both bounds it is held
  // against.
  return ink / (image.width() * image.height());
}

// Every symbol name the views name, this library's and the other subsystems' alike.
const std::set<std::string> kNamesInUse = {
    "app", "arrow.down.circle", "arrow.right", "arrow.up.right", "bell", "checklist",
    "checkmark", "checkmark.circle", "checkmark.circle.fill", "chevron.down", "chevron.left",
    "chevron.right", "chevron.up", "circle", "circle.dotted", "clock", "doc.on.doc",
    "ellipsis.circle", "exclamationmark.circle", "gearshape", "globe", "hand.raised",
    "hand.raised.fill", "hand.raised.slash", "hand.raised.slash.fill", "ipad.landscape",
    "ipad.landscape.and.iphone", "iphone", "link", "link.badge.plus", "lock.laptopcomputer",
    "macwindow", "minus", "minus.circle", "pause.circle", "plus", "safari",
    "square.and.arrow.up", "terminal"};

TEST_F(UiTest, EverySymbolNameInUseResolvesToADrawingOfOurOwn) {
  for (const std::string& name : kNamesInUse) {
    const SymbolDefinition* symbol = symbolDefinition(name);
    ASSERT_NE(symbol, nullptr) << name;
    QImage drawn = symbolCoverage(name, 20, 1.0, QFont::Normal, /*allowTheme=*/false);
    ASSERT_FALSE(drawn.isNull()) << name;
    EXPECT_EQ(drawn.size(), QSize(20, 20)) << name;
    // Some ink, and never a filled square.
    double ink = coverage(drawn);
    // For 20 by 20 pixels the bounds are the ink of 8 and of 320 full pixels out of 400: a blank
    // drawing fails the first, a solid block the second.
    EXPECT_GT(ink, 0.02) << name;
    EXPECT_LT(ink, 0.8) << name;
    // With the desktop's theme allowed the name still resolves.
    EXPECT_FALSE(symbolCoverage(name, 20, 1.0).isNull()) << name;
  }
}

TEST_F(UiTest, TheTableHoldsEachNameOnceWithSymbolicThemeNames) {
  std::set<std::string> names;
  for (const auto& symbol : symbolDefinitions()) {
    EXPECT_TRUE(names.insert(std::string(symbol.name)).second) << symbol.name;
    if (!symbol.themeIcon.empty()) {
      EXPECT_TRUE(symbol.themeIcon.ends_with("-symbolic")) << symbol.themeIcon;
    }
  }
  // Equality works both ways: a name missing from the table fails, and so does a table entry that
  // is not in the list, so a new symbol has to go into both.
  EXPECT_EQ(names, kNamesInUse);
}

TEST_F(UiTest, SymbolsOfTheControlsAreInTheTable) {
  for (SessionStatus status : {SessionStatus::working, SessionStatus::needsAttention,
                               SessionStatus::completed, SessionStatus::idle,
                               SessionStatus::unknown}) {
    EXPECT_NE(symbolDefinition(statusBadgeAppearance(status).symbol), nullptr);
  }
  for (bool expanded : {false, true}) {
    EXPECT_NE(symbolDefinition(expansionButtonContent(SessionGroup::inactive, expanded).symbol),
              nullptr);
  }
}

TEST_F(UiTest, AnUnknownNameDrawsNothing) {
  EXPECT_EQ(symbolDefinition("no.such.symbol"), nullptr);
  EXPECT_TRUE(symbolCoverage("no.such.symbol", 20, 1.0).isNull());
}

TEST_F(UiTest, HeavierWeightsDrawThickerStrokesAndRatiosScale) {
  QImage regular = symbolCoverage("circle", 40, 1.0, QFont::Normal, false);
  QImage bold = symbolCoverage("circle", 40, 1.0, QFont::Bold, false);
  EXPECT_GT(coverage(bold), coverage(regular) * 1.2);
  QImage sharp = symbolCoverage("circle", 20, 2.0, QFont::Normal, false);
  // 20 units at a ratio of 2.0 make 40 pixels a side; the image carries the ratio, so it still
  // paints at 20 units.
  EXPECT_EQ(sharp.size(), QSize(40, 40));
  EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
}

TEST_F(UiTest, FilledSymbolsCutTheirInnerStrokesOut) {
  QImage filled = symbolCoverage("checkmark.circle.fill", 40, 1.0, QFont::Normal, false);
  // Inside the disc, away from the check: ink. On the check's corner: a hole.
  EXPECT_GT(qAlpha(filled.pixel(20, 6)), 220);
  EXPECT_LT(qAlpha(filled.pixel(18, 25)), 60);
}

TEST_F(UiTest, DrawingTintsTheShapeWithTheBrush) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixels are read. The image is filled first
    // because a new QImage holds undefined data.
    QPainter painter(&image);
    drawSymbol(painter, QRectF(2, 2, 20, 20), "minus", QFont::Bold,
               QBrush(QColor(0x12, 0x34, 0x56)));
  }
  EXPECT_TRUE(test::colorsNear(image.pixelColor(12, 12), QColor(0x12, 0x34, 0x56)));
  // The bar lies across the middle of the square from 2 to 22, so y = 12 hits it, while y = 4 is
  // inside the square but above the bar.
  EXPECT_EQ(image.pixelColor(12, 4).alpha(), 0);
}

}  // namespace
}  // namespace qm
