/*
 * Checks that activateOnlyWindowOfProcess asks for activation just when a single window belongs to
 * the given process. Each test that needs windows creates a FakeWindowManager, adds windows with
 * chosen process ids, makes the call and then reads the recorded activations. One private X server
 * serves the whole suite, so tests use separate ids to keep apart.
 */
#include "platform/x11_window_focus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "support/x11_desktop.h"

namespace qm {
namespace {

using test::FakeWindowManager;
using test::PrivateXServer;

class X11WindowFocusTest : public ::testing::Test {
 protected:
  // Runs before the suite's first test; display() dereferences the server and so depends on it.
  static void SetUpTestSuite() { server_ = std::make_unique<PrivateXServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static const std::string& display() { return server_->displayName(); }

  static std::unique_ptr<PrivateXServer> server_;
};

std::unique_ptr<PrivateXServer> X11WindowFocusTest::server_;

// Process ids that no window of another test on this private display uses.
constexpr pid_t kEmulator = 4242;

TEST_F(X11WindowFocusTest, AsksTheManagerToActivateTheOnlyWindowOfTheProcess) {
  FakeWindowManager manager(display());
  manager.addWindow(kEmulator + 1);
  xcb_window_t window = manager.addWindow(kEmulator);

  EXPECT_EQ(activateOnlyWindowOfProcess(kEmulator, display()), WindowFocusResult::activated);
  auto activations = manager.activations();
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].window, window);
  // In the EWMH standard, source 2 marks a request made on direct user action, 1 one from an
  // ordinary application.
  EXPECT_EQ(activations[0].source, 2u);
}

TEST_F(X11WindowFocusTest, NeverGuessesBetweenSeveralWindows) {
  FakeWindowManager manager(display());
  manager.addWindow(kEmulator + 10);
  manager.addWindow(kEmulator + 10);
  EXPECT_EQ(activateOnlyWindowOfProcess(kEmulator + 10, display()),
            WindowFocusResult::noSingleWindow);
  // No window at all gives the same result as two.
  EXPECT_EQ(activateOnlyWindowOfProcess(kEmulator + 11, display()),
            WindowFocusResult::noSingleWindow);
  EXPECT_TRUE(manager.activations().empty());
}

TEST_F(X11WindowFocusTest, AProcessIdOfAnotherMachineIsNotThisProcess) {
  FakeWindowManager manager(display());
  manager.addWindow(kEmulator + 20, "elsewhere.example");
  xcb_window_t local = manager.addWindow(kEmulator + 21, "");  // a window that does not say
  // Process ids are unique within one machine only, so a matching number from another host does
  // not count.
  EXPECT_EQ(activateOnlyWindowOfProcess(kEmulator + 20, display()),
            WindowFocusResult::noSingleWindow);
  EXPECT_EQ(activateOnlyWindowOfProcess(kEmulator + 21, display()), WindowFocusResult::activated);
  auto activations = manager.activations();
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].window, local);
}

TEST_F(X11WindowFocusTest, WithoutADisplayNothingIsActivated) {
  EXPECT_EQ(activateOnlyWindowOfProcess(kEmulator, ":9999"), WindowFocusResult::noDisplay);
  // The display works here; process id 0 alone leads to this result.
  EXPECT_EQ(activateOnlyWindowOfProcess(0, display()), WindowFocusResult::noSingleWindow);
}

}  // namespace
}  // namespace qm
