/*
 * Looks for the name in two steps, first over D-Bus and then from the kernel, and treats a failed
 * first step like a missing pretty name, so the second still runs. Nothing is cached: each call
 * asks again.
 */
#include "companion/computer_name.h"

#include <climits>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusVariant>

namespace qm {

namespace {

std::optional<std::string> prettyHostname(const QDBusConnection& systemBus) {
  if (!systemBus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
  const QDBusMessage reply = systemBus.call(call, QDBus::Block, kHostnamedTimeoutMs);
  // A timeout or a refused call comes back as an error message, not a reply. The check for
  // arguments keeps first() below from reading an empty list.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  // Sent as the user wrote it; only a name of nothing but blanks counts as none.
  const QString name = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
  if (name.trimmed().isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::optional<std::string> kernelHostName() {
  // The last byte is withheld from gethostname, so a name cut to fit still ends in a zero.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  const std::string name(buffer);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> computerName(const QDBusConnection& systemBus) {
  if (std::optional<std::string> pretty = prettyHostname(systemBus)) return pretty;
  return kernelHostName();
}

}  // namespace qm
