#include <gtest/gtest.h>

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
  EXPECT_FALSE(shellExtensionHint(ShellExtensionState::notInstalled));

  std::filesystem::create_directories(folder);
  std::ofstream(folder / "metadata.json") << "{}";
  EXPECT_EQ(shellExtensionState(false, folder), ShellExtensionState::awaitingLogin);
  EXPECT_EQ(shellExtensionHint(ShellExtensionState::awaitingLogin),
            "Log out and back in once to finish enabling app blocking.");

  EXPECT_EQ(shellExtensionState(true, folder), ShellExtensionState::running);
  EXPECT_FALSE(shellExtensionHint(ShellExtensionState::running));
}

}  // namespace
}  // namespace qm
