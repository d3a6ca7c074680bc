#pragma once
// The shield as a Qt window: a frameless, translucent top-level window without a shadow that
// never takes the keyboard focus, laid exactly over one window of a blocked application. It hosts
// the overlay view (`ShieldHostingView`) and, where the covered window can be moved or resized and
// is not in full screen, the window chrome above it. A press of the left button anywhere on it
// first brings the covered window forward, then reaches the overlay or the chrome, even while
// another application is active.
//
// On X11 each shield is a transient window of the window it covers and of no window group, so
// the window manager keeps it above that window wherever the window goes (raised, moved to
// another workspace, minimised) and moves it alone. Restack requests relative to a sibling are
// not kept by every manager (Openbox turns them into a plain raise or lower, and lowering a
// transient lowers its parent with it), but every manager puts a transient that enters its layer
// right above its parent: so a shown shield is put back directly above the covered window by a
// trip through the "always on top" layer, and a new one is placed there when it is shown. The
// floating level is that layer; the front is a raise.
//
// The overlay draws rounded corners on a translucent window, which only a compositing manager
// shows as such: without one (no owner of `_NET_WM_CM_S<screen>`) the corners would be black, so
// the window's own shape (the X11 SHAPE extension, through `QWidget::setMask`) cuts them off.
//
// Where the desktop places shields (GNOME on Wayland, whose clients cannot place or stack their
// own windows) the shield carries a token in its title, and ordering it in, out or to the front
// asks the desktop, which keeps it on the covered window's frame and directly above it.

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <memory>
#include <string>

#include "appblock/shield_overlay.h"
#include "appblock/shield_panel.h"
#include "appblock/shield_window_chrome.h"
#include "platform/window_system.h"

class QWindow;

namespace qm {

// Hosts the overlay view, which fills it, and hands it each new content.
class ShieldHostingView final : public QWidget {
 public:
  ShieldHostingView(std::unique_ptr<ShieldOverlayView> root, QWidget* parent = nullptr);

  ShieldOverlayView* rootView() const { return root_; }
  void setRootContent(ShieldOverlayContent content);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ShieldOverlayView* root_;  // a child
};

// The area of a `size` rectangle with its four corners rounded off at `radius` pixels, row by
// row: a pixel is kept when its centre lies inside the rounded rectangle. The whole rectangle
// for a radius of 0.
QRegion roundedCornerRegion(QSize size, int radius);

class ShieldPanelWindow final : public QWidget, public ShieldPanel {
 public:
  // Not shown until the layout pass orders it in. Without `makeView`, or when it makes none, the
  // shield is drawn in one plain colour.
  ShieldPanelWindow(WindowSystem& windowSystem, const ShieldPanelRequest& request,
                    const ShieldOverlayViewFactory& makeView);
  ~ShieldPanelWindow() override;

  std::optional<WindowNumber> windowNumber() const override;
  bool isVisible() const override { return QWidget::isVisible(); }
  DisplayRect frame() const override { return frame_; }
  void setFrame(const DisplayRect& frame) override;
  int level() const override { return level_; }
  void setLevel(int level) override;
  void orderFrontRegardless() override;
  void orderAbove(WindowNumber window) override;
  void orderOut() override;
  void refreshContent(const AppBlockingPresentation& presentation) override;

  // Puts the shield back onto the covered window after it was moved or resized.
  void alignToTarget();

  ShieldHostingView* hostingView() const { return hosting_; }
  ShieldWindowChrome* chrome() const { return chrome_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setWindowHint(Qt::WindowType hint, bool on);
  // Shows a hidden shield with the level it was given.
  void showShield();
  // Asks the desktop to keep the shield over its window at its level; `front` raises it too.
  void placeShield(bool front);
  // Cuts the rounded corners off the window where no compositing manager shows them (as last
  // asked when shown), and for its present size.
  void updateShape();

  WindowSystem& windowSystem_;
  std::unique_ptr<QWindow> covered_;  // stands for the covered window; not ours to change
  std::function<ShieldOverlayContent(const AppBlockingPresentation&)> makeOverlay_;
  ShieldHostingView* hosting_ = nullptr;  // a child, absent without a view
  ShieldWindowChrome* chrome_ = nullptr;  // a child, absent without handles
  DisplayRect frame_;
  int level_ = kNormalLevel;
  bool fullScreen_ = false;
  // No compositing manager shows the rounded corners, as asked when the shield was last shown.
  bool uncomposited_ = false;
  std::string token_;  // set where the desktop places shields
};

// Makes shields over `windowSystem`'s windows, each hosting a view made by `makeView`; they need
// a running QApplication.
ShieldPanelFactory shieldPanels(WindowSystem& windowSystem, ShieldOverlayViewFactory makeView);

}  // namespace qm
