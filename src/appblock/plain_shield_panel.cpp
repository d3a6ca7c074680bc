#include "appblock/plain_shield_panel.h"

#include <QColor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <cmath>

#include "platform/x11_connection.h"

namespace qm {

namespace {

class ShieldWindow final : public QRasterWindow {
 public:
  std::function<void()> leftButtonPressed;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x1d, 0x1d, 0x1f));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && leftButtonPressed) leftButtonPressed();
    event->accept();
  }
};

class PlainShieldPanel final : public ShieldPanel {
 public:
  PlainShieldPanel(WindowNumber target, const DisplayRect& frame)
      : covered_(QWindow::fromWinId(static_cast<WId>(target))) {
    window_.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    // Shown without the focus, even where the window manager would hand it to a new window.
    window_.setProperty("_q_showWithoutActivating", true);
    if (covered_) window_.setTransientParent(covered_.get());
    // Each shield stands alone: the manager would move the transients of one window group
    // together.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      x11LeaveWindowGroup(x11->connection(), static_cast<xcb_window_t>(window_.winId()));
    }
    window_.leftButtonPressed = [this] {
      if (activateTarget) activateTarget();
    };
    setFrame(frame);
  }
  ~PlainShieldPanel() override { window_.destroy(); }

  std::optional<WindowNumber> windowNumber() const override {
    return static_cast<WindowNumber>(const_cast<ShieldWindow&>(window_).winId());
  }
  bool isVisible() const override { return window_.isVisible(); }
  DisplayRect frame() const override { return frame_; }
  void setFrame(const DisplayRect& frame) override {
    frame_ = frame;
    // Display pixels to the window's device-independent pixels.
    const double ratio = window_.screen() ? window_.screen()->devicePixelRatio() : 1.0;
    window_.setGeometry(QRect(static_cast<int>(std::lround(frame.x / ratio)),
                              static_cast<int>(std::lround(frame.y / ratio)),
                              static_cast<int>(std::lround(frame.width / ratio)),
                              static_cast<int>(std::lround(frame.height / ratio))));
    window_.requestUpdate();
  }
  int level() const override { return level_; }
  void setLevel(int level) override {
    level_ = level;
    window_.setFlag(Qt::WindowStaysOnTopHint, level >= kFloatingLevel);
  }
  void orderFrontRegardless() override {
    window_.show();
    window_.raise();
  }
  void orderAbove(WindowNumber) override {
    if (!window_.isVisible()) {
      window_.show();  // the manager puts a new transient right above its parent
      return;
    }
    // Until the manager has mapped it, a new shield is still on its way there.
    if (!window_.isExposed()) return;
    // Leaving the "always on top" layer makes the manager put the transient back right above its
    // parent, without moving the parent or anything else.
    const bool floating = level_ >= kFloatingLevel;
    window_.setFlag(Qt::WindowStaysOnTopHint, !floating);
    window_.setFlag(Qt::WindowStaysOnTopHint, floating);
  }
  void orderOut() override { window_.hide(); }
  void refreshContent(const AppBlockingPresentation&) override { window_.requestUpdate(); }

 private:
  std::unique_ptr<QWindow> covered_;  // stands for the covered window; not ours to change
  ShieldWindow window_;
  DisplayRect frame_;
  int level_ = kNormalLevel;
};

}  // namespace

ShieldPanelFactory plainShieldPanels() {
  return [](const ShieldPanelRequest& request) -> std::shared_ptr<ShieldPanel> {
    return std::make_shared<PlainShieldPanel>(request.targetWindow, request.frame);
  };
}

}  // namespace qm
