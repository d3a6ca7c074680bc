#pragma once
// Small helpers of views that rebuild their rows from the state they show.

#include <QLayout>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/scheduler.h"

#include "ui/controls/palette.h"
#include "ui/controls/text_styles.h"

class QLayout;

namespace qm {

class PaletteLabel;
class SymbolTextView;

// Empties `layout`. Its widgets are hidden and deleted later, not at once: one of them may be the
// button whose click led here.
void clearLayout(QLayout& layout);

// Brings the rows of `layout` in line with `items`, in their order, one row per key: a row whose
// key is still there is kept and handed its item by `update`, a new key gets a row from `make`,
// and the others are hidden and deleted later (one may hold the button whose click led here).
template <class Key, class Row, class Item, class KeyOf, class Make, class Update>
void reconcileRows(QLayout& layout, std::map<Key, Row*>& rows, const std::vector<Item>& items,
                   KeyOf keyOf, Make make, Update update) {
  std::set<Key> keys;
  for (const Item& item : items) keys.insert(keyOf(item));
  while (QLayoutItem* entry = layout.takeAt(0)) delete entry;
  for (auto it = rows.begin(); it != rows.end();) {
    if (keys.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->hide();
    it->second->deleteLater();
    it = rows.erase(it);
  }
  for (const Item& item : items) {
    auto found = rows.find(keyOf(item));
    if (found == rows.end()) {
      found = rows.emplace(keyOf(item), make(item)).first;
    } else {
      update(*found->second, item);
    }
    layout.addWidget(found->second);
    found->second->show();  // a new row at once, not on the layout's next turn of the loop
  }
}

// A label in the style's font and `color` that wraps and grows in height.
PaletteLabel* wrappingLabel(const QString& text, TextStyle style, DynamicColor color);

// A symbol and a text on one line in the style's font and `color`, read as the text by assistive
// technology.
SymbolTextView* symbolTextLabel(const QString& symbol, const QString& text, TextStyle style,
                                DynamicColor color, qreal spacing = 6);

// Runs `work` once from the event loop (or from `scheduler`, when given), however often it was
// asked for before then; nothing once `context` is gone. For views that redraw after the values
// they read changed. The call belongs to `context`, which must outlive it.
class CoalescedCall {
 public:
  CoalescedCall(QObject* context, std::function<void()> work, Scheduler* scheduler = nullptr)
      : context_(context), work_(std::move(work)), scheduler_(scheduler) {}
  void request();

 private:
  void run();

  QPointer<QObject> context_;
  std::function<void()> work_;
  Scheduler* scheduler_;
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
