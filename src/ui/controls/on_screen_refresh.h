#pragma once
// A refresh that belongs to a view's time on screen: it runs each time the view comes on screen
// and again whenever the condition it follows changes (either way) while the view is shown. The
// overview and the tray window ask the model to check Safari this way. A view minimised or
// covered by another window stays on screen. Main thread only.

#include <QObject>

#include <functional>
#include <optional>

class QWidget;

namespace qm {

class OnScreenRefresh : public QObject {
  Q_OBJECT

 public:
  // Follows the showing and hiding of `view`, which owns the refresh.
  OnScreenRefresh(QWidget* view, std::function<void()> refresh);

  bool onScreen() const { return onScreen_; }

  // The condition's current value; a change after the first value runs the refresh while shown.
  void follow(bool condition);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> refresh_;
  std::optional<bool> condition_;
  bool onScreen_ = false;
};

}  // namespace qm
