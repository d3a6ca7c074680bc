/*
 * Turns desktop entry files into application records, either one from a given path or a whole
 * catalog from a list of folders. The catalog runs from the folder list through a sorted walk of
 * each folder to parsing and a last sort by name. One set of seen ids is carried across the
 * folders, so their order decides which entry stands for an id. The single-file way has no
 * NoDisplay check of its own, while the catalog leaves such entries out.
 */
#include "platform/installed_application.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "platform/bundle_info.h"
#include "platform/desktop_entry.h"
#include "platform/workspace.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

bool hasDesktopExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  // Eight is the length of ".desktop" with its dot, so the loop cannot index past `expected`. A
  // file named just ".desktop" has an empty extension and is refused here.
  if (extension.size() != 8) return false;
  constexpr std::string_view expected = ".desktop";
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<InstalledApplication> InstalledApplication::fromURL(const fs::path& url) {
  if (!hasDesktopExtension(url)) return std::nullopt;
  FileReadResult read = readFileCapped(url, XdgWorkspace::kMaxDesktopFileSize);
  if (!read) return std::nullopt;
  // The acceptance rule (group, Type, Hidden) is the workspace's, so both agree on what counts
  // as an installed application.
  if (!parseDesktopEntry(*read.contents)) return std::nullopt;
  auto values = desktopEntryValues(*read.contents);
  if (!values) return std::nullopt;

  std::error_code error;
  // The id depends on where the file lies below the data folders, so a relative path is made
  // absolute and normalized first. `url` itself is stored as given.
  fs::path absolute = fs::absolute(url, error);
  if (error) absolute = url;
  absolute = absolute.lexically_normal();

  InstalledApplication application;
  application.id = desktopFileIdentifier(absolute, XdgWorkspace::environmentDataDirectories());
  application.url = url;
  application.name = desktopEntryName(*values, messagesLocaleName()).value_or(url.stem().string());
  return application;
}

namespace {

// One desktop entry file found by the walk: its id and where it is.
struct FoundEntry {
  std::string id;
  fs::path file;
};

// The entry files below `folder`, by path. Empty when the walk was stopped.
std::vector<FoundEntry> entryFiles(const fs::path& folder, const std::stop_token& stop) {
  std::vector<fs::path> relatives;
  std::error_code error;
  // With an error code in place of exceptions, a missing folder gives no entries, and a step that
  // fails ends the walk with the files found so far.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                      error);
  for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (stop.stop_requested()) return {};
    const fs::path& path = it->path();
    if (path.filename().native().starts_with('.')) {
      // Skipping the entry alone would still let the walk descend into a hidden folder.
      it.disable_recursion_pending();
      continue;
    }
    // Kept apart from `error`, which would end the whole walk; an entry whose type cannot be read
    // is just skipped.
    std::error_code typeError;
    if (!hasDesktopExtension(path) || !it->is_regular_file(typeError)) continue;
    relatives.push_back(path.lexically_relative(folder));
  }
  // Directory order is the file system's own; by path the same tree always gives the same ids.
  std::sort(relatives.begin(), relatives.end());
  std::vector<FoundEntry> found;
  found.reserve(relatives.size());
  for (auto& relative : relatives) {
    std::string id;
    // "kde4/kate.desktop" has the parent part "kde4", which gives "kde4-", and the stem makes it
    // "kde4-kate". A file directly in the folder has no parent parts and gets its bare stem.
    for (const auto& part : relative.parent_path()) id += part.string() + "-";
    id += relative.stem().string();
    found.push_back({std::move(id), folder / relative});
  }
  return found;
}

// An absent key reads as empty, so a missing Type refuses the entry while a missing Hidden or
// NoDisplay does not.
bool isOffered(const DesktopEntryValues& values) {
  auto value = [&](std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? std::string_view() : std::string_view(it->second);
  };
  return value("Type") == "Application" && value("Hidden") != "true" &&
         value("NoDisplay") != "true";
}

}  // namespace

std::vector<fs::path> InstalledApplication::applicationFolders() {
  std::vector<fs::path> folders;
  auto add = [&](const fs::path& folder) {
    // Normalizing lets two spellings of a folder, such as "/usr/./share/applications" and
    // "/usr/share/applications", compare equal.
    fs::path normal = folder.lexically_normal();
    if (std::find(folders.begin(), folders.end(), normal) == folders.end()) {
      folders.push_back(std::move(normal));
    }
  };
  for (const auto& data : XdgWorkspace::environmentDataDirectories()) add(data / "applications");
  for (const fs::path& flatpak : {dataHomeDirectory() / "flatpak/exports/share/applications",
                                  fs::path("/var/lib/flatpak/exports/share/applications")}) {
    std::error_code error;
    if (fs::is_directory(flatpak, error)) add(flatpak);
  }
  return folders;
}

std::vector<InstalledApplication> InstalledApplication::scan(const std::set<std::string>& excluding,
                                                             const std::stop_token& stop) {
  return scanFolders(applicationFolders(), excluding, stop);
}

std::vector<InstalledApplication> InstalledApplication::scanFolders(
    const std::vector<fs::path>& folders, const std::set<std::string>& excluding,
    const std::stop_token& stop) {
  const std::string locale = messagesLocaleName();
  // Starting from the excluded ids lets the one test for duplicates drop them as well.
  std::set<std::string> seen = excluding;
  std::vector<InstalledApplication> applications;
  for (const fs::path& folder : folders) {
    for (FoundEntry& entry : entryFiles(folder, stop)) {
      if (stop.stop_requested()) return {};
      // The id is claimed before the file is read. A user's entry with NoDisplay=true therefore
      // hides the system entry of the same id instead of uncovering it.
      if (!seen.insert(entry.id).second) continue;
      FileReadResult read = readFileCapped(entry.file, XdgWorkspace::kMaxDesktopFileSize);
      if (!read) continue;
      auto values = desktopEntryValues(*read.contents);
      if (!values || !isOffered(*values)) continue;
      std::string name = desktopEntryName(*values, locale).value_or(entry.file.stem().string());
      applications.push_back({std::move(entry.id), std::move(name), std::move(entry.file)});
    }
    // A stopped walk returns an empty list, just as an empty folder does; without this check a
    // catalog lacking that folder could be returned as complete.
    if (stop.stop_requested()) return {};
  }
  const LocalizedStandardComparison order;
  std::sort(applications.begin(), applications.end(),
            [&](const InstalledApplication& a, const InstalledApplication& b) {
              int result = order.compare(a.name, b.name);
              // Ids are unique in the list, so equal names still have one fixed order.
              return result != 0 ? result < 0 : a.id < b.id;
            });
  return applications;
}

}  // namespace qm
