#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantList>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/gnome_shell_window_system.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

void writeMetadata(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "metadata.json") << "{}";
}

TEST(ShellExtensionState, FollowsWhatTheShellReportsAndElseTheFolder) {
  test::TemporaryDirectory home;
  test::ScopedEnvironment dataHome("XDG_DATA_HOME", (home / "data").string());
  const auto folder = userShellExtensionFolder();
  EXPECT_EQ(folder, home / "data/gnome-shell/extensions" / kShellExtensionUUID);

  using State = ShellExtensionState;
  struct Case {
    std::optional<double> reported;  // absent: the shell does not know it
    State withoutFolder;
    State withFolder;
    State allExtensionsOff;  // with its folder, while the shell runs none of the user's
  };
  const Case cases[] = {
      {std::nullopt, State::notInstalled, State::awaitingLogin, State::awaitingLogin},
      // removed from the running shell
      {99, State::notInstalled, State::awaitingLogin, State::awaitingLogin},
      {2, State::disabled, State::disabled, State::userExtensionsDisabled},
      // loaded, never turned on: what a shell started with the switch off reports
      {6, State::disabled, State::disabled, State::userExtensionsDisabled},
      {7, State::disabled, State::disabled, State::userExtensionsDisabled},
      {3, State::failed, State::failed, State::failed},
      {4, State::failed, State::failed, State::failed},  // made for another GNOME version
      // turned on a moment ago, no bus name yet
      {1, State::silent, State::silent, State::silent},
      {8, State::silent, State::silent, State::silent},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    EXPECT_EQ(shellExtensionState(false, c.reported, true, folder), c.withoutFolder)
        << c.reported.value_or(-1);
    writeMetadata(folder);
    EXPECT_EQ(shellExtensionState(false, c.reported, true, folder), c.withFolder)
        << c.reported.value_or(-1);
    EXPECT_EQ(shellExtensionState(false, c.reported, false, folder), c.allExtensionsOff)
        << c.reported.value_or(-1);
    EXPECT_EQ(shellExtensionState(true, c.reported, true, folder), State::running);
  }
}

TEST(ShellExtensionState, WithoutAShellTheTrustComesAtTheNextLoginOnlyWhileTheFolderIsThere) {
  test::TemporaryDirectory home;
  test::ScopedEnvironment dataHome("XDG_DATA_HOME", (home / "data").string());
  // No bus: neither the extension nor the shell answers.
  GnomeShellWindowSystem windows(QDBusConnection(QStringLiteral("qm-no-such-connection")));
  GnomeShellAccessibilityTrust trust(windows);
  EXPECT_FALSE(trust.isProcessTrusted());
  EXPECT_EQ(trust.missingAccess(), MissingAccess::required);
  EXPECT_FALSE(trust.turnOnAccess());

  writeMetadata(userShellExtensionFolder());
  EXPECT_EQ(trust.missingAccess(), MissingAccess::atNextLogin);
}

// A stand-in for the shell's extension service (python3-dbusmock on a private bus): a headless
// shell cannot be made to fail our extension, so the error state comes from here.
class ShellStandIn {
 public:
  ShellStandIn() {
    test::qtApplication();
    if (auto reason = test::privateBusUnavailable()) {
      unavailable = *reason;
      return;
    }
    test::ChildProcess check({"/usr/bin/python3", "-c", "import dbusmock"});
    const int status = check.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      unavailable = "python3-dbusmock is not installed (scripts/setup installs it)";
      return;
    }
    bus = std::make_unique<test::PrivateBus>();
    {
      test::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus->address().toStdString());
      mock = std::make_unique<test::ChildProcess>(std::vector<std::string>{
          "/usr/bin/python3", "-m", "dbusmock", "--session", kShellBusName, kShellPath,
          kShellExtensionsInterface});
    }
    connection = bus->connect(QStringLiteral("shell-test"));
    if (!test::runEventLoopUntil([&] {
          return connection.interface()->isServiceRegistered(QString::fromLatin1(kShellBusName));
        })) {
      unavailable = "python3-dbusmock did not take the shell's name on the private bus";
    }
  }

  // The shell's `GetExtensionInfo` answers with `reply` (Python, a dictionary).
  bool answer(const QString& reply) {
    return mockCall("AddMethod", {QString(), QStringLiteral("GetExtensionInfo"),
                                  QStringLiteral("s"), QStringLiteral("a{sv}"),
                                  QStringLiteral("ret = ") + reply});
  }
  bool announce(const QVariantMap& state) {
    return mockCall("EmitSignal",
                    {QString::fromLatin1(kShellExtensionsInterface),
                     QStringLiteral("ExtensionStateChanged"), QStringLiteral("sa{sv}"),
                     QVariant(QVariantList{QString::fromLatin1(kShellExtensionUUID),
                                           QVariant(state)})});
  }
  // The shell's main switch for the user's extensions, at `on`.
  bool addMainSwitch(bool on) {
    return mockCall("AddProperty", {QString::fromLatin1(kShellExtensionsInterface),
                                    QString::fromLatin1(kUserExtensionsEnabledProperty), on});
  }
  // Flips the main switch as the Extensions app does; the stand-in announces the change.
  bool flipMainSwitch(bool on) {
    return connection.call(properties("Set", {QVariant::fromValue(QDBusVariant(on))})).type() ==
           QDBusMessage::ReplyMessage;
  }
  std::optional<bool> mainSwitch() {
    const QDBusMessage reply = connection.call(properties("Get", {}));
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
  }
  bool acceptEnabling() {
    return mockCall("AddMethod", {QString(), QStringLiteral("EnableExtension"),
                                  QStringLiteral("s"), QStringLiteral("b"),
                                  QStringLiteral("ret = True")});
  }
  // The arguments of each `EnableExtension` call so far.
  QStringList enabled() {
    QDBusMessage message = mockMessage("GetMethodCalls", {QStringLiteral("EnableExtension")});
    QDBusMessage reply = connection.call(message);
    QStringList uuids;
    if (reply.type() != QDBusMessage::ReplyMessage) return uuids;
    const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
      quint64 time = 0;
      QVariantList arguments;
      calls.beginStructure();
      calls >> time >> arguments;
      calls.endStructure();
      uuids << arguments.value(0).toString();
    }
    calls.endArray();
    return uuids;
  }

  std::optional<std::string> unavailable;
  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<test::ChildProcess> mock;
  QDBusConnection connection{QStringLiteral("qm-no-such-connection")};

 private:
  QDBusMessage mockMessage(const char* method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kShellBusName), QString::fromLatin1(kShellPath),
        QStringLiteral("org.freedesktop.DBus.Mock"), QString::fromLatin1(method));
    message.setArguments(arguments);
    return message;
  }
  QDBusMessage properties(const char* method, const QVariantList& value) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kShellBusName), QString::fromLatin1(kShellPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QString::fromLatin1(method));
    message.setArguments(QVariantList{QString::fromLatin1(kShellExtensionsInterface),
                                      QString::fromLatin1(kUserExtensionsEnabledProperty)} +
                         value);
    return message;
  }
  bool mockCall(const char* method, const QVariantList& arguments) {
    return connection.call(mockMessage(method, arguments)).type() == QDBusMessage::ReplyMessage;
  }
};

