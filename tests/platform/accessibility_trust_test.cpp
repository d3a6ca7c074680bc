/*
 * Checks that trust follows the session variables and a live X server at the moment of each call.
 * The fixture starts a private server and describes a plain X11 session; the tests then override
 * one variable at a time and ask the same object again. Overrides in inner blocks end with the
 * block, which brings the fixture's values back.
 */
#include "platform/accessibility_trust.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/scoped_environment.h"
#include "support/x11_desktop.h"

namespace qm {
namespace {

using test::PrivateXServer;
using test::ScopedEnvironment;

class X11AccessibilityTrustTest : public ::testing::Test {
 protected:
  // Declared first because display takes its name from it; a pointer, so that a test can stop the
  // server early.
  std::unique_ptr<PrivateXServer> server = std::make_unique<PrivateXServer>();
  ScopedEnvironment display{"DISPLAY", server->displayName()};
  // Cleared so that the desktop running the tests cannot influence the result.
  ScopedEnvironment wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnvironment sessionType{"XDG_SESSION_TYPE", "x11"};
  X11AccessibilityTrust trust;
};

TEST_F(X11AccessibilityTrustTest, AReachableX11DisplayIsTrustAndStaysSo) {
  EXPECT_TRUE(trust.isProcessTrusted());
  EXPECT_TRUE(trust.isProcessTrusted());
}

TEST_F(X11AccessibilityTrustTest, AWaylandSessionIsNeverTrusted) {
  {
    ScopedEnvironment compositor("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(trust.isProcessTrusted()) << "even with XWayland answering";
  }
  {
    // The session type alone is enough to refuse, with the X display still reachable.
    ScopedEnvironment type("XDG_SESSION_TYPE", "wayland");
    EXPECT_FALSE(trust.isProcessTrusted());
  }
  ScopedEnvironment empty("WAYLAND_DISPLAY", "");
  EXPECT_TRUE(trust.isProcessTrusted()) << "an empty WAYLAND_DISPLAY names no compositor";
}

TEST_F(X11AccessibilityTrustTest, NoDisplayOrOneThatRefusesIsNoTrust) {
  {
    ScopedEnvironment none("DISPLAY", std::nullopt);
    EXPECT_FALSE(trust.isProcessTrusted());
  }
  {
    ScopedEnvironment none("DISPLAY", "");
    EXPECT_FALSE(trust.isProcessTrusted());
  }
  // Well formed, but relies on no server running as display 4095.
  ScopedEnvironment absent("DISPLAY", ":4095");
  EXPECT_FALSE(trust.isProcessTrusted());
}

TEST_F(X11AccessibilityTrustTest, AServerThatWentAwayEndsTheTrust) {
  ASSERT_TRUE(trust.isProcessTrusted());
  // $DISPLAY still names the stopped server, so an earlier yes must not be remembered.
  server.reset();
  EXPECT_FALSE(trust.isProcessTrusted());

  // A new server on another display is found through the new $DISPLAY.
  PrivateXServer next;
  ScopedEnvironment moved("DISPLAY", next.displayName());
  EXPECT_TRUE(trust.isProcessTrusted());
}

}  // namespace
}  // namespace qm
