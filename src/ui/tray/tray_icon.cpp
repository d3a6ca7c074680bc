#include "ui/tray/tray_icon.h"

#include <QSystemTrayIcon>

#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "ui/appearance/appearance.h"
#include "ui/tray/tray_status_label.h"
#include "ui/tray/tray_window.h"

namespace qm {

namespace {

std::optional<QRect> reportedGeometry(const QSystemTrayIcon& icon) {
  // A StatusNotifierItem host does not tell where it shows the icon: the geometry stays empty.
  QRect geometry = icon.geometry();
  if (!geometry.isValid() || geometry.isEmpty()) return std::nullopt;
  return geometry;
}

}  // namespace

TrayIcon::TrayIcon(AppModel& model, ApplicationShell& shell, TrayViewServices services,
                   QObject* parent)
    : QObject(parent),
      available_(QSystemTrayIcon::isSystemTrayAvailable()),
      icon_(std::make_unique<QSystemTrayIcon>()) {
  label_ = new TrayStatusLabel(model, shell, icon_.get(), this);
  window_ = std::make_unique<TrayWindow>(model, shell, std::move(services));
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) {
              toggleWindow();
            }
          });
  if (!available_) Logger(BundleInfo::bundleIdentifier(), "App").notice(kNoTrayMessage);
  // Shown also where no host was found: an X11 tray that starts later still takes it.
  icon_->show();
}

TrayIcon::~TrayIcon() {
  // The window first, then the label, both before the icon the label draws on.
  window_.reset();
  delete label_;
}

void TrayIcon::toggleWindow() { window_->toggle(reportedGeometry(*icon_)); }

void TrayIcon::followDesktopScheme(Appearance& appearance, bool recoloursSymbolic) {
  auto follow = [this, &appearance] {
    label_->setGlyphStyle(trayGlyphStyle(appearance.portalColorScheme()));
  };
  connect(&appearance, &Appearance::portalChanged, this, follow);
  follow();
  if (recoloursSymbolic) {
    label_->setSymbolicIconName(QString::fromStdString(BundleInfo::bundleIdentifier()));
  }
}

bool TrayIcon::recoloursSymbolicIcons(const QString& currentDesktop) {
  for (const QString& desktop : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0 ||
        desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace qm
