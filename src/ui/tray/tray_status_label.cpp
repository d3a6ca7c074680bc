/*
 * Keeps the tray icon and tooltip in step with the model's label and passes overview requests to
 * the shell. Model signals drive both, and the constructor runs each once itself. `redraw` stores
 * the label in `shown_` before calling `icon`, which reads the status from there.
 */
#include "ui/tray/tray_status_label.h"

#include <QSystemTrayIcon>

#include "ui/main_window/application_shell.h"
#include "ui/tray/tray_mark.h"

namespace qm {

TrayStatusLabel::Content TrayStatusLabel::content(const AppModel::MenuBarLabel& label) {
  const QString title = QString::fromStdString(label.title);
  return {label.status, QString::fromLatin1(kAccessibilityPrefix) + title, title};
}

TrayStatusLabel::TrayStatusLabel(AppModel& model, ApplicationShell& shell, QSystemTrayIcon* tray,
                                 QObject* parent)
    : QObject(parent), model_(model), shell_(shell), tray_(tray) {
  connect(&model_, &AppModel::menuBarLabelChanged, this, [this] { redraw(); });
  connect(&model_, &AppModel::overviewRequestChanged, this,
          [this] { showOverview(model_.overviewRequest()); });
  redraw();
  // A request made before the label existed (while launching) is honoured once.
  showOverview(model_.overviewRequest());
}

QIcon TrayStatusLabel::icon() const {
  const TrayBadge badge = trayBadge(shown_.status);
  if (!symbolicIconName_.isEmpty()) {
    const QString name = traySymbolicIconName(symbolicIconName_, badge);
    // A theme without the symbolic icon falls through to the drawn mark.
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  return trayMarkIcon(badge, glyphStyle_);
}

void TrayStatusLabel::setGlyphStyle(TrayGlyphStyle style) {
  // An unchanged style costs no redraw.
  if (style == glyphStyle_) return;
  glyphStyle_ = style;
  redraw();
}

void TrayStatusLabel::setSymbolicIconName(const QString& iconName) {
  if (iconName == symbolicIconName_) return;
  symbolicIconName_ = iconName;
  redraw();
}

void TrayStatusLabel::showOverview(const std::optional<Uuid>& request) {
  // Qualified, because the member of the same name hides the free function.
  qm::showOverview(shell_, request);
}

void TrayStatusLabel::redraw() {
  shown_ = content(model_.menuBarLabel());
  // Without a tray, `shown_` is still kept current.
  if (!tray_) return;
  tray_->setIcon(icon());
  tray_->setToolTip(shown_.toolTip);
}

}  // namespace qm
