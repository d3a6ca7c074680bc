// The focus program run for real by the launcher, against a private X11 display whose stand-in
// window manager records what it is asked to activate.

#include <gtest/gtest.h>

#include "launch/launch_fixtures.h"
#include "launch/session_launcher.h"
#include "platform/manual_scheduler.h"
#include "support/child_process.h"
#include "support/fake_process_table.h"
#include "support/fake_workspace.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "support/x11_desktop.h"

namespace qm {
namespace {

using test::FakeProcessTable;

class FocusProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApplication();
    // The session (pid 500, on /dev/pts/3) runs below the emulator, a real process.
    processes.add(500, emulator.pid(), "node", "/dev/pts/3");
    processes.add(emulator.pid(), 1, "xterm");
  }

  std::optional<OpenFailure> focus() {
    std::optional<std::optional<OpenFailure>> result;
    launcher.focusTerminal(launch_test::identityOf(500, processes),
                           [&](auto failure) { result = failure; });
    EXPECT_TRUE(test::runEventLoopUntil([&] { return result.has_value(); }));
    return result.value_or(OpenFailure{OpenError{"no answer"}});
  }

  test::PrivateXServer server;
  test::ScopedEnvironment display{"DISPLAY", server.displayName()};
  test::FakeWindowManager manager{server.displayName()};
  test::ChildProcess emulator;  // stands for the terminal emulator that owns the window
  test::TemporaryDirectory directory;
  FakeProcessTable processes;
  test::FakeWorkspace workspace;
  InMemoryUserDefaults defaults;
  ManualScheduler scheduler;
  SessionLauncher launcher{
      {defaults, workspace, processes, scheduler, directory / "launchers", QM_FOCUS_PROGRAM}};
};

TEST_F(FocusProgramTest, RaisesTheEmulatorsOnlyWindow) {
  manager.addWindow(emulator.pid() + 1);
  xcb_window_t window = manager.addWindow(emulator.pid());
  EXPECT_EQ(focus(), std::nullopt);
  auto activations = manager.activations();
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].window, window);
}

TEST_F(FocusProgramTest, NeverRaisesAWindowThatMayBeTheWrongOne) {
  manager.addWindow(emulator.pid());
  manager.addWindow(emulator.pid());
  EXPECT_EQ(focus(), OpenFailure{OpenError{std::string(open_text::kFocusFailed)}});

  test::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
  EXPECT_EQ(focus(), OpenFailure{OpenError{std::string(open_text::kFocusFailed)}});
  EXPECT_TRUE(manager.activations().empty());
}

}  // namespace
}  // namespace qm
