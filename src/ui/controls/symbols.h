#pragma once
// The symbols the views show by name ("checkmark.circle.fill", "chevron.down", …). One table maps
// each name to a freedesktop icon-theme name, used when the desktop's theme has it, and to a
// drawing of our own that serves everywhere else. Symbols are monochrome: a view tints one with
// its colour (or gradient), and a theme icon contributes only its shape.

#include <QBrush>
#include <QFont>
#include <QImage>

#include <span>
#include <string_view>

class QPainter;
class QRectF;

namespace qm {

struct SymbolDefinition {
  std::string_view name;
  // A freedesktop icon name (symbolic variant); empty when no standard icon has this meaning.
  std::string_view themeIcon;
  // SVG elements on a 20 × 20 canvas, stroked in black with width "{w}" by default. Black is
  // ink and white cuts ink away, so filled symbols can have open strokes inside.
  std::string_view drawing;
};

std::span<const SymbolDefinition> symbolDefinitions();
// Absent (null) for a name the table does not hold.
const SymbolDefinition* symbolDefinition(std::string_view name);

// The symbol's coverage, `pixelSize` logical pixels square at `devicePixelRatio`, as an image
// whose alpha is the ink. Heavier weights draw thicker strokes. With `allowTheme` the desktop's
// theme icon is preferred when there is one. A null image for an unknown name.
QImage symbolCoverage(std::string_view name, int pixelSize, qreal devicePixelRatio,
                      QFont::Weight weight = QFont::Normal, bool allowTheme = true);

// Draws the symbol into the square `target`, tinted with `brush` (whose coordinates are the
// painter's). Nothing for an unknown name.
void drawSymbol(QPainter& painter, const QRectF& target, std::string_view name,
                QFont::Weight weight, const QBrush& brush);

// The side of a symbol set beside text of `font`.
qreal symbolSize(const QFont& font);

}  // namespace qm
