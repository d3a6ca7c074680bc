#pragma once
// One installed application as the rule editors name it. On the Mac that is an application
// bundle; on Linux it is the application's XDG desktop entry: its identifier is the desktop-file
// id, its name the entry's Name in the user's language, its location the entry file.

#include <filesystem>
#include <optional>
#include <string>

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

  friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

}  // namespace qm
