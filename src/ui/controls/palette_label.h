#pragma once
// A text label in a palette colour that follows the colour scheme. Wrapping text grows in height;
// a single line may be truncated in the middle or at the end when it does not fit, and then
// tells the whole text as its tooltip-free accessible name.

#include <QLabel>

#include "ui/controls/palette.h"

namespace qm {

class PaletteLabel : public QLabel {
  Q_OBJECT

 public:
  PaletteLabel(const QString& text, const QFont& font, DynamicColor color,
               QWidget* parent = nullptr);

  void setColor(DynamicColor color);
  DynamicColor color() const { return color_; }

  // One line, shortened with "…" at `mode` when it does not fit; Qt::ElideNone (the default)
  // draws as QLabel does. Turns word wrap off.
  void setElideMode(Qt::TextElideMode mode);
  Qt::TextElideMode elideMode() const { return elideMode_; }

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyColor();

  DynamicColor color_;
  Qt::TextElideMode elideMode_ = Qt::ElideNone;
};

}  // namespace qm
