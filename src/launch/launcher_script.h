#pragma once
// Launcher scripts: one small file per terminal launch that removes itself and then resumes the
// session, run by the user's terminal emulator. They live in a private folder of their own,
// $XDG_DATA_HOME/Quillmere/SessionLaunchers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// $XDG_DATA_HOME/Quillmere/SessionLaunchers (default ~/.local/share/…).
std::filesystem::path defaultLauncherFolder();

// The interpreter line's shell: "/bin/zsh" where it is installed, else "/bin/sh". The script's
// lines are POSIX, and a missing interpreter would make the launch run nothing while the open
// looked successful.
std::string launcherScriptShell();

// "#!<shell>", "umask 077", "/bin/rm -- \"$0\"", then `command`, each line ended by a line feed.
std::string launcherScriptText(std::string_view command, std::string_view shell);

// Writes a new launcher script for `command` into `folder`, named by a new UUID (upper case)
// followed by ".command", mode 0700 from the moment it exists. The folder and its parent are
// created (mode 0700) when missing; an existing one that is a symbolic link, not a folder, or
// not the user's is refused, and a folder open to others is made 0700. Absent, with `error`
// set, when anything fails.
std::optional<std::filesystem::path> writeLauncherScript(const std::filesystem::path& folder,
                                                         std::string_view command,
                                                         std::string* error);

}  // namespace qm
