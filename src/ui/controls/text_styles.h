#pragma once
// Fonts. A size is in logical pixels (one point of the design is one logical pixel), so fonts are
// set with pixel sizes, never Qt point sizes. The named text styles map to one size and weight.

#include <QFont>
#include <QFontMetricsF>
#include <QString>

class QPainter;
class QPointF;

namespace qm {

enum class TextStyle { body, callout, caption, caption2, headline, subheadline, title2, title3 };

struct TextStyleMetrics {
  int pixelSize;
  QFont::Weight weight;
};

TextStyleMetrics textStyleMetrics(TextStyle style);

// The system font at `pixelSize` and `weight`; with `monospaced` the desktop's fixed-pitch font.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// The font of a text style, optionally with another weight.
QFont styleFont(TextStyle style);
QFont styleFont(TextStyle style, QFont::Weight weight);

// Text whose digits each take the width of the widest digit, so a running count does not shift
// what follows it. Other characters keep their own advance.
qreal tabularTextWidth(const QString& text, const QFont& font);
void drawTabularText(QPainter& painter, const QPointF& baseline, const QString& text,
                     const QFont& font);

}  // namespace qm
