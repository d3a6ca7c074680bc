#include "platform/workspace.h"

#include <cstdlib>

#include "base/files.h"
#include "base/text.h"
#include "platform/bundle_info.h"

namespace qm {

namespace {

bool isValidIdentifier(std::string_view identifier) {
  // One file name inside "applications": no separators, no way out of the folder.
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Undoes the escapes of a desktop-entry string value: \s \n \t \r \\.
std::string unescapedValue(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      result += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': result += ' '; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case 'r': result += '\r'; break;
      case '\\': result += '\\'; break;
      default:
        result += '\\';
        result += value[i];
    }
  }
  return result;
}

}  // namespace

std::optional<ApplicationEntry> parseDesktopEntry(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  bool inMainGroup = false;
  bool sawMainGroup = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys of a group belong to the first occurrence only; a repeated group is an error in
      // the format, read here as a different group.
      inMainGroup = line == "[Desktop Entry]" && !sawMainGroup;
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    if (!inMainGroup) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = trimmedWhitespace(line.substr(0, equals));
    // Localized keys ("Name[de]") are not read: the plain value is the one every desktop has.
    if (key.empty() || key.find('[') != std::string::npos) continue;
    values.try_emplace(std::move(key), unescapedValue(trimmedWhitespace(line.substr(equals + 1))));
  }
  if (!sawMainGroup) return std::nullopt;
  auto value = [&](std::string_view key) -> std::string {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  if (value("Type") != "Application" || value("Hidden") == "true") return std::nullopt;
  ApplicationEntry entry;
  entry.name = value("Name");
  entry.icon = value("Icon");
  entry.exec = value("Exec");
  return entry;
}

XdgWorkspace::XdgWorkspace(std::vector<std::filesystem::path> dataDirectories)
    : dataDirectories_(std::move(dataDirectories)) {}

std::vector<std::filesystem::path> XdgWorkspace::environmentDataDirectories() {
  std::vector<std::filesystem::path> directories{dataHomeDirectory()};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    if (!item.empty() && item.front() == '/') directories.emplace_back(item);
    start = end + 1;
  }
  return directories;
}

std::optional<ApplicationEntry> XdgWorkspace::application(std::string_view identifier) const {
  if (!isValidIdentifier(identifier)) return std::nullopt;
  std::string fileName = std::string(identifier) + ".desktop";
  std::vector<std::filesystem::path> directories =
      dataDirectories_ ? *dataDirectories_ : environmentDataDirectories();
  for (const auto& directory : directories) {
    std::filesystem::path path = directory / "applications" / fileName;
    FileReadResult read = readFileCapped(path, kMaxDesktopFileSize);
    if (read.notFound) continue;
    // The first entry found decides, also when it is unreadable or hides the application.
    if (!read) return std::nullopt;
    auto entry = parseDesktopEntry(*read.contents);
    if (!entry) return std::nullopt;
    entry->identifier = std::string(identifier);
    entry->desktopFile = std::move(path);
    return entry;
  }
  return std::nullopt;
}

const Workspace& Workspace::system() {
  static const XdgWorkspace workspace;
  return workspace;
}

}  // namespace qm
