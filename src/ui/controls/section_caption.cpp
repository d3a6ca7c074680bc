/*
 * Fixes the font and colour of a PaletteLabel; captionFont() is static because it runs before the
 * base class is constructed.
 */
#include "ui/controls/section_caption.h"

#include "ui/controls/text_styles.h"

namespace qm {

QFont SectionCaption::captionFont() {
  QFont font = systemFont(11, QFont::Medium, true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  font.setCapitalization(QFont::MixedCase);
  return font;
}

SectionCaption::SectionCaption(const QString& title, QWidget* parent)
    : PaletteLabel(title, captionFont(), Palette::secondaryText, parent) {}

}  // namespace qm
