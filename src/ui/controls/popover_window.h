#pragma once
// A popover: a frameless tool window with the background colour and a one-pixel border, placed
// centred below the widget it belongs to (kept on the screen). It is not a `Qt::Popup`, which
// would grab the pointer. It closes on Escape, on a press anywhere outside it (a press on its
// anchor is taken by the closing, so that it does not reopen the popover at once) and when the
// application is deactivated, and then tells `dismissed` once. Main thread only.

#include <QPointer>
#include <QWidget>

namespace qm {

class PopoverWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows `content` (taken over) below `anchor`; does not show it yet. The window is a child of
  // `owner` (the anchor when null) and goes with it.
  PopoverWindow(QWidget* anchor, QWidget* content, QWidget* owner = nullptr);
  ~PopoverWindow() override;

  QWidget* content() const { return content_; }
  // Shows the window at its place and gives it the keyboard focus.
  void present();
  // Places the window again below its anchor, as after the anchor moved or the content grew.
  void place();
  // Hides the window; `dismissed` follows once, however it was closed.
  void dismiss();

 signals:
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
  QWidget* content_;
  bool dismissed_ = false;
};

}  // namespace qm
