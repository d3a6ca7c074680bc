/*
 * Supplies the fonts of the text styles and sets text with digits of equal width. The style
 * functions look up size and weight and pass them to systemFont, which applies them to the
 * desktop's font. tabularTextWidth and drawTabularText split text into the same runs and use the
 * same digit width, so a change to one must be matched in the other, or measured and drawn text
 * drift apart.
 */
#include "ui/controls/text_styles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>

#include <algorithm>

namespace qm {

TextStyleMetrics textStyleMetrics(TextStyle style) {
  switch (style) {
    case TextStyle::body: return {13, QFont::Normal};
    case TextStyle::callout: return {12, QFont::Normal};
    case TextStyle::caption: return {10, QFont::Normal};
    case TextStyle::caption2: return {10, QFont::Normal};
    case TextStyle::headline: return {13, QFont::Bold};
    case TextStyle::subheadline: return {11, QFont::Normal};
    case TextStyle::title2: return {17, QFont::Normal};
    case TextStyle::title3: return {15, QFont::Normal};
  }
  // Reached only by a value outside the enumeration, which gets the metrics of body.
  return {13, QFont::Normal};
}

QFont systemFont(int pixelSize, QFont::Weight weight, bool monospaced) {
  QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                          : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

QFont styleFont(TextStyle style) {
  TextStyleMetrics metrics = textStyleMetrics(style);
  return systemFont(metrics.pixelSize, metrics.weight);
}

QFont styleFont(TextStyle style, QFont::Weight weight) {
  return systemFont(textStyleMetrics(style).pixelSize, weight);
}

namespace {

qreal digitWidth(const QFontMetricsF& metrics) {
  qreal widest = 0;
  for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1)) {
    widest = std::max(widest, metrics.horizontalAdvance(digit));
  }
  return widest;
}

// Runs of non-digits are measured as runs, so kerning and shaping inside them stay intact.
template <typename Visit>
void forEachRun(const QString& text, Visit visit) {
  qsizetype start = 0;
  while (start < text.size()) {
    // isDigit() also accepts digits of other scripts. The limit of 128 leaves 0 to 9, the ones
    // digitWidth measures.
    bool digits = text[start].isDigit() && text[start].unicode() < 128;
    // The character at start always matches its own kind, so each run holds at least one character
    // and the loop ends. "12 of 340" is visited as "12", " of " and "340"; empty text is not
    // visited at all.
    qsizetype end = start;
    while (end < text.size() && (text[end].isDigit() && text[end].unicode() < 128) == digits) ++end;
    visit(text.mid(start, end - start), digits);
    start = end;
  }
}

}  // namespace

qreal tabularTextWidth(const QString& text, const QFont& font) {
  QFontMetricsF metrics(font);
  qreal digit = digitWidth(metrics);
  qreal width = 0;
  forEachRun(text, [&](const QString& run, bool digits) {
    width += digits ? digit * run.size() : metrics.horizontalAdvance(run);
  });
  return width;
}

void drawTabularText(QPainter& painter, const QPointF& baseline, const QString& text,
                     const QFont& font) {
  QFontMetricsF metrics(font);
  qreal digit = digitWidth(metrics);
  painter.setFont(font);
  // Most fonts' digits already share one width: the text is drawn whole then, which
  // costs one shaping instead of one per character.
  bool tabular = true;
  for (QChar d = u'0'; d <= u'9' && tabular; d = QChar(d.unicode() + 1)) {
    // Exact comparison works here because `digit` is the largest of these very values.
    tabular = metrics.horizontalAdvance(d) == digit;
  }
  if (tabular) {
    painter.drawText(baseline, text);
    return;
  }
  qreal x = baseline.x();
  forEachRun(text, [&](const QString& run, bool digits) {
    if (!digits) {
      painter.drawText(QPointF(x, baseline.y()), run);
      x += metrics.horizontalAdvance(run);
      return;
    }
    for (QChar character : run) {
      qreal advance = metrics.horizontalAdvance(character);
      // A narrower digit is centred in its cell: with a cell of 8 and an advance of 6 it is drawn
      // 1 to the right, and x still moves on by 8.
      painter.drawText(QPointF(x + (digit - advance) / 2, baseline.y()), QString(character));
      x += digit;
    }
  });
}

}  // namespace qm
