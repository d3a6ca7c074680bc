/*
 * Builds a warning box whose title doubles as its main text, gives it a message and one button,
 * and opens it once its parent's window is placed. The box positions itself in its show handler,
 * when its size is known.
 */
#include "ui/controls/open_failure_alert.h"

#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include "ui/controls/alert_width.h"
#include "ui/controls/window_placement.h"

namespace qm {

namespace {

class OpenFailureAlert final : public QMessageBox {
 public:
  explicit OpenFailureAlert(QWidget* parent) : QMessageBox(parent) {
    // Placed here, not by Qt's guess at its parent's frame.
    setAttribute(Qt::WA_Moved);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    // The box takes its size from its text as it is shown.
    QMessageBox::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore, so the box keeps the
    // place the user may have moved it to.
    if (event->spontaneous()) return;
    if (QWidget* window = parentWidget()) {
      centreOverWindow(*this, *window);
    } else {
      centreInAvailableArea(*this);
    }
  }
};

}  // namespace

QMessageBox* showOpenFailureAlert(QWidget* parent, const QString& message,
                                  std::function<void(QMessageBox*)> closed) {
  auto* alert = new OpenFailureAlert(parent);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Warning);
  QString title = QString::fromUtf8(kOpenFailureAlertTitle);
  alert->setWindowTitle(title);
  alert->setText(title);
  setOpenFailureMessage(*alert, message);
  fitAlertToTitle(*alert);
  QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
  alert->setDefaultButton(ok);
  // Escape and the window's close button count as this button.
  alert->setEscapeButton(ok);
  // Deletion on close is deferred to the event loop, so the pointer is still valid when the
  // callback gets it.
  QObject::connect(alert, &QMessageBox::finished, alert, [alert, closed = std::move(closed)] {
    if (closed) closed(alert);
  });
  if (parent) {
    whenPlaced(*parent, *alert, [alert] { alert->open(); });
  } else {
    alert->open();
  }
  return alert;
}

void setOpenFailureMessage(QMessageBox& alert, const QString& message) {
  alert.setInformativeText(message);
}

}  // namespace qm
