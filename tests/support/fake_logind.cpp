/*
 * Runs a private message bus and a mock logind as child processes, and makes PrepareForSleep
 * signals travel over that bus. The constructor goes in stages, each waiting until the one before
 * is seen to work; the first that fails records its reason and ends the setup. Afterwards two
 * named connections to the same address are in play: one shared by the code under test and the
 * commands to the mock, the other sending signals under a different sender name.
 */
#include "support/fake_logind.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantList>

#include <atomic>
#include <filesystem>

#include "support/qt_application.h"
#include "support/scoped_environment.h"

namespace qm::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";

bool hasDbusmock() {
  ChildProcess check({kPython, "-c", "import dbusmock"});
  const int status = check.wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Qt finds connections by name across the process, so a repeated name would hand back an earlier
// object's connection. The counter keeps them apart: the first object gets numbers 1 ("test") and
// 2 ("stranger"), the next 3 and 4.
QString uniqueConnectionName(const char* role) {
  static std::atomic<int> next = 0;
  return QStringLiteral("fake-logind-%1-%2-%3").arg(role).arg(::getpid()).arg(++next);
}

}  // namespace

FakeLogind::FakeLogind()
    : connectionName_(uniqueConnectionName("test")),
      strangerName_(uniqueConnectionName("stranger")) {
  qtApplication();
  // The import check comes last because it needs the interpreter that the test before it looks
  // for.
  if (!std::filesystem::exists(kDaemon) || !std::filesystem::exists(kPython) || !hasDbusmock()) {
    unavailable_ = "dbus-daemon or python3-dbusmock is not installed (scripts/setup installs them)";
    return;
  }
  const std::filesystem::path socket = folder_ / "system_bus_socket";
  address_ = "unix:path=" + socket.string();
  daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      kDaemon, "--session", "--nofork", "--nopidfile", "--address=" + address_});
  if (!runEventLoopUntil([&] { return std::filesystem::exists(socket); })) {
    unavailable_ = "the private bus did not come up";
    return;
  }
  {
    // The stand-in takes the system bus from this variable, which it inherits.
    ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", address_);
    logind_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        kPython, "-m", "dbusmock", "--system", "--template", "logind"});
  }
  QDBusConnection connection = bus();
  // A running mock process may not have claimed its name yet, and calls sent before that would
  // fail. The connection test comes first so that the bus interface is only asked on a live
  // connection.
  if (!runEventLoopUntil([&] {
        return connection.isConnected() &&
               connection.interface()->isServiceRegistered(QString::fromLatin1(kLogindName));
      })) {
    unavailable_ = "python3-dbusmock's logind did not take its name on the private bus";
  }
}

// Takes things down in reverse: this process's connections, then the mock, then the bus it talks
// to. After a setup that stopped early the process pointers may be null, and resetting them does
// nothing.
FakeLogind::~FakeLogind() {
  QDBusConnection::disconnectFromBus(strangerName_);
  QDBusConnection::disconnectFromBus(connectionName_);
  logind_.reset();
  daemon_.reset();
}

// Opens the connection on the first call; later calls with the same name get that same connection
// back.
QDBusConnection FakeLogind::bus() const {
  return QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
}

bool FakeLogind::announcePrepareForSleep(bool start) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kLogindName), QString::fromLatin1(kLogindPath),
      QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
  // EmitSignal takes the interface, the signal's name, its D-Bus signature and a list of
  // arguments, so `start` is wrapped in a list: true goes out as "b" with [true].
  call << QString::fromLatin1(kManagerInterface) << QStringLiteral("PrepareForSleep")
       << QStringLiteral("b") << QVariant(QVariantList{QVariant(start)});
  // The call blocks until the mock answers, and an error reply gives false. True does not mean
  // that the code under test has handled the signal yet.
  return bus().call(call).type() == QDBusMessage::ReplyMessage;
}

// Path, interface and member equal those of the real announcement; only the sender differs. The
// result says that the message was queued for sending, not that anyone received it.
bool FakeLogind::announceAsStranger(bool start) {
  QDBusConnection stranger =
      QDBusConnection::connectToBus(QString::fromStdString(address_), strangerName_);
  QDBusMessage signal =
      QDBusMessage::createSignal(QString::fromLatin1(kLogindPath),
                                 QString::fromLatin1(kManagerInterface),
                                 QStringLiteral("PrepareForSleep"));
  signal << start;
  return stranger.send(signal);
}

}  // namespace qm::test
