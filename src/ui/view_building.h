#pragma once
// Small helpers of views that rebuild their rows from the state they show.

#include <QPointer>
#include <QString>

#include <functional>
#include <string_view>

#include "ui/palette.h"
#include "ui/text_styles.h"

class QLayout;

namespace qm {

class PaletteLabel;
class SymbolTextView;

// Empties `layout`. Its widgets are hidden and deleted later, not at once: one of them may be the
// button whose click led here.
void clearLayout(QLayout& layout);

// A label in the style's font and `color` that wraps and grows in height.
PaletteLabel* wrappingLabel(const QString& text, TextStyle style, DynamicColor color);
// A symbol before a text, both in the style's font and `color`, read by its text.
SymbolTextView* symbolLabel(const QString& text, const QString& symbol, TextStyle style,
                            DynamicColor color);

// Runs `work` once from the event loop, however often it was asked for before then; nothing
// once `context` is gone. For views that redraw after the values they read changed.
class CoalescedCall {
 public:
  CoalescedCall(QObject* context, std::function<void()> work)
      : context_(context), work_(std::move(work)) {}
  void request();

 private:
  QPointer<QObject> context_;
  std::function<void()> work_;
  bool posted_ = false;
};

// UTF-8 text as a QString.
QString qText(std::string_view text);

}  // namespace qm
