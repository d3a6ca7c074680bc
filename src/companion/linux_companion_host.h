#pragma once
// The companion host as the application runs it on Linux: the peripheral manager over BlueZ on
// the system bus, the pair registry in the secret store the application hands it (the desktop's
// Secret Service), and this computer's name from hostnamed.

#include <QDBusConnection>
#include <memory>

#include "companion/companion_host.h"

namespace qm {

// `defaults`, `mainScheduler` and `secrets` (the user's Secret Service store in the application)
// must outlive the host; the wall clock is the system's.
std::unique_ptr<CompanionHost> makeLinuxCompanionHost(
    UserDefaults& defaults, bool isSetupComplete, Scheduler& mainScheduler, SecretStore& secrets,
    QDBusConnection systemBus = QDBusConnection::systemBus());

}  // namespace qm
