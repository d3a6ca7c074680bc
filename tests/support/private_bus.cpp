/*
 * Runs a separate D-Bus daemon for tests. The constructor writes service files and a configuration
 * into the object's folder, starts the daemon on them and waits until its address can be read from
 * a file. connect then opens connections to that address under unique names, which the destructor
 * closes.
 */
#include "support/private_bus.h"

#include <QCoreApplication>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include "base/files.h"
#include "support/qt_application.h"

namespace qm::test {

namespace {

std::optional<std::filesystem::path> busDaemon() {
  return firstExecutable({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
}

// Qt keeps connections in a process-wide table by name, and asking for a name in use returns the
// existing connection, perhaps to another bus. "client" becomes, say, "client-4711-1", then
// "client-4711-2".
QString uniqueName(const QString& name) {
  static std::atomic<int> counter{0};
  return QStringLiteral("%1-%2-%3")
      .arg(name)
      .arg(QCoreApplication::applicationPid())
      .arg(++counter);
}

}  // namespace

std::optional<std::string> privateBusUnavailable() {
  if (!busDaemon()) return "dbus-daemon is not installed (scripts/setup installs dbus)";
  return std::nullopt;
}

PrivateBus::PrivateBus(const std::vector<std::string>& failingActivatableNames) {
  // Comes first because the wait for the address below runs the Qt event loop.
  qtApplication();
  if (!busDaemon()) throw std::runtime_error("dbus-daemon is not installed");
  const auto services = folder_ / "services";
  std::filesystem::create_directories(services);
  // /bin/false exits with an error at once, so the daemon knows these names but fails to start
  // them.
  for (const std::string& name : failingActivatableNames) {
    std::ofstream(services / (name + ".service"))
        << "[D-BUS Service]\nName=" << name << "\nExec=/bin/false\n";
  }
  // With unix:dir the daemon chooses the socket's name itself, so the address must be read back.
  // The temporary stream closes at the end of the statement, which puts the whole file on disk
  // before the daemon starts.
  std::ofstream(folder_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir="
      << folder_.path().string()
      << "</listen>\n"
         "  <servicedir>"
      << services.string()
      << "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";

  const auto addressFile = folder_ / "address";
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{busDaemon()->string(),
                               "--config-file=" + (folder_ / "bus.conf").string(), "--nofork",
                               "--print-address"},
      ChildProcess::Options{addressFile});
  std::string address;
  runEventLoopUntil([&] {
    auto text = readFileCapped(addressFile, 4096);
    // Without a newline the daemon may be only partway through writing, and a cut-off address
    // would be taken as complete.
    if (!text || text.contents->find('\n') == std::string::npos) return false;
    address = text.contents->substr(0, text.contents->find('\n'));
    return true;
  });
  // Still empty when the wait ran out of time.
  if (address.empty()) throw std::runtime_error("the private bus did not start");
  address_ = QString::fromStdString(address);
}

PrivateBus::~PrivateBus() {
  for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
}

QDBusConnection PrivateBus::connect(const QString& name) {
  const QString unique = uniqueName(name);
  // Noted before connecting, so the destructor also removes a connection that failed to open.
  connections_.push_back(unique);
  return QDBusConnection::connectToBus(address_, unique);
}

}  // namespace qm::test
