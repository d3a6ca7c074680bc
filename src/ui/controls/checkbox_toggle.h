#pragma once
// A checkbox switch of the settings: the blocking checkbox's small square box beside a title,
// checked in the accent colour. It flips its own value when clicked, as an ordinary checkbox does;
// the owner hears of it through `toggled` and may set the value back.

#include <QAbstractButton>
#include <QFont>
#include <QString>

#include "ui/controls/accessibility.h"

namespace qm {

// Presented to assistive technology as a checkbox; its toggle clicks it.
class CheckboxToggle : public QAbstractButton, public AccessibleToggle {
  Q_OBJECT

 public:
  static constexpr int kBoxSize = 16;
  static constexpr int kSpacing = 6;

  CheckboxToggle(const QString& title, const QFont& font, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  bool accessibilityChecked() const override { return isChecked(); }
  void accessibilityToggle() override { click(); }

 protected:
  bool hitButton(const QPoint& position) const override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
