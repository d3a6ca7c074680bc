#include "ui/controls/open_failure_alert.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/controls/alert_width.h"

namespace qm {

QMessageBox* showOpenFailureAlert(QWidget* parent, const QString& message,
                                  std::function<void(QMessageBox*)> closed) {
  auto* alert = new QMessageBox(parent);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Warning);
  QString title = QString::fromUtf8(kOpenFailureAlertTitle);
  alert->setWindowTitle(title);
  alert->setText(title);
  setOpenFailureMessage(*alert, message);
  fitAlertToTitle(*alert);
  QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  QObject::connect(alert, &QMessageBox::finished, alert, [alert, closed = std::move(closed)] {
    if (closed) closed(alert);
  });
  alert->open();
  return alert;
}

void setOpenFailureMessage(QMessageBox& alert, const QString& message) {
  alert.setInformativeText(message);
}

}  // namespace qm
