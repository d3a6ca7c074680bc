#pragma once
// A symbol and a text on one line, aligned on the text's baseline (the symbol centred on the
// capital height), drawn in one brush: the labels of badges, status rows and buttons.

#include <QBrush>
#include <QFont>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include "ui/controls/palette.h"

class QPainter;

namespace qm {

struct SymbolTextLayout {
  QString symbol;    // empty: text alone
  QFont symbolFont;  // its size and weight decide the symbol's
  // The symbol sits at the leading edge of a frame this wide; 0 for the symbol's own width.
  qreal symbolFrameWidth = 0;
  QString text;
  QFont font;
  qreal spacing = 6;
  bool symbolAfterText = false;

  QSizeF size() const;
  // Distance from the top to the baseline.
  qreal baseline() const;
  void paint(QPainter& painter, const QPointF& topLeft, const QBrush& brush) const;
};

// The whole pixels that hold `size`.
QSize ceiledSize(const QSizeF& size);

// A widget showing one layout in a palette colour.
class SymbolTextView : public QWidget {
  Q_OBJECT

 public:
  SymbolTextView(SymbolTextLayout layout, DynamicColor color, QWidget* parent = nullptr);

  const SymbolTextLayout& textLayout() const { return layout_; }
  DynamicColor color() const { return color_; }
  void setContent(SymbolTextLayout layout, DynamicColor color);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolTextLayout layout_;
  DynamicColor color_;
};

}  // namespace qm
