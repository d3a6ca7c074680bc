/*
 * Runs a callback when the program shows a watched view and when a followed condition flips while
 * it is shown, keeping the last condition and an on-screen flag between events.
 */
#include "ui/controls/on_screen_refresh.h"

#include <QEvent>
#include <QWidget>

#include <utility>

namespace qm {

OnScreenRefresh::OnScreenRefresh(QWidget* view, std::function<void()> refresh)
    : QObject(view), refresh_(std::move(refresh)) {
  view->installEventFilter(this);
}

void OnScreenRefresh::follow(bool condition) {
  if (condition == condition_) return;
  // The first value is only recorded, as there is nothing yet for it to differ from.
  bool changed = condition_.has_value();
  condition_ = condition;
  if (changed && onScreen_) refresh_();
}

bool OnScreenRefresh::eventFilter(QObject*, QEvent* event) {
  // Spontaneous showing and hiding is the desktop's (minimised, another desktop), not a close.
  if (event->spontaneous()) return false;
  if (event->type() == QEvent::Show && !onScreen_) {
    onScreen_ = true;
    refresh_();
  } else if (event->type() == QEvent::Hide) {
    onScreen_ = false;
  }
  return false;
}

}  // namespace qm
