/*
 * Combines the user's choice, the portal's answers and the desktop palette into the shared
 * appearance state. Portal values arrive by two paths, the first reads and the change signal, and
 * both end in store, which checks the value, keeps it and calls update. Since update recomputes
 * from the kept members, the two keys may be answered in either order.
 */
#include "ui/appearance/appearance.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace qm {

namespace {

// The newer ReadOne answers the value in one variant; the older Read wraps it in a second one.
QVariant unwrapped(QVariant value) {
  // Peels until a plain value is left, so one layer or several give the same result.
  while (value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  return value;
}

std::optional<std::uint32_t> unsignedValue(const QVariant& value) {
  switch (value.userType()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: {
      bool ok = false;
      qlonglong number = value.toLongLong(&ok);
      // Checked before narrowing: -1 would otherwise wrap to 4294967295, and 4294967296 to 0,
      // which reads as no preference.
      if (!ok || number < 0 || number > 0xFFFFFFFFLL) return std::nullopt;
      return static_cast<std::uint32_t>(number);
    }
    // Strings, booleans and doubles are refused here, although QVariant could convert them.
    default:
      return std::nullopt;
  }
}

}  // namespace

ColorScheme resolveColorScheme(AppAppearance choice, std::optional<std::uint32_t> portalColorScheme,
                               std::optional<ColorScheme> desktopPaletteScheme) {
  switch (choice) {
    case AppAppearance::light: return ColorScheme::light;
    case AppAppearance::dark: return ColorScheme::dark;
    case AppAppearance::system: break;
  }
  // An empty optional equals neither constant, so a missing answer and a no-preference 0 both fall
  // through to the palette.
  if (portalColorScheme == kPortalPrefersDark) return ColorScheme::dark;
  if (portalColorScheme == kPortalPrefersLight) return ColorScheme::light;
  return desktopPaletteScheme.value_or(ColorScheme::light);
}

Appearance::Appearance(AppAppearance choice, const QDBusConnection& bus,
                       const QString& portalService, AppearanceState& state, QObject* parent)
    : QObject(parent), choice_(choice), bus_(bus), portalService_(portalService), state_(state) {
  // Gives the state a scheme before the portal answers, and also when there is no bus to ask.
  update();
  if (!bus_.isConnected()) return;
  // The slot's parameter types must be known by name before QtDBus can match them.
  qRegisterMetaType<QDBusVariant>();
  // Subscribed before the reads are sent, so a change made while they are under way is still
  // heard.
  bus_.connect(portalService_, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
               this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  pendingReads_ = 2;
  read(kColorSchemeKey, true);
  read(kReducedMotionKey, true);
}

void Appearance::apply(AppAppearance choice) {
  choice_ = choice;
  update();
}

void Appearance::read(const QString& key, bool newMethod) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      portalService_, kPortalPath, kSettingsInterface,
      newMethod ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
  call << kAppearanceNamespace << key;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, key, newMethod] {
            watcher->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *watcher;
            // A portal of the first version has no ReadOne: ask it the older way.
            if (reply.isError() && newMethod &&
                reply.error().type() == QDBusError::UnknownMethod) {
              // Passing false means a second UnknownMethod ends the read instead of asking again.
              read(key, false);
              return;
            }
            if (!reply.isError()) store(key, reply.argumentAt(0));
            // The retry above returns before this line, so the count falls once per key, not once
            // per call.
            --pendingReads_;
            emit portalChanged();
          });
}

void Appearance::store(const QString& key, const QVariant& raw) {
  std::optional<std::uint32_t> number = unsignedValue(unwrapped(raw));
  if (key == kColorSchemeKey) {
    bool known = number == kPortalNoPreference || number == kPortalPrefersDark ||
                 number == kPortalPrefersLight;
    portalColorScheme_ = known ? number : std::nullopt;
  } else if (key == kReducedMotionKey) {
    // 1 gives true, another number gives false, and an unusable value clears what was known.
    portalReducedMotion_ = number ? std::optional<bool>(*number == 1) : std::nullopt;
  }
  update();
}

void Appearance::onSettingChanged(const QString& settingNamespace, const QString& key,
                                  const QDBusVariant& value) {
  // The subscription names no namespace or key, so other settings arrive here too and are dropped
  // before store.
  if (settingNamespace != kAppearanceNamespace) return;
  if (key != kColorSchemeKey && key != kReducedMotionKey) return;
  store(key, QVariant::fromValue(value));
  emit portalChanged();
}

// The setters ignore unchanged values, so this may run after every event; if both values differ,
// changed is emitted twice.
void Appearance::update() {
  state_.setColorScheme(
      resolveColorScheme(choice_, portalColorScheme_, state_.desktopPaletteScheme()));
  state_.setReduceMotion(portalReducedMotion_.value_or(false));
}

}  // namespace qm
