/*
 * Empties layouts, builds styled labels and merges repeated redraw requests for views that
 * recreate their content. The widget helpers return objects without a parent, so the caller has to
 * place them in a layout or widget.
 */
#include "ui/view_building.h"

#include <QLayout>
#include <QWidget>

#include "ui/palette_label.h"
#include "ui/symbol_text.h"

namespace qm {

void clearLayout(QLayout& layout) {
  while (QLayoutItem* item = layout.takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearLayout(*inner);
    }
    // Deleting a widget's item leaves the widget alone, but for a nested layout the item is the
    // layout itself.
    delete item;
  }
}

PaletteLabel* wrappingLabel(const QString& text, TextStyle style, DynamicColor color) {
  auto* label = new PaletteLabel(text, styleFont(style), color);
  label->setWordWrap(true);
  return label;
}

SymbolTextView* symbolLabel(const QString& text, const QString& symbol, TextStyle style,
                            DynamicColor color) {
  const QFont font = styleFont(style);
  auto* label = new SymbolTextView(SymbolTextLayout{symbol, font, 0, text, font, 6, false}, color);
  label->setAccessibleName(text);
  return label;
}

void CoalescedCall::request() {
  if (posted_ || !context_) return;
  posted_ = true;
  QMetaObject::invokeMethod(
      context_,
      [this] {
        // Cleared before the work runs, so a request made during the work queues another run.
        posted_ = false;
        work_();
      },
      Qt::QueuedConnection);
}

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qm
