#pragma once
// The companion host as the application runs it on Linux: the peripheral manager over BlueZ on
// the system bus, the pair registry in the desktop's Secret Service, and this computer's name
// from hostnamed.

#include <QDBusConnection>
#include <memory>

#include "companion/companion_host.h"

namespace qm {

// `defaults` and `mainScheduler` must outlive the host; the wall clock is the system's.
std::unique_ptr<CompanionHost> makeLinuxCompanionHost(
    UserDefaults& defaults, bool isSetupComplete, Scheduler& mainScheduler,
    QDBusConnection systemBus = QDBusConnection::systemBus());

}  // namespace qm
