#pragma once
// The desktop as the program asks things of it: which applications are installed, which one
// handles a kind of link, opening a link with an application, and running a file in the user's
// terminal emulator. On the Mac the workspace finds an application by its bundle identifier; on
// Linux an application's identifier is its desktop-file id (the name of its XDG desktop entry
// without ".desktop"), and the entry says how it is named, drawn and started.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class FileChangeWatch;

// What an XDG desktop entry says about an installed application.
struct ApplicationEntry {
  std::string identifier;             // the desktop-file id, e.g. "org.videolan.VLC"
  std::filesystem::path desktopFile;  // where the entry was found
  std::string name;                   // Name=, not localized
  std::string icon;                   // Icon=: an icon-theme name or an absolute file; may be empty
  std::string exec;                   // Exec=, as written (general escapes undone)
  std::vector<std::string> mimeTypes = {};  // MimeType=, e.g. "x-scheme-handler/codex"
  std::string startupWMClass = {};          // StartupWMClass=: the WM_CLASS its windows carry
  std::string tryExec = {};                 // TryExec=: the program that must be installed

  friend bool operator==(const ApplicationEntry&, const ApplicationEntry&) = default;
};

// The [Desktop Entry] group of a desktop file, read as the XDG desktop-entry format describes:
// absent when the group is missing, its Type is not "Application", or Hidden is true (the entry
// then stands for a removed application). `identifier` and `desktopFile` are left empty.
std::optional<ApplicationEntry> parseDesktopEntry(std::string_view text);

// The desktop-file id of the entry file `file`: its path below the first "applications" folder of
// `dataDirectories` that holds it, with "/" turned into "-" and without the extension
// ("applications/kde4/kate.desktop" gives "kde4-kate"); for a file elsewhere, its name without the
// extension. Paths are compared as written (normalised), links are not followed.
std::string desktopFileIdentifier(const std::filesystem::path& file,
                                  const std::vector<std::filesystem::path>& dataDirectories);

// The argument vector that opens `url` with `application`, from its Exec= line as the
// desktop-entry format defines it: words split at blanks, double-quoted words taken literally
// (with \" \` \$ \\ escapes), %u and %U replaced by the link, %c by the name, %k by the entry's
// file, %i by "--icon" and the icon, %% by "%", and the deprecated codes dropped. The program is
// left as written. Absent, with `error` set, when the line is empty or malformed, or takes no
// link (no %u or %U): such an application cannot open links.
std::optional<std::vector<std::string>> desktopEntryCommand(const ApplicationEntry& application,
                                                            std::string_view url,
                                                            std::string* error = nullptr);

// The argument vector that starts `application` without a link: as `desktopEntryCommand`, with
// %u %U %f %F expanding to nothing. Absent, with `error` set, when the line is empty or malformed.
std::optional<std::vector<std::string>> desktopEntryLaunchCommand(
    const ApplicationEntry& application, std::string* error = nullptr);

// A terminal emulator and how it is told to run one file: program, the arguments before the
// file, then the file's path as one more argument.
struct TerminalEmulator {
  std::filesystem::path program;
  std::vector<std::string> argumentsBeforeFile;

  friend bool operator==(const TerminalEmulator&, const TerminalEmulator&) = default;
};

// The user's terminal emulator: the program named by `terminalVariable` ($TERMINAL: an absolute
// path or a name in the search path) with "-e", else the first of x-terminal-emulator ("-e"),
// gnome-terminal ("--"), konsole ("-e") and xterm ("-e") found in `searchPath`. Absent when none
// is installed.
std::optional<TerminalEmulator> findTerminalEmulator(
    const std::optional<std::string>& terminalVariable, std::string_view searchPath);

// How an action of the workspace ended: absent on success, else the reason. It may be called
// before the call that started the action returns.
using WorkspaceCompletion = std::function<void(std::optional<std::string> error)>;

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The installed application with this identifier; absent when there is none.
  virtual std::optional<ApplicationEntry> application(std::string_view identifier) const = 0;

  // Adds to `watch` every file whose creation, removal or change can change what
  // `application(identifier)` answers, for an owner that keeps the answer until then. A
  // workspace whose applications are not files adds none.
  virtual void watchApplication(std::string_view identifier, FileChangeWatch& watch) const {
    (void)identifier;
    (void)watch;
  }

  // The application the desktop opens links of this scheme with (its handler of the type
  // "x-scheme-handler/<scheme>"); absent when there is none.
  virtual std::optional<ApplicationEntry> urlSchemeHandler(std::string_view scheme) const = 0;

  // Opens `url` with `application`. Completes once the application has been started or could
  // not be; it does not wait for the application to handle the link.
  virtual void openURL(std::string_view url, const ApplicationEntry& application,
                       WorkspaceCompletion done) const = 0;

  // Starts `application` without a link, as the desktop's launcher would. Completes once it has
  // been started or could not be.
  virtual void openApplication(const ApplicationEntry& application,
                               WorkspaceCompletion done) const = 0;

  // The terminal emulator files are run in; absent when there is none.
  virtual std::optional<TerminalEmulator> terminalEmulator() const = 0;

  // Starts `terminal` running the executable file `file`. Completes once the emulator has been
  // started or could not be; it does not wait for the file to run.
  virtual void runInTerminal(const TerminalEmulator& terminal, const std::filesystem::path& file,
                             WorkspaceCompletion done) const = 0;

  // The desktop's own catalog (`XdgWorkspace` over the current XDG folders).
  static const Workspace& system();
};

