/*
 * Turns logind's PrepareForSleep signal into the will-sleep and did-wake announcements. The
 * constructor does all the setup: it checks the connection, then subscribes the private slot. If
 * either step fails, the object stays usable but silent, with `isListening()` false.
 */
#include "platform/logind_power_events.h"

#include <QDBusError>

#include <atomic>

#include "platform/bundle_info.h"
#include "platform/logging.h"

namespace qm {

namespace {

void logMissingBusOnce(const QDBusConnection& bus) {
  static std::atomic<bool> logged = false;
  // `exchange` returns the previous value, so exactly one caller in the process gets past this
  // line, even when several objects fail at the same time.
  if (logged.exchange(true)) return;
  std::string reason = bus.lastError().message().toStdString();
  Logger(BundleInfo::bundleIdentifier(), "Power")
      .notice("No system bus, so sleep and wake are not observed" +
              (reason.empty() ? std::string() : ": " + reason));
}

}  // namespace

LogindPowerEvents::LogindPowerEvents(QObject* parent)
    : LogindPowerEvents(QDBusConnection::systemBus(), parent) {}

LogindPowerEvents::LogindPowerEvents(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) {
    logMissingBusOnce(bus_);
    return;
  }
  // Naming the service makes QtDBus deliver only what its current owner sends.
  listening_ = bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                            QString::fromLatin1(kInterface), QStringLiteral("PrepareForSleep"),
                            this, SLOT(prepareForSleep(bool)));
  if (!listening_) logMissingBusOnce(bus_);
}

void LogindPowerEvents::prepareForSleep(bool start) {
  if (start) {
    announceWillSleep();
  } else {
    announceDidWake();
  }
}

}  // namespace qm
