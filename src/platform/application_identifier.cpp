/*
 * Works out which installed application a process belongs to, from facts read under /proc and from
 * the installed desktop entries. readProcessIdentity fills the facts about the process, and the
 * caller adds those about its windows. ApplicationCatalog::make resolves the program of each entry
 * beforehand, so applicationIdentifier only compares values and can be called for many processes
 * with one catalog. Matching by executable works because both sides have their symbolic links
 * followed where that is possible, so a change to how one side is resolved must be made to the
 * other too.
 */
#include "platform/application_identifier.h"

#include <cctype>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "platform/desktop_entry.h"
#include "platform/detached_process.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

// A sandbox description is a few lines; an environment rarely passes some kilobytes.
constexpr std::size_t kMaxFlatpakInfoSize = 64 * 1024;
constexpr std::size_t kMaxEnvironmentSize = 1024 * 1024;

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for a negative value, which a plain char holds for non-ASCII bytes
    // where char is signed, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Absent when the entry names no program or the search finds none. If the found path cannot be
// made canonical, it is kept as found rather than dropped, so it can still match an executable of
// exactly that path.
std::optional<fs::path> resolvedProgram(std::string_view program, std::string_view searchPath) {
  if (program.empty()) return std::nullopt;
  auto found = resolveProgram(program, searchPath);
  if (!found) return std::nullopt;
  std::error_code error;
  fs::path canonical = fs::canonical(*found, error);
  return error ? *found : canonical;
}

// The block is a run of "NAME=value" entries separated by NUL bytes. The first entry of that name
// wins, and a last entry without its NUL still counts.
std::optional<std::string> environmentValue(std::string_view environment, std::string_view name) {
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string_view::npos) end = environment.size();
    std::string_view entry = environment.substr(start, end - start);
    // The '=' must come right after the name: a search for GIO_LAUNCHED_DESKTOP_FILE passes over
    // "GIO_LAUNCHED_DESKTOP_FILE_PID=12", where the next character is '_'.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> fromWindowClasses(const ProcessIdentity& identity,
                                             const ApplicationCatalog& catalog) {
  // Each kind of match over every window and entry before the next kind: a StartupWMClass is
  // the application's own claim, a matching id or file name a guess.
  auto find = [&](auto&& key) -> std::optional<std::string> {
    for (const auto& windowClass : identity.windowClasses) {
      for (const std::string* name : {&windowClass.className, &windowClass.instance}) {
        if (name->empty()) continue;
        for (const auto& application : catalog.applications) {
          const std::string value = key(application.entry);
          // An entry without a StartupWMClass gives an empty value, which is no match. What is
          // returned is the id of the entry, not the window's own text.
          if (!value.empty() && equalIgnoringASCIICase(value, *name)) {
            return application.entry.identifier;
          }
        }
      }
    }
    return std::nullopt;
  };
  if (auto id = find([](const ApplicationEntry& e) { return e.startupWMClass; })) return id;
  if (auto id = find([](const ApplicationEntry& e) { return e.identifier; })) return id;
  return find([](const ApplicationEntry& e) { return e.desktopFile.stem().string(); });
}

std::optional<std::string> fromExecutable(const ProcessIdentity& identity,
                                          const ApplicationCatalog& catalog) {
  // Needed for more than speed: two absent optionals compare equal, so without this check a
  // process of unknown executable would match the first entry whose program was not resolved.
  if (!identity.executable) return std::nullopt;
  for (auto program : {&ApplicationCatalog::Application::tryExecProgram,
                       &ApplicationCatalog::Application::execProgram}) {
    for (const auto& application : catalog.applications) {
      if (application.*program == identity.executable) return application.entry.identifier;
    }
  }
  return std::nullopt;
}

}  // namespace

ApplicationCatalog ApplicationCatalog::make(std::vector<ApplicationEntry> entries,
                                            std::vector<fs::path> dataDirectories,
                                            std::string_view searchPath) {
  ApplicationCatalog catalog;
  catalog.dataDirectories = std::move(dataDirectories);
  for (auto& entry : entries) {
    Application application;
    application.tryExecProgram = resolvedProgram(entry.tryExec, searchPath);
    // An Exec that cannot be parsed becomes an empty program, which resolvedProgram turns into an
    // absent one.
    application.execProgram =
        resolvedProgram(desktopEntryExecProgram(entry.exec).value_or(""), searchPath);
    // Moved last, because both lines above still read the entry.
    application.entry = std::move(entry);
    catalog.applications.push_back(std::move(application));
  }
  return catalog;
}

ApplicationCatalog ApplicationCatalog::current() {
  XdgWorkspace workspace;
  return make(workspace.installedApplications(), XdgWorkspace::environmentDataDirectories(),
              environmentSearchPath());
}

std::optional<std::string> applicationIdentifier(const ProcessIdentity& identity,
                                                 const ApplicationCatalog& catalog) {
  if (identity.flatpakApplicationID && !identity.flatpakApplicationID->empty()) {
    return identity.flatpakApplicationID;
  }
  // A launched file ending in ".desktop" settles the answer here, and the later rules are not
  // tried. A file with another extension is passed over.
  if (identity.launchedDesktopFile && identity.launchedDesktopFile->extension() == ".desktop") {
    return desktopFileIdentifier(*identity.launchedDesktopFile, catalog.dataDirectories);
  }
  for (const auto& id : identity.applicationIDs) {
    if (!id.empty()) return id;
  }
  if (auto id = fromWindowClasses(identity, catalog)) return id;
  return fromExecutable(identity, catalog);
}

ProcessIdentity readProcessIdentity(pid_t pid, const fs::path& procRoot) {
  ProcessIdentity identity;
  const fs::path process = procRoot / std::to_string(pid);

  // The path goes through the process's own root folder, so a sandboxed process shows its own file
  // and not one of our file system.
  if (FileReadResult info = readFileCapped(process / "root" / ".flatpak-info", kMaxFlatpakInfoSize)) {
    if (auto group = keyFileGroup(*info.contents, "Application")) {
      if (auto it = group->find("name"); it != group->end() && !it->second.empty()) {
        identity.flatpakApplicationID = it->second;
      }
    }
  }

  if (FileReadResult environment = readFileCapped(process / "environ", kMaxEnvironmentSize)) {
    auto file = environmentValue(*environment.contents, "GIO_LAUNCHED_DESKTOP_FILE");
    auto launchedPid = environmentValue(*environment.contents, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (file && !file->empty() && (!launchedPid || *launchedPid == std::to_string(pid))) {
      identity.launchedDesktopFile = fs::path(*file);
    }
  }

  std::error_code error;
  fs::path executable = fs::read_symlink(process / "exe", error);
  if (!error && !executable.empty()) {
    // The kernel appends " (deleted)" to the executable of a process whose file was replaced
    // since, as after a package upgrade; the path it names is the program's.
    constexpr std::string_view kDeleted = " (deleted)";
    std::string text = executable.string();
    // "/usr/bin/app (deleted)" becomes "/usr/bin/app", the form the catalog's programs have.
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    // The weak form accepts a path whose last parts no longer exist, as when the program was
    // removed and not replaced; fs::canonical would fail there.
    fs::path canonical = fs::weakly_canonical(text, error);
    identity.executable = error ? fs::path(text) : canonical;
  }
  return identity;
}

}  // namespace qm
