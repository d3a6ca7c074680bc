#pragma once
// The desktop's catalog of installed applications. On the Mac the workspace finds an application
// by its bundle identifier; on Linux an application's identifier is its desktop-file id (the
// name of its XDG desktop entry without ".desktop"), and the entry says how it is named and drawn.
// Only the lookup lives here so far; opening URLs with a given application joins it later.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What an XDG desktop entry says about an installed application.
struct ApplicationEntry {
  std::string identifier;             // the desktop-file id, e.g. "org.videolan.VLC"
  std::filesystem::path desktopFile;  // where the entry was found
  std::string name;                   // Name=, not localized
  std::string icon;                   // Icon=: an icon-theme name or an absolute file; may be empty
  std::string exec;                   // Exec=, as written

  friend bool operator==(const ApplicationEntry&, const ApplicationEntry&) = default;
};

// The [Desktop Entry] group of a desktop file, read as the XDG desktop-entry format describes:
// absent when the group is missing, its Type is not "Application", or Hidden is true (the entry
// then stands for a removed application). `identifier` and `desktopFile` are left empty.
std::optional<ApplicationEntry> parseDesktopEntry(std::string_view text);

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The installed application with this identifier; absent when there is none.
  virtual std::optional<ApplicationEntry> application(std::string_view identifier) const = 0;

  // The desktop's own catalog (`XdgWorkspace` over the current XDG folders).
  static const Workspace& system();
};

// Desktop entries in "applications" below each XDG data folder, in precedence order:
// $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share and
// /usr/share). The first folder holding "<identifier>.desktop" decides, so a hidden entry of the
// user removes a system-wide one. Nothing is cached: each lookup reads the files again.
class XdgWorkspace final : public Workspace {
 public:
  // Larger desktop files are treated as unreadable.
  static constexpr std::size_t kMaxDesktopFileSize = 256 * 1024;

  // Searches the given data folders, in order.
  explicit XdgWorkspace(std::vector<std::filesystem::path> dataDirectories);
  // Searches the XDG data folders of the current environment, read at each lookup.
  XdgWorkspace() = default;

  std::optional<ApplicationEntry> application(std::string_view identifier) const override;

  // The XDG data folders of the current environment in precedence order; relative entries of
  // $XDG_DATA_DIRS are ignored, as the base-directory rules ask.
  static std::vector<std::filesystem::path> environmentDataDirectories();

 private:
  std::optional<std::vector<std::filesystem::path>> dataDirectories_;
};

}  // namespace qm
