#include "platform/installed_application.h"

#include <system_error>

#include "base/files.h"
#include "platform/desktop_entry.h"
#include "platform/workspace.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

bool hasDesktopExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() != 8) return false;
  constexpr std::string_view expected = ".desktop";
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// The path of `file` below `folder`, or absent when it does not lie below it. Both are compared
// as written (normalised, links not followed): the id names where the entry was installed.
std::optional<fs::path> relativeBelow(const fs::path& file, const fs::path& folder) {
  fs::path relative = file.lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  return relative;
}

std::string desktopFileID(const fs::path& file) {
  for (const auto& data : XdgWorkspace::environmentDataDirectories()) {
    auto relative = relativeBelow(file, data / "applications");
    if (!relative) continue;
    std::string id;
    for (const auto& part : relative->parent_path()) id += part.string() + "-";
    return id + relative->stem().string();
  }
  return file.stem().string();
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
  fs::path absolute = fs::absolute(url, error);
  if (error) absolute = url;
  absolute = absolute.lexically_normal();

  InstalledApplication application;
  application.id = desktopFileID(absolute);
  application.url = url;
  std::string locale = messagesLocaleName();
  if (auto localized = localizedDesktopEntryValue(*values, "Name", locale)) {
    application.name = std::move(*localized);
  } else if (auto it = values->find("Name"); it != values->end()) {
    application.name = it->second;
  } else {
    application.name = url.stem().string();
  }
  return application;
}

}  // namespace qm
