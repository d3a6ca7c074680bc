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
  application.id = desktopFileIdentifier(absolute, XdgWorkspace::environmentDataDirectories());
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
