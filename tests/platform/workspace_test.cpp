#include "platform/workspace.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::ScopedEnvironment;
using test::TemporaryDirectory;

TEST(DesktopEntryTest, ReadsTheMainGroup) {
  auto entry = parseDesktopEntry(
      "# a comment\n"
      "[Desktop Entry]\r\n"
      "Type=Application\n"
      "Name=Codex\n"
      "Name[de]=Kodex\n"
      "Icon = codex\n"
      "Exec=codex\\sdesktop %u\n"
      "[Desktop Action New]\n"
      "Name=New Window\n"
      "Icon=other\n");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "Codex");
  EXPECT_EQ(entry->icon, "codex");
  EXPECT_EQ(entry->exec, "codex desktop %u");
}

TEST(DesktopEntryTest, OnlyVisibleApplicationsCount) {
  EXPECT_FALSE(parseDesktopEntry("").has_value());
  EXPECT_FALSE(parseDesktopEntry("Type=Application\nName=No group\n").has_value());
  EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Link\nName=Site\n").has_value());
  EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nName=No type\n").has_value());
  EXPECT_FALSE(
      parseDesktopEntry("[Desktop Entry]\nType=Application\nHidden=true\n").has_value());
  // NoDisplay only keeps it out of menus: the application is still installed.
  EXPECT_TRUE(
      parseDesktopEntry("[Desktop Entry]\nType=Application\nNoDisplay=true\n").has_value());
  // Keys of a later group never count.
  EXPECT_FALSE(
      parseDesktopEntry("[Other]\nType=Application\n[Desktop Entry]\nName=X\n").has_value());
}

class XdgWorkspaceTest : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& dataDirectory, const std::string& name,
             const std::string& text) {
    std::filesystem::create_directories(dataDirectory / "applications");
    std::ofstream(dataDirectory / "applications" / name) << text;
  }

  TemporaryDirectory directory;
  std::filesystem::path user = directory / "user";
  std::filesystem::path system = directory / "system";
};

TEST_F(XdgWorkspaceTest, TheFirstDataFolderHoldingTheEntryDecides) {
  write(system, "com.openai.codex.desktop",
        "[Desktop Entry]\nType=Application\nName=System Codex\nIcon=codex\n");
  XdgWorkspace workspace({user, system});
  auto found = workspace.application("com.openai.codex");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->identifier, "com.openai.codex");
  EXPECT_EQ(found->name, "System Codex");
  EXPECT_EQ(found->desktopFile, system / "applications" / "com.openai.codex.desktop");

  write(user, "com.openai.codex.desktop",
        "[Desktop Entry]\nType=Application\nName=My Codex\nIcon=mine\n");
  EXPECT_EQ(workspace.application("com.openai.codex")->name, "My Codex");
  // The user's hidden entry removes the system's.
  write(user, "com.openai.codex.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_FALSE(workspace.application("com.openai.codex").has_value());
}

TEST_F(XdgWorkspaceTest, IdentifiersNameOneFileInsideTheFolder) {
  write(system, "x.desktop", "[Desktop Entry]\nType=Application\nName=X\n");
  XdgWorkspace workspace({user / "applications" / "..", system});
  EXPECT_TRUE(workspace.application("x").has_value());
  EXPECT_FALSE(workspace.application("").has_value());
  EXPECT_FALSE(workspace.application("../applications/x").has_value());
  EXPECT_FALSE(workspace.application("..").has_value());
  EXPECT_FALSE(workspace.application("missing").has_value());
}

TEST_F(XdgWorkspaceTest, AnOversizedEntryIsUnreadable) {
  write(system, "big.desktop",
        "[Desktop Entry]\nType=Application\nName=Big\n" +
            std::string(XdgWorkspace::kMaxDesktopFileSize, '#'));
  EXPECT_FALSE(XdgWorkspace({system}).application("big").has_value());
}

TEST_F(XdgWorkspaceTest, EnvironmentFoldersFollowTheXdgRules) {
  ScopedEnvironment home("HOME", directory.path().string());
  ScopedEnvironment dataHome("XDG_DATA_HOME", user.string());
  ScopedEnvironment dataDirs("XDG_DATA_DIRS", "relative/ignored:" + system.string() + ":");
  EXPECT_EQ(XdgWorkspace::environmentDataDirectories(),
            (std::vector<std::filesystem::path>{user, system}));

  write(system, "org.example.Tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\n");
  EXPECT_TRUE(XdgWorkspace().application("org.example.Tool").has_value());

  ScopedEnvironment noDirs("XDG_DATA_DIRS", std::nullopt);
  ScopedEnvironment noHome("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(XdgWorkspace::environmentDataDirectories(),
            (std::vector<std::filesystem::path>{directory / ".local" / "share",
                                                "/usr/local/share/", "/usr/share/"}));
}

}  // namespace
}  // namespace qm