// The shell stand-in, and our extension installed in a temporary data folder.
class ShellExtensionTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shell.unavailable) GTEST_SKIP() << *shell.unavailable;
    writeMetadata(userShellExtensionFolder());
  }

  ShellStandIn shell;
  test::TemporaryDirectory home;
  test::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
};

// What the shell says of our extension decides why access is missing: an error, then turned
// off, then unknown to it (the folder tells the rest); each change reaches the change handler.
// The button's turning on is the shell's own `EnableExtension`.
TEST_F(ShellExtensionTrust, TheTrustFollowsTheShellsWordOnTheExtension) {
  ASSERT_TRUE(shell.answer(QStringLiteral(
      "{'state': dbus.Double(3.0), 'error': 'TypeError: boom', 'uuid': args[0]}")));

  GnomeShellWindowSystem windows(shell.connection);
  GnomeShellAccessibilityTrust trust(windows);
  int changes = 0;
  trust.setChangeHandler([&] { ++changes; });
  EXPECT_FALSE(trust.isProcessTrusted());
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.missingAccess() == MissingAccess::extensionFailed; }));
  EXPECT_EQ(changes, 1);

  ASSERT_TRUE(shell.announce({{QStringLiteral("state"), 2.0}}));
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.missingAccess() == MissingAccess::extensionDisabled; }));
  EXPECT_EQ(changes, 2);

  ASSERT_TRUE(shell.acceptEnabling());
  EXPECT_TRUE(trust.turnOnAccess());
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !shell.enabled().isEmpty(); }));
  EXPECT_EQ(shell.enabled(), QStringList{QString::fromLatin1(kShellExtensionUUID)});

  // The shell forgets it (an empty dictionary): the folder tells that the next login loads it.
  ASSERT_TRUE(shell.announce({}));
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.missingAccess() == MissingAccess::atNextLogin; }));
  EXPECT_EQ(changes, 3);
}

// The Extensions app's main switch off: the shell keeps every user extension off, whatever it
// is asked, so that is what the trust says, following the switch both ways; turning access on
// turns the switch on as well as our extension.
TEST_F(ShellExtensionTrust, TheTrustFollowsTheShellsMainSwitchAndTurnsItOnWithTheExtension) {
  // What a shell started with the switch off reports: loaded, never turned on.
  ASSERT_TRUE(shell.answer(QStringLiteral("{'state': dbus.Double(6.0), 'uuid': args[0]}")));
  ASSERT_TRUE(shell.addMainSwitch(false));

  GnomeShellWindowSystem windows(shell.connection);
  GnomeShellAccessibilityTrust trust(windows);
  int changes = 0;
  trust.setChangeHandler([&] { ++changes; });
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.missingAccess() == MissingAccess::userExtensionsDisabled; }));
  EXPECT_EQ(trust.userExtensionsEnabled(), false);

  // Flipped in the Extensions app: ours is then merely off, and back.
  int before = changes;
  ASSERT_TRUE(shell.flipMainSwitch(true));
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.missingAccess() == MissingAccess::extensionDisabled; }));
  EXPECT_EQ(changes, before + 1);
  before = changes;
  ASSERT_TRUE(shell.flipMainSwitch(false));
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.missingAccess() == MissingAccess::userExtensionsDisabled; }));
  EXPECT_EQ(changes, before + 1);

  ASSERT_TRUE(shell.acceptEnabling());
  EXPECT_TRUE(trust.turnOnAccess());
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return trust.userExtensionsEnabled() == true && !shell.enabled().isEmpty(); }));
  EXPECT_EQ(shell.mainSwitch(), true);
  EXPECT_EQ(shell.enabled(), QStringList{QString::fromLatin1(kShellExtensionUUID)});
}

}  // namespace
}  // namespace qm
