/*
 * Writes desktop entries into temporary folders and checks what InstalledApplication::scanFolders
 * makes of them: which files count, the id each gets, which folder wins when an id repeats, and
 * the sorting. Folders are given in order of precedence, the user's before the system's. Names
 * depend on the locale variables, so the fixture sets those for each test. One test leaves
 * scanning aside and checks the list of folders itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "platform/installed_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;

// The extra text follows Exec and so still belongs to the [Desktop Entry] group; it has to be
// whole key=value lines.
std::string entry(std::string_view name, std::string_view extra = {}) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=app %U\n" +
         std::string(extra);
}

// Two application folders (a user's, then a system one) filled by each test, in English.
class InstalledApplicationCatalogTest : public ::testing::Test {
 protected:
  // ASSERT macros need a function that returns void, and a failure in here leaves write() but not
  // the test that called it.
  void write(const fs::path& path, std::string_view text) {
    ASSERT_TRUE(createPrivateDirectory(path.parent_path()));
    ASSERT_TRUE(writeFileAtomically(path, text));
  }

  // A default stop token has no source behind it, so a scan without one can't be cancelled.
  std::vector<InstalledApplication> scan(const std::set<std::string>& excluding = {},
                                         const std::stop_token& stop = {}) {
    return InstalledApplication::scanFolders({user, system}, excluding, stop);
  }

  static std::vector<std::string> ids(const std::vector<InstalledApplication>& catalog) {
    std::vector<std::string> result;
    for (const auto& application : catalog) result.push_back(application.id);
    return result;
  }
  static std::vector<std::string> names(const std::vector<InstalledApplication>& catalog) {
    std::vector<std::string> result;
    for (const auto& application : catalog) result.push_back(application.name);
    return result;
  }

  test::TemporaryDirectory root;
  // Both paths are built from root, which must therefore stay declared above them.
  fs::path user = root / "home/.local/share/applications";
  fs::path system = root / "usr/share/applications";
  // LC_ALL outranks the single LC_ variables, and those outrank LANG. With the first three unset,
  // LANG alone decides the language, whatever the machine running the tests uses.
  ScopedEnvironment all{"LC_ALL", std::nullopt};
  ScopedEnvironment messages{"LC_MESSAGES", std::nullopt};
  ScopedEnvironment time{"LC_TIME", std::nullopt};
  ScopedEnvironment lang{"LANG", "en_US.UTF-8"};
};

TEST_F(InstalledApplicationCatalogTest, IdsComeFromThePathBelowTheFolder) {
  write(system / "org.videolan.VLC.desktop", entry("VLC"));
  write(system / "kde4/kate.desktop", entry("Kate"));
  write(system / "a/b/Tool.DESKTOP", entry("Tool"));
  auto catalog = scan();
  // Each slash below the folder becomes a dash and the suffix goes, whatever its case:
  // "a/b/Tool.DESKTOP" gives "a-b-Tool". The order is that of the names Kate, Tool and VLC, not of
  // the ids.
  ASSERT_EQ(ids(catalog), (std::vector<std::string>{"kde4-kate", "a-b-Tool", "org.videolan.VLC"}));
  EXPECT_EQ(catalog[0].url, system / "kde4/kate.desktop");
  EXPECT_EQ(catalog[0].name, "Kate");
}

TEST_F(InstalledApplicationCatalogTest, TheFirstFolderShadowsLaterOnes) {
  write(user / "editor.desktop", entry("My Editor"));
  write(system / "editor.desktop", entry("Editor"));
  // The user's copy hides the system's application, or takes it off the menus.
  write(user / "player.desktop", entry("Player", "Hidden=true\n"));
  write(system / "player.desktop", entry("Player"));
  write(user / "viewer.desktop", entry("Viewer", "NoDisplay=true\n"));
  write(system / "viewer.desktop", entry("Viewer"));
  // An entry of the user that is not an application still names the id.
  write(user / "site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://a.example\n");
  write(system / "site.desktop", entry("Site"));
  // Four ids exist in both folders and one application is left. The first file found for an id
  // settles it, even when that file is hidden or no application, so the scan must note the id
  // before it decides whether to show the entry.
  auto catalog = scan();
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0].name, "My Editor");
  EXPECT_EQ(catalog[0].url, user / "editor.desktop");
}

TEST_F(InstalledApplicationCatalogTest, OnlyShownApplicationsAreOffered) {
  // A key spelled out as false counts like a missing one.
  write(system / "shown.desktop", entry("Shown", "NoDisplay=false\nHidden=false\n"));
  write(system / "hidden.desktop", entry("Hidden", "Hidden=true\n"));
  write(system / "nodisplay.desktop", entry("No Display", "NoDisplay=true\n"));
  write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://a.example\n");
  write(system / "directory.desktop", "[Desktop Entry]\nType=Directory\nName=Games\n");
  write(system / "broken.desktop", "Name=No group\n");
  write(system / "notes.txt", entry("Not an entry"));
  write(system / ".secret.desktop", entry("Dot file"));
  write(system / ".cache/inside.desktop", entry("In a hidden folder"));
  // A folder whose name ends in ".desktop" must not be read as an entry.
  ASSERT_TRUE(createPrivateDirectory(system / "folder.desktop"));
  write(system / "unnamed.desktop", "[Desktop Entry]\nType=Application\nExec=unnamed\n");
  // An entry without a Name is still offered, here as "unnamed", which is both its file's stem and
  // its Exec.
  EXPECT_EQ(names(scan()), (std::vector<std::string>{"Shown", "unnamed"}));
}

TEST_F(InstalledApplicationCatalogTest, ExcludedIdsNeverAppearFromAnyFolder) {
  write(user / "com.vantlow.Quillmere.desktop", entry("Quillmere"));
  write(system / "org.gnome.Terminal.desktop", entry("Terminal"));
  write(system / "firefox.desktop", entry("Firefox"));
  // One excluded id lies in the user's folder and the other in the system's.
  EXPECT_EQ(ids(scan({"com.vantlow.Quillmere", "org.gnome.Terminal"})),
            (std::vector<std::string>{"firefox"}));
}

TEST_F(InstalledApplicationCatalogTest, NamesAreInTheUsersLanguage) {
  // Replaces the fixture's English. The country part is not needed for a match: de_DE finds
  // Name[de], and an entry without a translation keeps its plain name.
  ScopedEnvironment german("LANG", "de_DE.UTF-8");
  write(system / "files.desktop", entry("Files", "Name[de]=Dateien\n"));
  write(system / "player.desktop", entry("Player"));
  EXPECT_EQ(names(scan()), (std::vector<std::string>{"Dateien", "Player"}));
}

TEST_F(InstalledApplicationCatalogTest, SortsLikeAFileManagerThenById) {
  write(system / "pad10.desktop", entry("pad 10"));
  write(system / "pad9.desktop", entry("Pad 9"));
  write(system / "zeta.desktop", entry("Zeta"));
  write(system / "eclair-b.desktop", entry("\u00C9clair"));
  write(system / "eclair-a.desktop", entry("eclair"));
  write(system / "eclipse.desktop", entry("Eclipse"));
  write(system / "able.desktop", entry("able"));
  // Names equal but for letter case: by id.
  write(user / "mail-b.desktop", entry("Mail"));
  write(system / "mail-a.desktop", entry("MAIL"));
  auto catalog = scan();
  // Digits compare as numbers, so 9 comes before 10, where a comparison by character would put "1"
  // first. Letter case does not count, and É sorts beside e, not after z.
  EXPECT_EQ(names(catalog),
            (std::vector<std::string>{"able", "eclair", "\u00C9clair", "Eclipse", "MAIL", "Mail",
                                      "Pad 9", "pad 10", "Zeta"}));
  // "mail-a" comes first though it is in the system folder and "mail-b" in the user's, so a tie is
  // settled by id and not by the order of scanning.
  EXPECT_EQ(ids(catalog)[4], "mail-a");
}

TEST_F(InstalledApplicationCatalogTest, ACancelledScanReturnsNothing) {
  write(system / "firefox.desktop", entry("Firefox"));
  std::stop_source stop;
  // This scan with the same token shows that there is something to find, so the empty result below
  // is due to the stop. A stopped scan gives an empty list, not the part read so far.
  ASSERT_EQ(scan({}, stop.get_token()).size(), 1u);
  stop.request_stop();
  EXPECT_TRUE(scan({}, stop.get_token()).empty());
}

TEST_F(InstalledApplicationCatalogTest, MissingFoldersAreSkipped) {
  write(system / "firefox.desktop", entry("Firefox"));
  // The missing folder comes first, so the scan has to carry on past it to find anything.
  auto catalog = InstalledApplication::scanFolders({root / "nowhere", system}, {});
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"firefox"}));
}

TEST_F(InstalledApplicationCatalogTest, FoldersAreTheXdgOnesThenFlatpaksExports) {
  fs::path dataHome = root / "home/.local/share";
  ScopedEnvironment home("XDG_DATA_HOME", dataHome.string());
  // The last two items name one folder, once with a trailing slash. It is expected once, at its
  // first place, since a duplicate would be scanned twice.
  ScopedEnvironment dirs("XDG_DATA_DIRS", (root / "usr/local/share").string() + ":" +
                                              (root / "usr/share").string() + ":" +
                                              (root / "usr/share/").string());
  std::vector<fs::path> expected = {dataHome / "applications",
                                    root / "usr/local/share/applications",
                                    root / "usr/share/applications"};
  auto folders = InstalledApplication::applicationFolders();
  // The system's Flatpak folder is listed only where Flatpak is installed.
  std::erase(folders, fs::path("/var/lib/flatpak/exports/share/applications"));
  EXPECT_EQ(folders, expected);

  // This folder did not exist during the first call and was left out. Once made, it is listed
  // after the XDG folders, so their entries take precedence over Flatpak's.
  fs::path userFlatpak = dataHome / "flatpak/exports/share/applications";
  ASSERT_TRUE(createPrivateDirectory(userFlatpak));
  expected.push_back(userFlatpak);
  folders = InstalledApplication::applicationFolders();
  std::erase(folders, fs::path("/var/lib/flatpak/exports/share/applications"));
  EXPECT_EQ(folders, expected);
}

TEST_F(InstalledApplicationCatalogTest, FlatpakEntriesAreLinksThatCount) {
  fs::path exported = root / "flatpak/app/org.example.Game/export/org.example.Game.desktop";
  // The real file lies outside both scanned folders and is reached through the link alone. The id
  // comes from the link's place, not from the target's path.
  write(exported, entry("Game"));
  ASSERT_TRUE(createPrivateDirectory(system));
  fs::create_symlink(exported, system / "org.example.Game.desktop");
  // A link to a folder is not followed.
  fs::create_directory_symlink(root / "flatpak/app/org.example.Game/export", system / "linked");
  // Had the linked folder been followed, the same file would also appear as
  // "linked-org.example.Game".
  EXPECT_EQ(ids(scan()), (std::vector<std::string>{"org.example.Game"}));
}

}  // namespace
}  // namespace qm
