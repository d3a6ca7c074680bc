#pragma once
// Sleep and wake from systemd-logind: its Manager object announces PrepareForSleep(true) before
// the system suspends or hibernates and PrepareForSleep(false) after it has resumed. Only signals
// sent by the owner of the name "org.freedesktop.login1" count, so another program on the bus
// cannot fake a sleep. Without a system bus (a container, a minimal session) nothing is ever
// announced; that is logged once per process and is no error. No inhibitor is taken: sleeping
// is never delayed for this program.

#include <QDBusConnection>
#include <QObject>

#include "platform/power_events.h"

namespace qm {

class LogindPowerEvents final : public QObject, public PowerEventHandlers {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

  // Listens on the system bus. Main thread.
  explicit LogindPowerEvents(QObject* parent = nullptr);
  // Listens on `bus` (tests hand in a private one).
  explicit LogindPowerEvents(const QDBusConnection& bus, QObject* parent = nullptr);

  // Whether the bus was reached and the signal subscribed.
  bool isListening() const { return listening_; }

 private slots:
  void prepareForSleep(bool start);

 private:
  QDBusConnection bus_;
  bool listening_ = false;
};

}  // namespace qm
