#include <gtest/gtest.h>

#include <QDBusConnection>

#include <fstream>

#include "platform/gnome_shell_window_system.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

TEST(ShellExtensionState, TellsAnInstalledExtensionThatAwaitsTheNextLogin) {
  test::TemporaryDirectory home;
  test::ScopedEnvironment dataHome("XDG_DATA_HOME", (home / "data").string());
  const auto folder = userShellExtensionFolder();
  EXPECT_EQ(folder, home / "data/gnome-shell/extensions" / kShellExtensionUUID);

  EXPECT_EQ(shellExtensionState(false, folder), ShellExtensionState::notInstalled);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "metadata.json") << "{}";
  EXPECT_EQ(shellExtensionState(false, folder), ShellExtensionState::awaitingLogin);
  EXPECT_EQ(shellExtensionState(true, folder), ShellExtensionState::running);
}

TEST(ShellExtensionState, TheTrustComesAtTheNextLoginOnlyWhileTheExtensionWaitsForIt) {
  test::TemporaryDirectory home;
  test::ScopedEnvironment dataHome("XDG_DATA_HOME", (home / "data").string());
  // No bus: the extension never answers.
  GnomeShellWindowSystem windows(QDBusConnection(QStringLiteral("qm-no-such-connection")));
  GnomeShellAccessibilityTrust trust(windows);
  EXPECT_FALSE(trust.isProcessTrusted());
  EXPECT_FALSE(trust.grantedAtNextLogin());

  std::filesystem::create_directories(userShellExtensionFolder());
  std::ofstream(userShellExtensionFolder() / "metadata.json") << "{}";
  EXPECT_TRUE(trust.grantedAtNextLogin());
}

}  // namespace
}  // namespace qm
