/*
 * Runs InstalledApplication::fromURL over desktop entries written into a temporary folder and
 * checks which paths it accepts and which id, url and name it derives. The fixture points the XDG
 * data variables and the locale variables at known values, so that the machine's own settings do
 * not show in a result. The tests at the end need no files: they drive the locale matching and the
 * choice of the locale variable directly, the two rules a localized name depends on.
 */
#include "platform/installed_application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "platform/desktop_entry.h"
#include "platform/workspace.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;

// Ends with a line break, so a test can append a key such as Hidden=true and it lands in the main
// group.
constexpr std::string_view kPlayer =
    "[Desktop Entry]\nType=Application\nName=Player\nExec=player %U\n";

// Desktop entries in a user data folder, a system data folder and a folder of neither.
class InstalledApplicationTest : public ::testing::Test {
 protected:
  // Creates the parent folders first, since a case may name a path several levels down. The checks
  // are EXPECT, because ASSERT cannot be used in a function that returns a value.
  fs::path write(const fs::path& path, std::string_view text) {
    EXPECT_TRUE(createPrivateDirectory(path.parent_path()));
    EXPECT_TRUE(writeFileAtomically(path, text));
    return path;
  }

  // Declared first because the paths below are built from it and the variables from those paths;
  // destruction runs the other way round, so the folder outlives them.
  test::TemporaryDirectory root;
  fs::path userData = root / "home/.local/share";
  fs::path systemData = root / "usr/share";
  ScopedEnvironment dataHome{"XDG_DATA_HOME", userData.string()};
  ScopedEnvironment dataDirs{"XDG_DATA_DIRS", systemData.string()};
  ScopedEnvironment all{"LC_ALL", std::nullopt};
  ScopedEnvironment messages{"LC_MESSAGES", std::nullopt};
  ScopedEnvironment lang{"LANG", "en_US.UTF-8"};
};

TEST_F(InstalledApplicationTest, TheExtensionIsDesktopInAnyCase) {
  for (const char* name : {"a.desktop", "b.DESKTOP", "c.Desktop"}) {
    auto path = write(root / "apps" / name, kPlayer);
    EXPECT_TRUE(InstalledApplication::fromURL(path)) << name;
  }
  // To std::filesystem, ".desktop" is a name without an extension, so it is refused like "f".
  for (const char* name : {"d.desktops", "e.desktop.bak", "f", "g.app", ".desktop"}) {
    auto path = write(root / "apps" / name, kPlayer);
    EXPECT_FALSE(InstalledApplication::fromURL(path)) << name;
  }
}

TEST_F(InstalledApplicationTest, OnlyReadableApplicationsThatAreNotHiddenCount) {
  struct Case {
    const char* description;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"an application", std::string(kPlayer), true},
      {"a link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n", false},
      {"no type", "[Desktop Entry]\nName=Player\n", false},
      {"hidden", std::string(kPlayer) + "Hidden=true\n", false},
      {"hidden false", std::string(kPlayer) + "Hidden=false\n", true},
      {"no main group", "[Desktop Action New]\nType=Application\nName=Player\n", false},
      {"larger than the cap",
       std::string(kPlayer) + "X-Padding=" + std::string(XdgWorkspace::kMaxDesktopFileSize, 'x'),
       false},
  };
  for (const auto& c : cases) {
    auto path = write(root / "apps/player.desktop", c.text);
    EXPECT_EQ(InstalledApplication::fromURL(path).has_value(), c.accepted) << c.description;
  }
  EXPECT_FALSE(InstalledApplication::fromURL(root / "apps/missing.desktop"));
  ASSERT_TRUE(createPrivateDirectory(root / "apps/folder.desktop"));
  EXPECT_FALSE(InstalledApplication::fromURL(root / "apps/folder.desktop"));
}

