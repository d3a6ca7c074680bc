#pragma once
// The small caption above a section: monospaced, 11 px medium, 1 px of extra letter spacing, in
// the secondary text colour, shown exactly as given (no change of case).

#include "ui/controls/palette_label.h"

namespace qm {

class SectionCaption : public PaletteLabel {
  Q_OBJECT

 public:
  explicit SectionCaption(const QString& title, QWidget* parent = nullptr);

  static QFont captionFont();
};

}  // namespace qm
