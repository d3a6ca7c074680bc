#pragma once
// The program's one button look: a rounded tile in the surface colour, or in the accent gradient
// with white text for the primary action of a view (`prominent`).

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace qm {

struct GraphiteButtonStyle {
  bool isEnabled = true;
  bool prominent = false;

  static constexpr int kFontPixelSize = 13;
  static constexpr int kHorizontalPadding = 14;
  static constexpr int kVerticalPadding = 9;
  static constexpr qreal kCornerRadius = 8;

  // Opacity of the whole button: 0.4 disabled, else 0.7 while pressed, else 1.
  static qreal opacity(bool isEnabled, bool pressed);
  // White when prominent, else the primary text colour.
  QColor foreground() const;
};

class GraphiteButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit GraphiteButton(const QString& text, bool prominent = false, QWidget* parent = nullptr);

  bool prominent() const { return prominent_; }
  void setProminent(bool prominent);
  // A symbol before the text; empty for none.
  void setSymbol(const QString& symbol);
  QString symbol() const { return symbol_; }

  GraphiteButtonStyle style() const { return {isEnabled(), prominent_}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool prominent_;
  QString symbol_;
};

}  // namespace qm