TEST_F(InstalledApplicationTest, TheIdIsTheDesktopFileIdBelowAnApplicationsFolder) {
  struct Case {
    fs::path path;
    const char* id;
  };
  // Below an applications folder, the path relative to it becomes the id, with "-" for "/" and
  // without the extension: a/b/Tool.DESKTOP gives a-b-Tool. Elsewhere the folders are dropped and
  // the file name alone counts, so elsewhere/sub/firefox.desktop gives firefox.
  const Case cases[] = {
      {userData / "applications/org.videolan.VLC.desktop", "org.videolan.VLC"},
      {systemData / "applications/kde4/kate.desktop", "kde4-kate"},
      {systemData / "applications/a/b/Tool.DESKTOP", "a-b-Tool"},
      {root / "elsewhere/sub/firefox.desktop", "firefox"},
      {systemData / "not-applications/player.desktop", "player"},
  };
  for (const auto& c : cases) {
    write(c.path, kPlayer);
    auto application = InstalledApplication::fromURL(c.path);
    ASSERT_TRUE(application) << c.path;
    EXPECT_EQ(application->id, c.id) << c.path;
    EXPECT_EQ(application->url, c.path);
  }
  // A path that only passes through an applications folder is judged where it ends.
  auto outside = userData / "applications/../elsewhere/editor.desktop";
  // Written under its plain path. The applications folder in the other spelling exists by now, as
  // the first case wrote into it, so ".." resolves on disk too.
  write(userData / "elsewhere/editor.desktop", kPlayer);
  EXPECT_EQ(InstalledApplication::fromURL(outside)->id, "editor");
}

TEST_F(InstalledApplicationTest, TheNameIsLocalizedThenPlainThenTheFileName) {
  const std::string localized =
      "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\n"
      "Name[de_CH]=Dateie\nName[sr@latin]=Datoteke\n";
  struct Case {
    const char* description;
    std::optional<std::string> locale;  // LC_ALL
    std::string text;
    const char* name;
  };
  const Case cases[] = {
      {"country match first", "de_CH.UTF-8", localized, "Dateie"},
      {"language of another country", "de_AT.UTF-8", localized, "Dateien"},
      {"modifier", "sr_RS@latin", localized, "Datoteke"},
      {"no translation", "fr_FR.UTF-8", localized, "Files"},
      {"C locale", "C", localized, "Files"},
      {"LANG when LC_ALL is unset", std::nullopt, localized, "Files"},
      {"no Name", "de_DE", "[Desktop Entry]\nType=Application\n", "player-app"},
      {"an empty Name is kept", "de_DE", "[Desktop Entry]\nType=Application\nName=\n", ""},
      {"a translation without a plain Name", "de_DE",
       "[Desktop Entry]\nType=Application\nName[de]=Spieler\n", "Spieler"},
      {"escapes undone", "en", "[Desktop Entry]\nType=Application\nName=A\\sB\n", "A B"},
  };
  for (const auto& c : cases) {
    // Overrides the fixture's LC_ALL for one round. With nullopt it stays unset and LANG,
    // en_US.UTF-8, decides; the text has no English translation, so the plain Name is used.
    ScopedEnvironment locale("LC_ALL", c.locale);
    auto path = write(root / "apps/player-app.desktop", c.text);
    auto application = InstalledApplication::fromURL(path);
    ASSERT_TRUE(application) << c.description;
    EXPECT_EQ(application->name, c.name) << c.description;
  }
}

TEST(DesktopEntryTest, LocalizedValuesFollowTheFormatsMatchingOrder) {
  DesktopEntryValues values = {{"Name", "Plain"},
                               {"Name[sr_RS@latin]", "full"},
                               {"Name[sr_RS]", "country"},
                               {"Name[sr@latin]", "modifier"},
                               {"Name[sr]", "language"}};
  // The codeset is ignored: sr_RS.UTF-8@latin matches Name[sr_RS@latin].
  EXPECT_EQ(localizedDesktopEntryValue(values, "Name", "sr_RS.UTF-8@latin"), "full");
  EXPECT_EQ(localizedDesktopEntryValue(values, "Name", "sr_RS"), "country");
  // Nothing matches the country here, so the modifier is tried before the bare language.
  EXPECT_EQ(localizedDesktopEntryValue(values, "Name", "sr_ME@latin"), "modifier");
  EXPECT_EQ(localizedDesktopEntryValue(values, "Name", "sr_ME"), "language");
  EXPECT_EQ(localizedDesktopEntryValue(values, "Name", "en_US"), std::nullopt);
  EXPECT_EQ(localizedDesktopEntryValue(values, "Name", ""), std::nullopt);
}

TEST(DesktopEntryTest, MessagesLocaleComesFromTheFirstVariableSet) {
  // An empty LC_ALL counts as unset, so LC_MESSAGES is asked next.
  ScopedEnvironment all("LC_ALL", "");
  ScopedEnvironment messages("LC_MESSAGES", "de_DE.UTF-8");
  ScopedEnvironment lang("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(messagesLocaleName(), "de_DE.UTF-8");
  // POSIX means no translation and ends the search: LANG is not asked, or the result would be
  // fr_FR.UTF-8.
  ScopedEnvironment posix("LC_MESSAGES", "POSIX");
  EXPECT_EQ(messagesLocaleName(), "");
}

}  // namespace
}  // namespace qm
