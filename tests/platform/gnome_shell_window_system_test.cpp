// The GNOME window system's reading of the window list against a stand-in of our Shell extension:
// python3-dbusmock on a private bus, serving `ListWindows` with the answer the test sets, late
// when the test makes it sleep before answering (as a compositor busy for a second does).

#include "platform/gnome_shell_window_system.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/qt_application.h"

namespace qm {
namespace {

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
// Past the window system's 500 ms bound on the call.
constexpr const char* kLateSeconds = "1.5";

const std::string kOneWindow =
    R"({"windows": [{"id": 7, "pid": 4242, "wm_class": "org.example.Editor",)"
    R"( "frame": [10, 20, 400, 300], "showing": true}], "focus": 7,)"
    R"( "screen": [0, 0, 1280, 800]})";
const std::string kNoWindows = R"({"windows": [], "screen": [0, 0, 1280, 800]})";

class GnomeShellWindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::privateBusUnavailable()) GTEST_SKIP() << *reason;
    test::qtApplication();
    if (QProcess::execute(QM_PYTHON3, {"-c", "import dbusmock"}) != 0) {
      GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    }
    bus_ = std::make_unique<test::PrivateBus>();
    control_ = std::make_unique<QDBusConnection>(bus_->connect("control"));
    ASSERT_NO_FATAL_FAILURE(startExtension());
    windows_ = std::make_unique<GnomeShellWindowSystem>(bus_->connect("client"));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return windows_->isAvailable(); }));
  }

  void TearDown() override {
    windows_.reset();
    extension_.reset();
  }

  // The stand-in takes the extension's name, path and interface; `ListWindows` is set apart.
  void startExtension() {
    extension_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->address().toStdString(), QM_PYTHON3,
        "-m", "dbusmock", kShellExtensionBusName, kShellExtensionPath,
        kShellExtensionInterface});
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
          return control_->interface()
              ->isServiceRegistered(QString::fromLatin1(kShellExtensionBusName))
              .value();
        },
        30))
        << "python3-dbusmock did not start";
  }

  // Makes `ListWindows` answer `json`; late when `late`. Returns once the stand-in has it.
  void answer(const std::string& json, bool late = false) {
    std::string code = "ret = '" + json + "'";
    if (late) code = std::string("import time\ntime.sleep(") + kLateSeconds + ")\n" + code;
    QDBusMessage add = QDBusMessage::createMethodCall(kShellExtensionBusName, kShellExtensionPath,
                                                      kMockInterface, "AddMethod");
    add << QString::fromLatin1(kShellExtensionInterface) << QStringLiteral("ListWindows")
        << QString() << QStringLiteral("s") << QString::fromStdString(code);
    const QDBusMessage reply = control_->call(add);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  // The list read in a new turn of the event loop.
  const ShellWindowList& readAnew() {
    windows_->invalidate();
    return windows_->list();
  }

  // Reads anew until the list has `count` windows (a prompt answer can still be slow under load).
  bool readsWindows(std::size_t count) {
    return test::runEventLoopUntil([&] { return readAnew().windows.size() == count; }, 30);
  }

  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<QDBusConnection> control_;
  std::unique_ptr<test::ChildProcess> extension_;
  std::unique_ptr<GnomeShellWindowSystem> windows_;
};

TEST_F(GnomeShellWindowListTest, ALateAnswerKeepsTheLastListAndAPromptEmptyOneEmptiesIt) {
  answer(kOneWindow);
  ASSERT_TRUE(readsWindows(1));
  EXPECT_EQ(windows_->activeWindow(), WindowNumber(7));
  EXPECT_EQ(windows_->applicationWindows(4242).size(), 1u);

  // The shell answers only after the call gave up: its windows are still there.
  answer(kNoWindows, true);
  const ShellWindowList& kept = readAnew();
  ASSERT_EQ(kept.windows.size(), 1u);
  EXPECT_EQ(kept.windows.front().number, WindowNumber(7));
  EXPECT_EQ(kept.focus, WindowNumber(7));

  // An answer in time that lists none is read as none.
  answer(kNoWindows);
  EXPECT_TRUE(readsWindows(0));
  EXPECT_FALSE(windows_->activeWindow().has_value());
}

TEST_F(GnomeShellWindowListTest, AShellThatWentAwayListsNothingAndANewOneStartsFromNone) {
  answer(kOneWindow);
  ASSERT_TRUE(readsWindows(1));

  extension_->kill();
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !windows_->isAvailable(); }));
  ASSERT_NO_FATAL_FAILURE(startExtension());
  answer(kOneWindow, true);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return windows_->isAvailable(); }));
  // The new shell's first answer comes late: nothing of the last shell's list is kept.
  EXPECT_TRUE(readAnew().windows.empty());
}

}  // namespace
}  // namespace qm
