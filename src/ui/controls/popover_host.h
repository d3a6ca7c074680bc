#pragma once
// Shows a popover: a frameless tool window placed centred below an anchor widget (kept on the
// screen). It is not a `Qt::Popup`, which grabs the pointer, so a window-modal alert over it can
// still be clicked. It closes on Escape, on a press outside it and its anchor (a press on the
// anchor is left to the anchor, which toggles it), when the application is deactivated, and when
// it is hidden any other way. The host owns the popover while it is shown and deletes it (later)
// when it closes. Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qm {

// Whether `widget` is `ancestor` or lies inside it (across windows of the same parentage).
bool isWithinWidget(const QWidget* widget, const QWidget* ancestor);

class PopoverHost : public QObject {
  Q_OBJECT

 public:
  explicit PopoverHost(QWidget* anchor);
  ~PopoverHost() override;

  // Shows `popover` below the anchor, closing one shown before. The popover becomes a frameless
  // tool window parented to the anchor.
  void show(QWidget* popover);
  // Hides and deletes the popover; `closed` is emitted once. Nothing when none is shown.
  void close();
  bool isShown() const { return popover_ != nullptr; }
  QWidget* popover() const { return popover_; }
  // Places the popover again, after the anchor moved or the popover changed size.
  void place();

 signals:
  // The popover went away, whichever way.
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* anchor_;
  QPointer<QWidget> popover_;
};

}  // namespace qm
