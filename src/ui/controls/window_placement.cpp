#include "ui/controls/window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/x11_frame_extents.h"

namespace qm {

namespace {

// A manager answers at once; one that lists the request but does not answer costs no more than
// this on opening.
constexpr std::chrono::milliseconds kFrameAnswerTimeout{200};

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  return x11->connection();
}

// The frame an X11 window manager announces for `window`, never shown yet, when asked: the native
// window is made for the question. Absent elsewhere, or without an answer.
std::optional<QMargins> announcedFrame(QWidget& window) {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return std::nullopt;
  const auto native = static_cast<std::uint32_t>(window.winId());
  const auto extents = x11RequestFrameExtents(connection, native, kFrameAnswerTimeout);
  if (!extents) return std::nullopt;
  return QMargins(extents->left, extents->top, extents->right, extents->bottom);
}

// Where the user is: the monitor under the pointer, else the primary one.
QScreen* screenInUse() {
  if (QScreen* pointed = QGuiApplication::screenAt(QCursor::pos())) return pointed;
  return QGuiApplication::primaryScreen();
}

// Places `window` with its frame centred over `over`, inside `available`.
void place(QWidget& window, const QRect& over, const QRect& available) {
  auto centred = [&](const QMargins& frame) {
    return centredWindowGeometry(window.size(), window.minimumSize(), frame, over, available);
  };
  // First by the frame's top left, whatever size the frame turns out to have, so that the title
  // bar stays inside the area: a position given before the native window exists is the frame's.
  const QRect unframed = centred({});
  if (unframed.size() != window.size()) window.resize(unframed.size());
  window.move(unframed.topLeft());
  // Then by the window's own area, once the manager has said which frame it will draw.
  if (const auto frame = announcedFrame(window)) window.setGeometry(centred(*frame));
}

// Waits for the first exposure of a window, then for the turn after it.
class PlacementWait final : public QObject {
 public:
  PlacementWait(QWidget& window, QObject& context, std::function<void()> action)
      : QObject(&context), window_(&window), action_(std::move(action)) {
    window.windowHandle()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && window_ && watched == window_->windowHandle() &&
        window_->windowHandle()->isExposed()) {
      watched->removeEventFilter(this);
      // After the exposure is handled, so that the window's place on screen is known. The window
      // may be hidden again by then, and is waited for anew.
      QTimer::singleShot(0, this, [this] {
        QPointer<QWidget> window = window_;
        QObject* context = parent();
        std::function<void()> action = std::move(action_);
        deleteLater();
        if (window && context) whenPlaced(*window, *context, std::move(action));
      });
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void()> action_;
};

// See keepPlacesOfUnframedWindows.
class UnframedWindowPlaces final : public QObject, public QAbstractNativeEventFilter {
 public:
  UnframedWindowPlaces(QObject& owner, xcb_connection_t* connection) : QObject(&owner) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens)) {
      roots_.insert(screens.data->root);
    }
    // The native windows made from now on, which start as children of the root.
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
  }
  ~UnframedWindowPlaces() override {
    if (qApp) qApp->removeNativeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::PlatformSurface) return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !window->isTopLevel()) return false;
    const auto native = static_cast<xcb_window_t>(window->winId());
    switch (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()) {
      case QPlatformSurfaceEvent::SurfaceCreated:
        framed_[native] = false;
        break;
      case QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed:
        framed_.erase(native);
        break;
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        const auto window = framed_.find(configure->window);
        // Taken as a manager's own, which Qt believes.
        if (configure->event == configure->window && window != framed_.end() &&
            !window->second) {
          event->response_type |= 0x80;
        }
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        const auto window = framed_.find(reparent->window);
        if (reparent->event == reparent->window && window != framed_.end()) {
          window->second = !roots_.contains(reparent->parent);
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  std::unordered_set<xcb_window_t> roots_;
  // The top-level windows made since, by whether they are in a frame (or any other parent).
  std::unordered_map<xcb_window_t, bool> framed_;
};

}  // namespace

QRect centredWindowGeometry(QSize size, QSize minimum, const QMargins& frame, const QRect& over,
                            const QRect& available) {
  const int horizontal = frame.left() + frame.right();
  const int vertical = frame.top() + frame.bottom();
  const QSize fitted(std::max(std::min(size.width(), available.width() - horizontal),
                              minimum.width()),
                     std::max(std::min(size.height(), available.height() - vertical),
                              minimum.height()));
  const int frameWidth = fitted.width() + horizontal;
  const int frameHeight = fitted.height() + vertical;
  // Inside the area: its far edges first, so that its near ones win where it does not fit.
  auto inside = [](int centred, int start, int length, int extent) {
    return std::max(start, std::min(centred, start + length - extent));
  };
  const int x = inside(over.x() + (over.width() - frameWidth) / 2, available.x(),
                       available.width(), frameWidth);
  const int y = inside(over.y() + (over.height() - frameHeight) / 2, available.y(),
                       available.height(), frameHeight);
  return {QPoint(x + frame.left(), y + frame.top()), fitted};
}

QRect centredWindowGeometry(QSize size, QSize minimum, const QMargins& frame,
                            const QRect& available) {
  return centredWindowGeometry(size, minimum, frame, available, available);
}

void centreInAvailableArea(QWidget& window) {
  QScreen* screen = screenInUse();
  if (!screen) return;
  place(window, screen->availableGeometry(), screen->availableGeometry());
}

void centreOverWindow(QWidget& window, const QWidget& over) {
  const QWidget* target = over.window();
  const QRect frame = target->windowHandle() ? target->windowHandle()->frameGeometry()
                                             : target->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = target->screen();
  if (!screen) return;
  place(window, frame, screen->availableGeometry());
}

void whenPlaced(QWidget& widget, QObject& context, std::function<void()> action) {
  QWidget* window = widget.window();
  QWindow* handle = window->windowHandle();
  if (!handle || handle->isExposed() || window->testAttribute(Qt::WA_DontShowOnScreen)) {
    action();
    return;
  }
  new PlacementWait(*window, context, std::move(action));
}

void keepPlacesOfUnframedWindows(QObject& owner) {
  if (xcb_connection_t* connection = x11Connection()) new UnframedWindowPlaces(owner, connection);
}

}  // namespace qm
