#pragma once
// This computer's name as the user sees it, which a newly paired device is told: systemd's
// hostnamed pretty name ("Ana’s laptop"), else the kernel's host name. The caller falls back to
// its own fixed name when both are empty.

#include <QDBusConnection>
#include <optional>
#include <string>

namespace qm {

// hostnamed's PrettyHostname on `systemBus`, else gethostname(); absent when both are empty.
// Asks hostnamed synchronously, waiting at most `kHostnamedTimeoutMs`.
std::optional<std::string> computerName(const QDBusConnection& systemBus);

inline constexpr int kHostnamedTimeoutMs = 1000;

}  // namespace qm
