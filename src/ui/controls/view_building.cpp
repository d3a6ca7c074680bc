/*
 * Holds helpers for views that rebuild their content: emptying layouts, making labels, merging
 * redraw requests and switching a repeat on and off. CoalescedCall and ScheduledRepeat each keep
 * one piece of state, posted_ and timer_, that stops a second post or timer.
 */
#include "ui/controls/view_building.h"

#include <QLayout>
#include <QWidget>

#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"

namespace qm {

void clearLayout(QLayout& layout) {
  while (QLayoutItem* item = layout.takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      // A nested layout is itself the item taken, so it is emptied first and then destroyed by the
      // delete below. Deleting an item does not delete its widget.
      clearLayout(*inner);
    }
    delete item;
  }
}

PaletteLabel* wrappingLabel(const QString& text, TextStyle style, DynamicColor color) {
  auto* label = new PaletteLabel(text, styleFont(style), color);
  label->setWordWrap(true);
  return label;
}

SymbolTextView* symbolTextLabel(const QString& symbol, const QString& text, TextStyle style,
                                DynamicColor color, qreal spacing) {
  SymbolTextLayout layout;
  layout.symbol = symbol;
  layout.symbolFont = styleFont(style);
  layout.text = text;
  layout.font = styleFont(style);
  layout.spacing = spacing;
  auto* view = new SymbolTextView(layout, color);
  view->setAccessibleName(text);
  return view;
}

void CoalescedCall::request() {
  if (posted_ || !context_) return;
  posted_ = true;
  if (scheduler_) {
    // The call lives as long as its context, so it is reached only while that exists.
    scheduler_->post([context = context_, this] {
      if (context) run();
    });
    return;
  }
  // Qt drops the queued call if context_ is destroyed first.
  QMetaObject::invokeMethod(context_, [this] { run(); }, Qt::QueuedConnection);
}

void CoalescedCall::run() {
  // Cleared before the work, so a request made during it posts another run instead of being lost.
  posted_ = false;
  work_();
}

void ScheduledRepeat::setRunning(bool running) {
  if (running == timer_.has_value()) return;
  if (!running) {
    scheduler_.cancel(*timer_);
    timer_.reset();
    return;
  }
  // The work is the owner's, which outlives the repeat; the repeat ends before it does.
  timer_ = scheduler_.repeat(interval_, interval_, [this] { work_(); });
}

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qm
