#include "appblock/shield_panel_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/shell_window_list.h"
#include "platform/x11_connection.h"

namespace qm {

namespace {

// Where the shield is drawn without a view.
const QColor kPlainColor(0x1d, 0x1d, 0x1f);

// A token no other shield of this process has, for the desktop to tell shields apart by title.
std::string newShieldToken() {
  static std::atomic<unsigned long long> next{0};
  return std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++next);
}

}  // namespace

QRegion roundedCornerRegion(QSize size, int radius) {
  const int width = size.width();
  const int height = size.height();
  if (width <= 0 || height <= 0) return {};
  radius = std::min({radius, width / 2, height / 2});
  if (radius <= 0) return QRegion(0, 0, width, height);
  // Built by union, which keeps the rectangles in the banded order every region operation of
  // Qt relies on: Qt clips each repaint of the window to its mask, and a region handed over out
  // of that order lets only scattered parts of a repaint reach the screen.
  QRegion region(0, radius, width, height - 2 * radius);
  for (int y = 0; y < radius; ++y) {
    // The distance of the row's centre from the corner circles' centre line.
    const double dy = radius - (y + 0.5);
    const double half = std::sqrt(std::max(0.0, double(radius) * radius - dy * dy));
    const int inset = static_cast<int>(std::lround(radius - half));
    region += QRect(inset, y, width - 2 * inset, 1);
    region += QRect(inset, height - 1 - y, width - 2 * inset, 1);
  }
  return region;
}

ShieldHostingView::ShieldHostingView(std::unique_ptr<ShieldOverlayView> root, QWidget* parent)
    : QWidget(parent), root_(root.release()) {
  root_->setParent(this);
  root_->setGeometry(rect());
}

void ShieldHostingView::setRootContent(ShieldOverlayContent content) {
  root_->setContent(std::move(content));
}

void ShieldHostingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  root_->setGeometry(rect());
}

ShieldPanelWindow::ShieldPanelWindow(WindowSystem& windowSystem, const ShieldPanelRequest& request,
                                     const ShieldOverlayViewFactory& makeView)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      windowSystem_(windowSystem),
      makeOverlay_(request.makeOverlay),
      fullScreen_(request.isTargetFullScreen) {
  if (windowSystem_.placesShields()) {
    // The desktop finds the shield by this title and places it; the window is not ours to name.
    token_ = newShieldToken();
    setWindowTitle(QString::fromUtf8(kShieldTitlePrefix.data(), kShieldTitlePrefix.size()) +
                   QString::fromStdString(token_));
  } else {
    covered_.reset(QWindow::fromWinId(static_cast<WId>(request.targetWindow)));
  }
  // The overlay's rounded corners let the covered window's corners show where a compositor runs.
  setAttribute(Qt::WA_TranslucentBackground);
  // Shown without the focus, even where the window manager would hand it to a new window.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);

  winId();  // the native window, so that it can be tied to the covered one before it is shown
  QWindow* window = windowHandle();
  if (covered_) window->setTransientParent(covered_.get());
  // A press anywhere brings the covered window forward before any view sees it.
  window->installEventFilter(this);
  // Each shield stands alone: the manager would move the transients of one window group
  // together.
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    x11LeaveWindowGroup(x11->connection(), static_cast<xcb_window_t>(winId()));
  }

  if (makeView) {
    if (auto view = makeView(request.overlay)) {
      hosting_ = new ShieldHostingView(std::move(view), this);
    }
  }
  if (!request.isTargetFullScreen && (request.canMove || request.canResize)) {
    chrome_ = new ShieldWindowChrome(windowSystem_, request.targetWindow, request.canMove,
                                     request.canResize, this);
    chrome_->raise();
  }
  setFrame(request.frame);
}

ShieldPanelWindow::~ShieldPanelWindow() {
  if (!token_.empty()) windowSystem_.removeShield(token_);
  // The native window goes while the window standing for the covered one still exists.
  destroy();
}

std::optional<WindowNumber> ShieldPanelWindow::windowNumber() const {
  if (!token_.empty()) return windowSystem_.shieldWindow(token_);
  return static_cast<WindowNumber>(winId());
}

void ShieldPanelWindow::setFrame(const DisplayRect& frame) {
  frame_ = frame;
  // Display pixels to the window's device-independent pixels.
  const double ratio = screen() ? screen()->devicePixelRatio() : 1.0;
  setGeometry(QRect(static_cast<int>(std::lround(frame.x / ratio)),
                    static_cast<int>(std::lround(frame.y / ratio)),
                    static_cast<int>(std::lround(frame.width / ratio)),
                    static_cast<int>(std::lround(frame.height / ratio))));
  update();
}

