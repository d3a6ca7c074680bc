#pragma once
// The one look of every text entry field: a surface fill inside a one-pixel border with rounded
// corners, the border in the accent colour while the field has the keyboard. It follows the
// colour scheme (the style's own frame all but vanishes on dark backgrounds) and is padded so
// that it stands as tall as the buttons beside it. Main thread only.

#include <QLineEdit>
#include <QTimeEdit>

class QPainter;

namespace qm {

// The field's box: the surface fill in the one-pixel border, accented while `focused`.
void paintRoundedField(QPainter& painter, const QRect& rect, bool focused);

class RoundedTextField : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr qreal kCornerRadius = 6;
  static constexpr int kHorizontalInset = 6;
  static constexpr int kVerticalInset = 4;

  explicit RoundedTextField(const QString& text = {}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A time field in the same look: the box drawn behind the text and the style's step arrows,
// without the style's own frame.
class RoundedTimeEdit : public QTimeEdit {
  Q_OBJECT

 public:
  explicit RoundedTimeEdit(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
