#include "launch/launcher_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/uuid.h"
#include "platform/bundle_info.h"

namespace qm {

namespace {

// Whether an existing `path` may hold launcher scripts: a real folder (not a link) of this user.
// A missing one is fine: it is created private.
bool isUsableFolder(const std::filesystem::path& path, std::string* error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    *error = "Could not read the folder " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    *error = "The folder " + path.string() +
             " is a symbolic link, not a folder, or belongs to another user.";
    return false;
  }
  return true;
}

bool prepareFolder(const std::filesystem::path& folder, std::string* error) {
  const std::filesystem::path parent = folder.parent_path();
  // The parent is checked before creating (nothing is made through a link) and after (nothing
  // was swapped in).
  return isUsableFolder(parent, error) &&
         ensurePrivateDirectory(folder, DirectoryLink::refuse, error) &&
         isUsableFolder(parent, error);
}

}  // namespace

std::filesystem::path defaultLauncherFolder() {
  return dataHomeDirectory() / "Quillmere" / "SessionLaunchers";
}

std::string launcherScriptShell() { return firstExecutable({"/bin/zsh"}) ? "/bin/zsh" : "/bin/sh"; }

std::string launcherScriptText(std::string_view command, std::string_view shell) {
  std::string text = "#!" + std::string(shell) + "\numask 077\n/bin/rm -- \"$0\"\n";
  text += command;
  text += '\n';
  return text;
}

std::optional<std::filesystem::path> writeLauncherScript(const std::filesystem::path& folder,
                                                         std::string_view command,
                                                         std::string* error) {
  std::string reason;
  if (!prepareFolder(folder, &reason)) {
    if (error) *error = std::move(reason);
    return std::nullopt;
  }
  std::filesystem::path file = folder / (Uuid::random().text() + ".command");
  // The temporary file is created 0600 and renamed into place only after its mode is set.
  if (!writeFileAtomically(file, launcherScriptText(command, launcherScriptShell()), 0700,
                           &reason)) {
    if (error) *error = "Could not write the launcher script: " + reason;
    return std::nullopt;
  }
  return file;
}

}  // namespace qm