void ShieldPanelWindow::setWindowHint(Qt::WindowType hint, bool on) {
  // Told to the native window directly: changing a QWidget's flags would make its window anew,
  // with another number and without its covered window. Before the first show even that would
  // (Qt makes the window anew when it is shown with flags of its own), so a hidden shield is
  // told when it is shown.
  overrideWindowFlags(windowFlags().setFlag(hint, on));
  if (QWidget::isVisible()) windowHandle()->setFlag(hint, on);
}

void ShieldPanelWindow::updateShape() {
  if (uncomposited_ && !fullScreen_) {
    setMask(roundedCornerRegion(size(), kShieldCornerRadius));
  } else if (!mask().isEmpty()) {
    clearMask();
  }
}

void ShieldPanelWindow::showShield() {
  if (QWidget::isVisible()) return;
  // A compositing manager may have come or gone since the shield was last shown. Asked here
  // only: the question takes round trips to the X server, too many for every resize. Where the
  // desktop places shields it also composites them.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  uncomposited_ = x11 && token_.empty() &&
                  !x11CompositingManagerRunning(x11->connection(), x11ScreenNumber());
  updateShape();
  show();
  if (QWindow* window = windowHandle()) {
    window->setFlag(Qt::WindowStaysOnTopHint, windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
}

void ShieldPanelWindow::setLevel(int level) {
  level_ = level;
  if (!token_.empty()) {
    if (QWidget::isVisible()) placeShield(false);
    return;
  }
  setWindowHint(Qt::WindowStaysOnTopHint, level >= kFloatingLevel);
}

void ShieldPanelWindow::placeShield(bool front) {
  if (targetWindow) {
    windowSystem_.placeShield(token_, *targetWindow, level_ >= kFloatingLevel, front);
  }
}

void ShieldPanelWindow::orderFrontRegardless() {
  showShield();
  if (!token_.empty()) {
    placeShield(true);
    return;
  }
  raise();
}

void ShieldPanelWindow::orderAbove(WindowNumber) {
  if (!token_.empty()) {
    showShield();
    placeShield(false);
    return;
  }
  if (!QWidget::isVisible()) {
    showShield();  // the manager puts a new transient right above its parent
    return;
  }
  // Until the manager has mapped it, a new shield is still on its way there.
  if (!windowHandle() || !windowHandle()->isExposed()) return;
  // Leaving the "always on top" layer makes the manager put the transient back right above its
  // parent, without moving the parent or anything else.
  const bool floating = level_ >= kFloatingLevel;
  setWindowHint(Qt::WindowStaysOnTopHint, !floating);
  setWindowHint(Qt::WindowStaysOnTopHint, floating);
}

void ShieldPanelWindow::orderOut() {
  hide();
  if (!token_.empty()) windowSystem_.removeShield(token_);
}

void ShieldPanelWindow::refreshContent(const AppBlockingPresentation& presentation) {
  if (hosting_ && makeOverlay_) hosting_->setRootContent(makeOverlay_(presentation));
}

void ShieldPanelWindow::alignToTarget() {
  if (!targetWindow) return;
  const auto frame = windowSystem_.windowFrame(*targetWindow);
  if (!frame || !windowSystem_.primaryScreen()) return;
  // Display coordinates already start at the top-left corner, as the shield's own do.
  setFrame(*frame);
}

bool ShieldPanelWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && activateTarget) {
    activateTarget();
  }
  return false;
}

void ShieldPanelWindow::paintEvent(QPaintEvent*) {
  if (hosting_) return;
  QPainter painter(this);
  painter.fillRect(rect(), kPlainColor);
}

void ShieldPanelWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateShape();
  if (hosting_) hosting_->setGeometry(rect());
  if (chrome_) chrome_->setGeometry(rect());
}

ShieldPanelFactory shieldPanels(WindowSystem& windowSystem, ShieldOverlayViewFactory makeView) {
  return [&windowSystem, makeView = std::move(makeView)](
             const ShieldPanelRequest& request) -> std::shared_ptr<ShieldPanel> {
    return std::make_shared<ShieldPanelWindow>(windowSystem, request, makeView);
  };
}

}  // namespace qm
