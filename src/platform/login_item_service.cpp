/*
 * Keeps the start-at-login setting as one autostart file: registering writes it, unregistering
 * deletes it, and the status comes from parsing it afresh and comparing its program with the
 * running one. The path is quoted and escaped on writing so that the entry reader gets the same
 * path back, which the status depends on. Opening the settings builds a list of candidate commands
 * and passes it, with the completion, to the helper launcher.
 */
#include "platform/login_item_service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/files.h"
#include "platform/bundle_info.h"
#include "platform/desktop_entry.h"
#include "platform/detached_process.h"

namespace qm {

namespace {

std::string errnoText(int error) { return std::generic_category().message(error); }

}  // namespace

std::string desktopEntryExecArgument(std::string_view argument) {
  // An argument holding a character the format reserves must be quoted; one without is written
  // bare, since xdg-open's generic opener takes the first word of Exec with its quotes. Control
  // characters are quoted too: not every reader splits words at the same whitespace.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, since written bare it would vanish from the line.
  const bool quoted =
      argument.empty() || std::any_of(argument.begin(), argument.end(), [&](char c) {
        // The cast matters where char is signed: the bytes of non-ASCII UTF-8 letters are negative
        // there and would pass for control characters.
        return kReserved.find(c) != std::string_view::npos ||
               static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      });
  std::string written = quoted ? "\"" : "";
  for (char c : argument) {
    // These four are all in `kReserved`, so a backslash is added only inside quotes: `a$b` becomes
    // `"a\$b"`.
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      written += '\\';
      written += c;
    } else if (c == '%') {
      // A percent sign alone does not call for quotes: `/opt/50%` is written bare as `/opt/50%%`.
      written += "%%";
    } else {
      written += c;
    }
  }
  if (quoted) written += '"';
  // This second layer goes on last because a reader takes it off first, before it looks at the
  // quotes; it protects the backslashes added above.
  return escapedDesktopEntryValue(written);
}

std::string autostartEntryText(const std::filesystem::path& executable, std::string_view name) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + escapedDesktopEntryValue(name) + "\n";
  text += "Exec=" + desktopEntryExecArgument(executable.string()) + "\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

LoginItemStatus autostartEntryStatus(const std::optional<std::string>& entryText,
                                     const std::optional<std::filesystem::path>& executable) {
  // Tested first, so a missing program gives `notFound` even when an entry exists.
  if (!executable) return LoginItemStatus::notFound;
  if (!entryText) return LoginItemStatus::notRegistered;
  auto values = desktopEntryValues(*entryText);
  if (!values) return LoginItemStatus::notRegistered;
  auto value = [&](std::string_view key) -> std::string_view {
    auto it = values->find(key);
    return it == values->end() ? std::string_view() : std::string_view(it->second);
  };
  // Only an explicit "false" switches the entry off; a missing key reads as empty and leaves it
  // enabled.
  if (value("Type") != "Application" || value("Hidden") == "true" ||
      value("X-GNOME-Autostart-enabled") == "false") {
    return LoginItemStatus::notRegistered;
  }
  auto program = desktopEntryExecProgram(value("Exec"));
  // The paths are compared as written, with no links resolved. An entry left from a program that
  // has since moved reads as not registered until it is written again.
  if (!program || std::filesystem::path(*program) != *executable) {
    return LoginItemStatus::notRegistered;
  }
  return LoginItemStatus::enabled;
}

const std::vector<std::vector<std::string>>& startupSettingsPrograms() {
  static const std::vector<std::vector<std::string>> programs{
      {"gnome-session-properties"},
      {"kcmshell6", "kcm_autostart"},
      {"kcmshell5", "kcm_autostart"},
  };
  return programs;
}

// ---------------------------------------------------------------------------------------------

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path configHome,
                                             std::string bundleIdentifier,
                                             std::optional<std::filesystem::path> executable,
                                             std::string searchPath, HelperLauncher& helpers)
    : executable_(std::move(executable)), searchPath_(std::move(searchPath)), helpers_(helpers) {
  // The identifier names one file inside the folder, whatever it holds.
  for (char& c : bundleIdentifier) {
    // A slash would place the file in a subfolder; "a/b" becomes "a_b".
    if (c == '/') c = '_';
  }
  // The ending is appended as text because replacing the extension would cut off the last part of
  // a dotted identifier.
  entryPath_ = std::move(configHome) / "autostart" / (bundleIdentifier + ".desktop");
}

XdgAutostartLoginItem XdgAutostartLoginItem::forCurrentProcess(HelperLauncher& helpers) {
  return XdgAutostartLoginItem(configHomeDirectory(), BundleInfo::bundleIdentifier(),
                               currentExecutable(), environmentSearchPath(), helpers);
}

std::optional<std::filesystem::path> XdgAutostartLoginItem::currentExecutable() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // A program replaced or deleted since it started reads as "<path> (deleted)".
  if (error || program.empty() || ::access(program.c_str(), X_OK) != 0) return std::nullopt;
  return program;
}

LoginItemStatus XdgAutostartLoginItem::status() const {
  std::optional<std::string> text;
  // A file that cannot be read leaves `text` absent and so counts as no entry.
  if (FileReadResult read = readFileCapped(entryPath_, kMaxEntrySize)) text = *read.contents;
  return autostartEntryStatus(text, executable_);
}

std::optional<std::string> XdgAutostartLoginItem::registerApplication() {
  if (!executable_) return std::string("This program’s own file could not be found.");
  std::string error;
  // The first step that fails ends the condition, so `error` holds its reason and no entry is
  // written without the folder.
  if (!createPrivateDirectory(autostartFolder(), &error) ||
      !writeFileAtomically(entryPath_, autostartEntryText(*executable_, kApplicationName), 0600,
                           &error)) {
    return error;
  }
  return std::nullopt;
}

void XdgAutostartLoginItem::unregisterApplication(Completion done) {
  // `done` runs inside this call on either outcome, so the caller must be ready for it before the
  // call returns.
  if (::unlink(entryPath_.c_str()) != 0 && errno != ENOENT) return done(errnoText(errno));
  done(std::nullopt);
}

std::vector<HelperCommand> XdgAutostartLoginItem::settingsCommands() const {
  std::vector<HelperCommand> commands;
  for (const auto& command : startupSettingsPrograms()) {
    if (auto program = resolveProgram(command.front(), searchPath_)) {
      commands.push_back(command);
      // Only the name gives way to the resolved path, and only in the copy: {"kcmshell6",
      // "kcm_autostart"} may become {"/usr/bin/kcmshell6", "kcm_autostart"}, while the shared list
      // stays as it is.
      commands.back().front() = program->string();
    }
  }
  if (auto opener = resolveProgram("xdg-open", searchPath_)) {
    commands.push_back({opener->string(), autostartFolder().string()});
  }
  return commands;
}

void XdgAutostartLoginItem::openSettings(Completion done) {
  std::vector<HelperCommand> commands = settingsCommands();
  // Answered here because the launcher's reasons speak of helpers it tried, and there are none.
  if (commands.empty()) {
    return done("No startup applications program and no xdg-open are installed.");
  }
  // The result is dropped so that a folder that cannot be made does not keep the settings programs
  // from being tried.
  createPrivateDirectory(autostartFolder());
  helpers_.open(std::move(commands), std::move(done));
}

}  // namespace qm
