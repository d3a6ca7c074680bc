#pragma once
// The appearance service: decides the colour scheme and the reduce-motion setting of the whole
// application and keeps `AppearanceState` current.
//
// The scheme is the user's `AppAppearance` choice when it is light or dark; otherwise the desktop
// portal's "color-scheme" of "org.freedesktop.appearance" (1 prefers dark, 2 prefers light), which
// is followed live through the portal's SettingChanged signal; otherwise the lightness of the Qt
// palette the desktop gave; otherwise light. Reduce motion is the portal's "reduced-motion" when
// it offers one. The portal is asked asynchronously, so the GUI never waits on the bus.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

#include "ui/appearance/app_appearance.h"
#include "ui/appearance/appearance_state.h"

namespace qm {

// The portal's color-scheme values.
inline constexpr std::uint32_t kPortalNoPreference = 0;
inline constexpr std::uint32_t kPortalPrefersDark = 1;
inline constexpr std::uint32_t kPortalPrefersLight = 2;

ColorScheme resolveColorScheme(AppAppearance choice, std::optional<std::uint32_t> portalColorScheme,
                               std::optional<ColorScheme> desktopPaletteScheme);

class Appearance final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
  static inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
  static inline const QString kSettingsInterface =
      QStringLiteral("org.freedesktop.portal.Settings");
  static inline const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
  static inline const QString kColorSchemeKey = QStringLiteral("color-scheme");
  static inline const QString kReducedMotionKey = QStringLiteral("reduced-motion");

  // Applies `choice` at once and starts reading the portal named `portalService` on `bus`.
  explicit Appearance(AppAppearance choice,
                      const QDBusConnection& bus = QDBusConnection::sessionBus(),
                      const QString& portalService = kPortalService,
                      AppearanceState& state = AppearanceState::shared(),
                      QObject* parent = nullptr);

  AppAppearance appAppearance() const { return choice_; }
  // Makes `choice` the application's appearance: `system` follows the desktop again, `light` and
  // `dark` fix the scheme whatever the desktop does. Storing the choice is the caller's part.
  void apply(AppAppearance choice);

  ColorScheme colorScheme() const { return state_.colorScheme(); }
  bool reduceMotion() const { return state_.reduceMotion(); }

  // What the portal said; absent before it answered, when it did not, or for an unusable value.
  std::optional<std::uint32_t> portalColorScheme() const { return portalColorScheme_; }
  std::optional<bool> portalReducedMotion() const { return portalReducedMotion_; }
  // True once the first reads of both portal keys have ended, answered or not.
  bool portalQueried() const { return pendingReads_ == 0; }

 signals:
  // A portal value was read or changed, or a first read ended.
  void portalChanged();

 private slots:
  void onSettingChanged(const QString& settingNamespace, const QString& key,
                        const QDBusVariant& value);

 private:
  void read(const QString& key, bool newMethod);
  void store(const QString& key, const QVariant& value);
  void update();

  AppAppearance choice_;
  QDBusConnection bus_;
  QString portalService_;
  AppearanceState& state_;
  std::optional<std::uint32_t> portalColorScheme_;
  std::optional<bool> portalReducedMotion_;
  int pendingReads_ = 0;
};

}  // namespace qm
