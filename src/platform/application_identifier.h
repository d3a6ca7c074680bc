#pragma once
// Which installed application a running process is: its desktop-file id, the identifier app
// rules name applications by. Linux has no application bundles, so the id is pieced together
// from what the process and its windows say, most reliable first:
//
// 1. a Flatpak sandbox's application id ("name" in the [Application] group of
//    /proc/<pid>/root/.flatpak-info);
// 2. GIO_LAUNCHED_DESKTOP_FILE in the process's environment, the entry the desktop started it
//    from (only when GIO_LAUNCHED_DESKTOP_FILE_PID, if present, names the process itself:
//    children inherit the variable, and a program started from a terminal is not the terminal);
// 3. a window's _GTK_APPLICATION_ID;
// 4. a window's WM_CLASS (class, then instance) matched, ignoring ASCII case, to an installed
//    entry's StartupWMClass, then its id, then its file's base name;
// 5. the process's executable matched to the program an installed entry names in TryExec, then
//    in the first word of Exec (both resolved through $PATH and symbolic links).
//
// Domain code over values, except the readers of /proc and of the installed entries.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace qm {

// What one process and its windows tell about the application it runs.
struct ProcessIdentity {
  std::optional<std::string> flatpakApplicationID;
  std::optional<std::filesystem::path> launchedDesktopFile;  // as the environment names it
  std::vector<std::string> applicationIDs;                   // of its windows, in window order
  struct WindowClass {
    std::string instance;
    std::string className;
    friend bool operator==(const WindowClass&, const WindowClass&) = default;
  };
  std::vector<WindowClass> windowClasses;
  std::optional<std::filesystem::path> executable;  // resolved, as /proc/<pid>/exe names it

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The installed applications with what rule 5 compares: each entry's TryExec and Exec program,
// resolved once when the catalog is made.
struct ApplicationCatalog {
  struct Application {
    ApplicationEntry entry;
    std::optional<std::filesystem::path> tryExecProgram;
    std::optional<std::filesystem::path> execProgram;
  };
  std::vector<Application> applications;  // in the workspace's order
  std::vector<std::filesystem::path> dataDirectories;

  // Resolves each entry's programs through `searchPath` (a $PATH value).
  static ApplicationCatalog make(std::vector<ApplicationEntry> entries,
                                 std::vector<std::filesystem::path> dataDirectories,
                                 std::string_view searchPath);
  // The installed applications of the current XDG folders and $PATH.
  static ApplicationCatalog current();
};

// The application's desktop-file id by the rules above, the first that gives one; absent when
// none does.
std::optional<std::string> applicationIdentifier(const ProcessIdentity& identity,
                                                 const ApplicationCatalog& catalog);

// The facts of `pid` found below `procRoot` (normally /proc): its sandbox's .flatpak-info, its
// environment and its executable. Window facts are left empty for the caller. Unreadable facts
// (another user's process, a process that ended) are absent.
ProcessIdentity readProcessIdentity(pid_t pid,
                                    const std::filesystem::path& procRoot = "/proc");

}  // namespace qm
