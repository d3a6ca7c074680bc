#include "ui/tray/tray_window.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "policy/app_model.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/main_window/application_shell.h"
#include "ui/tray/setup_tray_view.h"
#include "ui/tray/tray_quit_controls.h"

namespace qm {

QRect trayWindowGeometry(QSize size, const std::optional<QRect>& icon, const QRect& available) {
  QRect frame(QPoint(0, 0), size);
  if (icon && icon->isValid()) {
    frame.moveLeft(icon->left() + (icon->width() - size.width()) / 2);
    // A panel at the bottom of the screen: the window opens upwards.
    if (icon->center().y() > available.center().y()) {
      frame.moveBottom(icon->top() - 1);
    } else {
      frame.moveTop(icon->bottom() + 1);
    }
  } else {
    frame.moveTopRight(available.topRight() + QPoint(-kTrayWindowMargin, kTrayWindowMargin));
  }
  // Inside the screen as far as it fits; the top edge wins over the bottom one.
  frame.moveLeft(
      std::max(available.left(), std::min(frame.left(), available.right() - size.width() + 1)));
  frame.moveTop(
      std::max(available.top(), std::min(frame.top(), available.bottom() - size.height() + 1)));
  return frame;
}

TrayWindow::TrayWindow(AppModel& model, ApplicationShell& shell, TrayViewServices services,
                       QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      model_(model),
      shell_(shell),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("tray"));
  setWindowTitle(QStringLiteral("Quillmere"));
  // A window opened from the panel comes to the front alone.
  services_.leave = [this] { dismiss(); };
  auto* layout = new QVBoxLayout(this);
  // The border, drawn by the window around its content.
  layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
  layout->setSpacing(0);
  // The window takes the size its content asks for, also when the content grows or shrinks.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(&model_, &AppModel::isSetupCompleteChanged, this, &TrayWindow::rebuild);
  rebuild();
}

TrayWindow::~TrayWindow() = default;

void TrayWindow::rebuild() {
  bool complete = model_.isSetupComplete();
  if (complete == showingTrayView_ && (setupView_ || trayView_)) return;
  showingTrayView_ = complete;
  // The old content may hold the button whose click led here.
  for (QWidget* old : {static_cast<QWidget*>(setupView_), static_cast<QWidget*>(trayView_)}) {
    if (!old) continue;
    old->hide();
    old->deleteLater();
  }
  setupView_ = nullptr;
  trayView_ = nullptr;
  QWidget* content;
  if (complete) {
    trayView_ = new TrayView(model_, shell_, services_, this);
    content = trayView_;
  } else {
    setupView_ = new SetupTrayView(shell_, services_.quit, TrayQuitControls::maker(), this);
    connect(setupView_->finishButton(), &QAbstractButton::clicked, this, &TrayWindow::dismiss);
    content = setupView_;
  }
  layout()->addWidget(content);
  content->show();
}

void TrayWindow::toggle(const std::optional<QRect>& icon) {
  if (isVisible()) {
    dismiss();
    return;
  }
  if (closedByFocusLossAt_ &&
      services_.views.clock.now().secondsSince(*closedByFocusLossAt_) < kReopenGuardSeconds) {
    closedByFocusLossAt_.reset();
    return;
  }
  open(icon);
}

void TrayWindow::open(const std::optional<QRect>& icon) {
  icon_ = icon;
  closedByFocusLossAt_.reset();
  activatedSinceShown_ = false;
  ++showings_;
  adjustSize();
  place();
  show();
  raise();
  activateWindow();
}

void TrayWindow::dismiss() { hide(); }

void TrayWindow::place() {
  QScreen* screen = nullptr;
  if (icon_ && icon_->isValid()) screen = QGuiApplication::screenAt(icon_->center());
  if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  setGeometry(trayWindowGeometry(size(), icon_, screen->availableGeometry()));
}

void TrayWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // New content keeps its place at the icon (a window above a bottom panel grows upwards).
  if (isVisible()) place();
}

bool TrayWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) activatedSinceShown_ = true;
  // Only a window that had the focus since it opened can lose it: a late notice of an earlier
  // showing must not close it again.
  if (event->type() == QEvent::WindowDeactivate && isVisible() && activatedSinceShown_) {
    // Decided once activation has settled: an alert or popover of the window's own takes the
    // focus without closing it.
    QTimer::singleShot(0, this, [this, showing = showings_] {
      // A notice that arrives while the window closes is stale once it has opened again.
      if (showing == showings_) closeIfFocusLeft();
    });
  }
  return QWidget::event(event);
}

bool TrayWindow::ownsActiveWindow() const {
  for (QWidget* window = QApplication::activeWindow(); window;
       window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
    if (window == this) return true;
  }
  return false;
}

void TrayWindow::closeIfFocusLeft() {
  if (!isVisible() || ownsActiveWindow()) return;
  closedByFocusLossAt_ = services_.views.clock.now();
  hide();
}

void TrayWindow::paintEvent(QPaintEvent*) {
  // Only the border shows: the content covers the rest. Without it a window over one of the
  // same colour would seem to have no edge.
  QPainter painter(this);
  painter.fillRect(rect(), Palette::border());
}

void TrayWindow::keyPressEvent(QKeyEvent* event) {
  // The quit confirmation takes Escape first through its own shortcut; what reaches the window
  // closes it.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qm