// Desktop entries in "applications" below each XDG data folder, in precedence order:
// $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share and
// /usr/share). The first folder holding "<identifier>.desktop" decides, so a hidden entry of the
// user removes a system-wide one. Link handlers follow the "mimeapps.list" files of the
// configuration folders ($XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS, default /etc/xdg) and of the
// data folders' "applications": the first installed default application, else the first
// installed application added for the type or declaring it in MimeType=, leaving out those a
// list removes. Applications and terminal emulators are started from argument vectors, in the
// home folder, and left running.
//
// Link handlers are kept, since finding none opens every entry of every data folder and the
// policy pass asks each time: an answer holds until the kernel reports a change in one of the
// data folders' "applications" (an entry or a list added, removed, renamed or rewritten in place)
// or to a configuration folder's "mimeapps.list", or the folders themselves change. A watch
// rather than modification times: a folder's time moves only when its entries are added, removed
// or renamed (package managers and desktop-database tools replace entries by renaming, editors
// may rewrite them in place), file times have a coarse grain, and a watch costs one read per
// question instead of a stat per folder and list. Entries in subfolders of "applications" never
// handle links here, so they are not watched. Other lookups read the files each time.
class XdgWorkspace final : public Workspace {
 public:
  // Larger desktop files and mimeapps.list files are treated as unreadable.
  static constexpr std::size_t kMaxDesktopFileSize = 256 * 1024;

  // Searches the given data folders and configuration folders, in order.
  explicit XdgWorkspace(std::vector<std::filesystem::path> dataDirectories,
                        std::vector<std::filesystem::path> configDirectories = {});
  // Searches the XDG folders of the current environment, read at each lookup.
  XdgWorkspace();
  ~XdgWorkspace() override;
  XdgWorkspace(const XdgWorkspace&) = delete;
  XdgWorkspace& operator=(const XdgWorkspace&) = delete;

  std::optional<ApplicationEntry> application(std::string_view identifier) const override;
  // "<identifier>.desktop" in each data folder's "applications".
  void watchApplication(std::string_view identifier, FileChangeWatch& watch) const override;
  std::optional<ApplicationEntry> urlSchemeHandler(std::string_view scheme) const override;
  void openURL(std::string_view url, const ApplicationEntry& application,
               WorkspaceCompletion done) const override;
  void openApplication(const ApplicationEntry& application,
                       WorkspaceCompletion done) const override;
  // From $TERMINAL and $PATH as they are now.
  std::optional<TerminalEmulator> terminalEmulator() const override;
  void runInTerminal(const TerminalEmulator& terminal, const std::filesystem::path& file,
                     WorkspaceCompletion done) const override;

  // Every installed application, each identifier once: the entry of the first folder holding
  // it counts, and a hidden one there removes the application. Entries in subfolders of
  // "applications" are named by their desktop-file id. In folder precedence, then path order.
  std::vector<ApplicationEntry> installedApplications() const;

  // The XDG data folders of the current environment in precedence order; relative entries of
  // $XDG_DATA_DIRS are ignored, as the base-directory rules ask.
  static std::vector<std::filesystem::path> environmentDataDirectories();
  // The XDG configuration folders likewise: $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS.
  static std::vector<std::filesystem::path> environmentConfigDirectories();

 private:
  // Starts `command` detached in the home folder, its program found through $PATH.
  static void startCommand(std::optional<std::vector<std::string>> command,
                           const std::string& error, WorkspaceCompletion done);
  std::vector<std::filesystem::path> dataDirectories() const;
  std::vector<std::filesystem::path> configDirectories() const;
  std::optional<ApplicationEntry> findSchemeHandler(
      const std::string& type, const std::vector<std::filesystem::path>& data,
      const std::vector<std::filesystem::path>& config) const;

  std::optional<std::vector<std::filesystem::path>> dataDirectories_;
  std::optional<std::vector<std::filesystem::path>> configDirectories_;
  // The handlers found for the folders of the last lookup, by type, and the watch that tells
  // when they may be outdated. Lookups may come from several threads.
  struct KeptHandlers;
  mutable std::mutex handlersMutex_;
  mutable std::unique_ptr<KeptHandlers> handlers_;
};

}  // namespace qm
