#pragma once
// One installed application as the rule editors name it. On the Mac that is an application
// bundle; on Linux it is the application's XDG desktop entry: its identifier is the desktop-file
// id, its name the entry's Name in the user's language, its location the entry file.

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace qm {

struct InstalledApplication {
  std::string id;              // the desktop-file id, e.g. "org.videolan.VLC" or "kde4-kate"
  std::string name;            // the display name
  std::filesystem::path url;   // the desktop entry file, as given

  // The application whose desktop entry is at `url`. Absent unless the file's extension is
  // "desktop" in any letter case, it can be read (at most `XdgWorkspace::kMaxDesktopFileSize`
  // bytes), its [Desktop Entry] group has Type=Application and it is not Hidden=true.
  //
  // `id` is the path below the first "applications" folder of the XDG data folders that holds
  // the file, with "/" turned into "-" and without the extension; for a file elsewhere, its name
  // without the extension. `name` is Name localized for the messages locale (LC_ALL,
  // LC_MESSAGES, LANG), else Name (also when empty), else the file name without the extension.
  static std::optional<InstalledApplication> fromURL(const std::filesystem::path& url);

  // The folders the catalog reads, in precedence order: "applications" below $XDG_DATA_HOME and
  // below each of $XDG_DATA_DIRS (`XdgWorkspace::environmentDataDirectories`), then the Flatpak
  // export folders of the user ($XDG_DATA_HOME/flatpak/exports/share/applications) and of the
  // system (/var/lib/flatpak/exports/share/applications) when they exist. A folder listed twice
  // is kept at its first place.
  static std::vector<std::filesystem::path> applicationFolders();

  // The catalog of `applicationFolders()`: every application a user may choose to block whose id
  // is not in `excluding`, sorted by name in the user's locale as a file manager sorts (letter
  // case ignored, digits by value), equal names by id. Reads the disk, so it belongs on a worker.
  // Once `stop` is requested it returns an empty list at the next entry it looks at.
  static std::vector<InstalledApplication> scan(const std::set<std::string>& excluding,
                                                const std::stop_token& stop = {});
  // The same over `folders`, in their order. Each folder is walked with its subfolders (hidden
  // files and folders skipped, links to folders not followed, an unreadable folder passed over);
  // an entry's id is its path below the folder with "/" turned into "-" and without ".desktop".
  // The first entry file found for an id decides, in folder order and by path within a folder,
  // as the desktop itself shadows entries: when it cannot be read, is not an application, or says
  // Hidden=true or NoDisplay=true, the id is not offered at all.
  static std::vector<InstalledApplication> scanFolders(
      const std::vector<std::filesystem::path>& folders, const std::set<std::string>& excluding,
      const std::stop_token& stop = {});

  friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

}  // namespace qm
