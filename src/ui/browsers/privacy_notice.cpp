/*
 * Builds a fixed notice once, in the constructor: a heading with a symbol above two wrapped
 * paragraphs stacked in one column, while painting adds only the outline around them.
 */
#include "ui/browsers/privacy_notice.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

const QString PrivacyNotice::kHeading = QStringLiteral("Privacy Notice");
const QString PrivacyNotice::kAccessParagraph = QStringLiteral(
    "The browser extension asks for access to all websites so Quillmere can block any site you "
    "choose. It checks open tab addresses against your list. On blocked pages, it adds a blocking "
    "screen and finds video and audio players to pause them.");
const QString PrivacyNotice::kLimitsParagraph = QStringLiteral(
    "The extension doesn’t read page text or form entries such as passwords and card details. It "
    "doesn’t access your browsing history or send tab addresses or page data off this computer.");

PrivacyNotice::PrivacyNotice(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  // Keeps the text clear of the outline, which paintEvent draws along the widget's edge without
  // the layout knowing of it.
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);

  QFont heading = styleFont(TextStyle::callout, QFont::DemiBold);
  auto* title = new SymbolTextView(
      SymbolTextLayout{QStringLiteral("hand.raised"), heading, 0, kHeading, heading, 6, false},
      Palette::secondaryText);
  title->setAccessibleName(kHeading);
  column->addWidget(title, 0, Qt::AlignLeft);
  for (const QString& paragraph : {kAccessParagraph, kLimitsParagraph}) {
    auto* label =
        new PaletteLabel(paragraph, styleFont(TextStyle::callout), Palette::secondaryText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(label);
  }
  // Vertically the size hint becomes a floor, so a layout may stretch the box but does not squeeze
  // the wrapped lines.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void PrivacyNotice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Palette::border(), 1));
  painter.setBrush(Qt::NoBrush);
  // The pen straddles its path, so the half-unit inset keeps the whole stroke inside the widget:
  // at width 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

}  // namespace qm
