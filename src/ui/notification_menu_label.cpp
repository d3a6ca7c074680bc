/*
 * Keeps a tray item's icon and tool tip in step with the model's menu-bar label, and passes the
 * model's overview requests on to the shell. Both signals serve only as a prompt to read the model
 * again, and the constructor makes the same two reads once, so state set before the connections is
 * not missed.
 */
#include "ui/notification_menu_label.h"

#include <QSystemTrayIcon>

#include "ui/application_shell.h"
#include "ui/menu_bar_mark.h"

namespace qm {

NotificationMenuLabel::Content NotificationMenuLabel::content(const AppModel::MenuBarLabel& label) {
  const QString title = QString::fromStdString(label.title);
  return {label.status, QString::fromLatin1(kAccessibilityPrefix) + title, title};
}

NotificationMenuLabel::NotificationMenuLabel(AppModel& model, ApplicationShell& shell,
                                             QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), model_(model), shell_(shell), tray_(tray) {
  connect(&model_, &AppModel::menuBarLabelChanged, this, [this] { redraw(); });
  connect(&model_, &AppModel::overviewRequestChanged, this,
          [this] { showOverview(model_.overviewRequest()); });
  redraw();
  // A request made before the label existed (while launching) is honoured once.
  showOverview(model_.overviewRequest());
}

QIcon NotificationMenuLabel::icon() const { return MenuBarMark{shown_.status}.icon(); }

void NotificationMenuLabel::showOverview(const std::optional<Uuid>& request) {
  // The qualification is needed: inside the class the plain name finds this member, not the free
  // function.
  qm::showOverview(shell_, request);
}

void NotificationMenuLabel::redraw() {
  shown_ = content(model_.menuBarLabel());
  // Without a tray, `shown_` is still current, so `icon()` answers correctly.
  if (!tray_) return;
  tray_->setIcon(icon());
  tray_->setToolTip(shown_.toolTip);
}

}  // namespace qm
