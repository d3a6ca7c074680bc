#pragma once
// Small helpers of views that rebuild their rows from the state they show.

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/scheduler.h"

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

// A symbol and a text on one line in the style's font and `color`, read as the text by assistive
// technology.
SymbolTextView* symbolTextLabel(const QString& symbol, const QString& text, TextStyle style,
                                DynamicColor color, qreal spacing = 6);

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

// A repeat on a scheduler that runs only while its owner wants it: the once-a-second redraw of
// a view while it is shown. Destroying it cancels the repeat.
class ScheduledRepeat {
 public:
  // `scheduler` must outlive it.
  ScheduledRepeat(Scheduler& scheduler, double intervalSeconds, std::function<void()> work)
      : scheduler_(scheduler), interval_(intervalSeconds), work_(std::move(work)) {}
  ~ScheduledRepeat() { setRunning(false); }
  ScheduledRepeat(const ScheduledRepeat&) = delete;
  ScheduledRepeat& operator=(const ScheduledRepeat&) = delete;

  // Starts the repeat, first after one interval, or cancels it; nothing when already so.
  void setRunning(bool running);
  bool isRunning() const { return timer_.has_value(); }

 private:
  Scheduler& scheduler_;
  double interval_;
  std::function<void()> work_;
  std::optional<TimerId> timer_;
};

// UTF-8 text as a QString.
QString qText(std::string_view text);

}  // namespace qm
