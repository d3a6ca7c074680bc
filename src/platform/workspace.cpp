/*
 * Finds installed applications in XDG desktop entries, picks the handler of a URL scheme from the
 * mimeapps.list files, and starts programs detached. A lookup turns an identifier into a file
 * below the data folders, reads it with a size cap and parses it into an ApplicationEntry. Opening
 * then expands the entry's Exec= line into an argument vector, resolves the program in the search
 * path and reports through the completion before returning. Scheme handlers are the one cached
 * answer: a mutex guards them, and they are dropped when the folders differ or the file watch
 * reports a change.
 */
#include "platform/workspace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "platform/bundle_info.h"
#include "platform/desktop_entry.h"
#include "platform/detached_process.h"
#include "platform/file_change_watch.h"

namespace qm {

namespace {

// The length 2 passed for the separator set keeps its NUL byte; built from the bare literal, the
// view would end after "/". A NUL has to be refused because the system calls that open a file
// would cut the path there.
bool isValidIdentifier(std::string_view identifier) {
  // One file name inside "applications": no separators, no way out of the folder.
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The items of a ";"-separated list value, trimmed, without empty ones.
std::vector<std::string> listValue(std::string_view value) {
  std::vector<std::string> items;
  // A trailing separator is normal in these lists: "text/html; image/png;" gives two items, and
  // the empty piece after the last ";" is skipped.
  for (std::string_view part : splitOnSeparator(value, ';')) {
    std::string item = trimmedWhitespace(part);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

// A URL scheme as RFC 3986 writes it: a letter, then letters, digits, "+", "-" and ".".
bool isValidScheme(std::string_view scheme) {
  // The character functions are undefined for negative values, so a plain char holding a non-ASCII
  // byte must go through unsigned char first.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// A list of folders in an environment variable (":"-separated), absolute entries only, or
// `fallback` when the variable is unset or empty.
void appendFolderList(std::vector<std::filesystem::path>& folders, const char* variable,
                      std::string_view fallback) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset. With "/opt/share:data:/usr/share" the
  // relative "data" is skipped and the other two are appended in that order.
  for (std::string_view item : splitOnSeparator(value && *value ? value : fallback, ':')) {
    if (item.starts_with('/')) folders.emplace_back(item);
  }
}

}  // namespace

std::optional<ApplicationEntry> parseDesktopEntry(std::string_view text) {
  auto values = keyFileGroup(text, "Desktop Entry");
  if (!values) return std::nullopt;
  // A missing key reads as an empty string, so an entry without Type= fails the check below just
  // like one of another type.
  auto value = [&](std::string_view key) -> std::string {
    auto it = values->find(key);
    return it == values->end() ? std::string() : it->second;
  };
  if (value("Type") != "Application" || value("Hidden") == "true") return std::nullopt;
  ApplicationEntry entry;
  entry.name = value("Name");
  entry.icon = value("Icon");
  entry.exec = value("Exec");
  entry.mimeTypes = listValue(value("MimeType"));
  entry.startupWMClass = value("StartupWMClass");
  entry.tryExec = value("TryExec");
  return entry;
}

// Works on the text of the paths alone, so the file need not exist. With data folder "/usr/share",
// "/usr/share/applications/kde4/kate.desktop" becomes the relative "kde4/kate.desktop"; its parent
// part gives "kde4-" and its stem "kate".
std::string desktopFileIdentifier(const std::filesystem::path& file,
                                  const std::vector<std::filesystem::path>& dataDirectories) {
  for (const auto& data : dataDirectories) {
    std::filesystem::path relative =
        file.lexically_normal().lexically_relative((data / "applications").lexically_normal());
    if (relative.empty() || relative.is_absolute()) continue;
    bool below = true;
    // A ".." part means the file lies outside this folder, and "." that it is the folder itself;
    // either way the next data folder is tried.
    for (const auto& part : relative) below = below && part != ".." && part != ".";
    if (!below) continue;
    std::string id;
    for (const auto& part : relative.parent_path()) id += part.string() + "-";
    return id + relative.stem().string();
  }
  return file.stem().string();
}

namespace {

// The Exec= line expanded for `url`, or for no link at all: then %u %U %f %F expand to nothing.
std::optional<std::vector<std::string>> expandedCommand(const ApplicationEntry& application,
                                                        std::optional<std::string_view> url,
                                                        std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<std::vector<std::string>> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  // Messages need something to call the application by, so the identifier stands in when Name= is
  // empty.
  const std::string title = application.name.empty() ? application.identifier : application.name;
  DesktopEntryExecError parseError{};
  auto words = parseDesktopEntryExec(application.exec, &parseError);
  if (!words) {
    return fail(parseError == DesktopEntryExecError::unclosedQuote
                    ? "The command of “" + title + "” has an unclosed quote."
                    : "The command of “" + title + "” ends in “%”.");
  }
  std::vector<std::string> arguments;
  bool takesLink = false;
  for (const DesktopEntryExecWord& execWord : *words) {
    std::string word;
    // Tells a word that is empty because its field code expanded to nothing from one written
    // empty, such as "". Only the first is left out of the arguments.
    bool dropped = false;
    for (const DesktopEntryExecWord::Piece& piece : execWord.pieces) {
      switch (piece.fieldCode) {
        case '\0': word += piece.text; break;
        case 'u':
        case 'U':
          // Presence is tested, not length: an empty link still counts as a link and yields an
          // empty argument, while no link at all drops the code.
          if (url) {
            word += *url;
            takesLink = true;
          } else {
            dropped = true;
          }
          break;
        case 'c': word += application.name; break;
        case 'k': word += application.desktopFile.string(); break;
        case 'i':
          if (!application.icon.empty()) {
            // The flag goes straight into the arguments while the icon joins the word still being
            // built, which is pushed later. "viewer %i" with icon "eye" therefore gives "viewer",
            // "--icon", "eye".
            arguments.emplace_back("--icon");
            word += application.icon;
          } else {
            dropped = true;
          }
          break;
        case 'f':
        case 'F':
          // One file code is enough to refuse a link, even when the same line also has %u.
          if (url) return fail("“" + title + "” opens only files, not links.");
          dropped = true;
          break;
        case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
          dropped = true;  // deprecated codes expand to nothing
          break;
        default:
          return fail("The command of “" + title + "” has an unknown field code.");
      }
    }
    // Without a link, a lone %u disappears, but "--open=%u" stays as "--open=" because the word
    // has other text.
    if (!word.empty() || !dropped) arguments.push_back(std::move(word));
  }
  if (arguments.empty()) return fail("“" + title + "” has no command to start.");
  // Reached only with a usable command; without this check the application would start and the
  // link would be silently lost.
  if (url && !takesLink) return fail("“" + title + "” cannot open links.");
  return arguments;
}

}  // namespace

std::optional<std::vector<std::string>> desktopEntryCommand(const ApplicationEntry& application,
                                                            std::string_view url,
                                                            std::string* error) {
  return expandedCommand(application, url, error);
}

std::optional<std::vector<std::string>> desktopEntryLaunchCommand(
    const ApplicationEntry& application, std::string* error) {
  return expandedCommand(application, std::nullopt, error);
}

std::optional<TerminalEmulator> findTerminalEmulator(
    const std::optional<std::string>& terminalVariable, std::string_view searchPath) {
  // A variable naming a program that cannot be resolved is not an error; the search goes on with
  // the known emulators.
  if (terminalVariable && !terminalVariable->empty()) {
    if (auto program = resolveProgram(*terminalVariable, searchPath)) {
      return TerminalEmulator{*program, {"-e"}};
    }
  }
  struct Known {
    const char* name;
    const char* argument;
  };
  // Debian's alternative follows the user's choice; its contract is xterm's "-e".
  static constexpr Known kKnown[] = {
      {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"}, {"xterm", "-e"}};
  // The table order is the preference: the first name that resolves wins, together with its own
  // argument.
  for (const auto& known : kKnown) {
    if (auto program = resolveProgram(known.name, searchPath)) {
      return TerminalEmulator{*program, {known.argument}};
    }
  }
  return std::nullopt;
}

// One generation of cached handlers: the folders the answers were computed from, the watch over
// them, and the answers by MIME type. An empty optional in the map means the search ran and found
// no handler, so that costly outcome is kept too.
struct XdgWorkspace::KeptHandlers {
  std::vector<std::filesystem::path> data;
  std::vector<std::filesystem::path> config;
  FileChangeWatch watch;
  std::map<std::string, std::optional<ApplicationEntry>, std::less<>> byType;
};

// Both lists count as given here, so leaving out the configuration folders means searching none,
// not falling back to the environment.
XdgWorkspace::XdgWorkspace(std::vector<std::filesystem::path> dataDirectories,
                           std::vector<std::filesystem::path> configDirectories)
    : dataDirectories_(std::move(dataDirectories)),
      configDirectories_(std::move(configDirectories)) {}

// Leaves both folder lists unset, which makes each lookup read the environment. Constructors and
// destructor are defined below KeptHandlers because the unique_ptr to it needs the complete type
// to delete it.
XdgWorkspace::XdgWorkspace() = default;
XdgWorkspace::~XdgWorkspace() = default;

std::vector<std::filesystem::path> XdgWorkspace::environmentDataDirectories() {
  // The user's own folder comes first, so its entries take precedence over the system-wide ones
  // appended after it.
  std::vector<std::filesystem::path> directories{dataHomeDirectory()};
  appendFolderList(directories, "XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
  return directories;
}

std::vector<std::filesystem::path> XdgWorkspace::environmentConfigDirectories() {
  std::vector<std::filesystem::path> directories{configHomeDirectory()};
  appendFolderList(directories, "XDG_CONFIG_DIRS", "/etc/xdg");
  return directories;
}

std::vector<std::filesystem::path> XdgWorkspace::dataDirectories() const {
  return dataDirectories_ ? *dataDirectories_ : environmentDataDirectories();
}

std::vector<std::filesystem::path> XdgWorkspace::configDirectories() const {
  return configDirectories_ ? *configDirectories_ : environmentConfigDirectories();
}

std::optional<ApplicationEntry> XdgWorkspace::application(std::string_view identifier) const {
  if (!isValidIdentifier(identifier)) return std::nullopt;
  std::string fileName = std::string(identifier) + ".desktop";
  for (const auto& directory : dataDirectories()) {
    std::filesystem::path path = directory / "applications" / fileName;
    FileReadResult read = readFileCapped(path, kMaxDesktopFileSize);
    // Only a missing file lets the search move on to the next folder.
    if (read.notFound) continue;
    // The first entry found decides, also when it is unreadable or hides the application.
    if (!read) return std::nullopt;
    auto entry = parseDesktopEntry(*read.contents);
    if (!entry) return std::nullopt;
    // The parser sees just the text, so the identifier and the path are filled in here; %k and the
    // error messages depend on them.
    entry->identifier = std::string(identifier);
    entry->desktopFile = std::move(path);
    return entry;
  }
  return std::nullopt;
}

// Adds the path in each data folder, not just the one where the entry was found: a file created
// later in an earlier folder would override it, and a removal would uncover one further down.
void XdgWorkspace::watchApplication(std::string_view identifier, FileChangeWatch& watch) const {
  if (!isValidIdentifier(identifier)) return;
  const std::string fileName = std::string(identifier) + ".desktop";
  for (const auto& directory : dataDirectories()) {
    watch.watchEntry(directory / "applications" / fileName);
  }
}

std::vector<ApplicationEntry> XdgWorkspace::installedApplications() const {
  const std::vector<std::filesystem::path> data = dataDirectories();
  std::vector<ApplicationEntry> entries;
  std::set<std::string> seen;
  for (const auto& directory : data) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error-code forms keep a missing or unreadable folder from throwing. An error ends the
    // walk of this folder, and the files gathered so far are still used.
    for (std::filesystem::recursive_directory_iterator it(directory / "applications", error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the result repeatable and settles which file
    // wins when two share an identifier. "a/b.desktop" and "a-b.desktop" both give "a-b", and the
    // first sorts ahead.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string identifier = desktopFileIdentifier(file, data);
      // The identifier is claimed before the file is read, so an unreadable or hidden entry still
      // blocks the same identifier in later folders.
      if (!seen.insert(identifier).second) continue;
      FileReadResult read = readFileCapped(file, kMaxDesktopFileSize);
      if (!read) continue;
      auto entry = parseDesktopEntry(*read.contents);
      if (!entry) continue;
      entry->identifier = std::move(identifier);
      entry->desktopFile = file;
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<ApplicationEntry> XdgWorkspace::urlSchemeHandler(std::string_view scheme) const {
  if (!isValidScheme(scheme)) return std::nullopt;
  // Schemes are case-insensitive, so "HTTPS" and "https" share the type "x-scheme-handler/https"
  // and one cache slot.
  std::string type = "x-scheme-handler/" + asciiLowercased(scheme);
  std::vector<std::filesystem::path> data = dataDirectories();
  std::vector<std::filesystem::path> config = configDirectories();
  // Held through the search as well, so threads asking at the same time wait for one search
  // instead of each reading the folders.
  std::lock_guard lock(handlersMutex_);
  // Any difference discards the whole record, its watch included, since one changed file can alter
  // the answer for several types.
  if (handlers_ && (handlers_->data != data || handlers_->config != config ||
                    handlers_->watch.changed())) {
    handlers_.reset();
  }
  if (!handlers_) {
    // Watched before anything is read, so a change while reading is seen by the next lookup.
    handlers_ = std::make_unique<KeptHandlers>();
    for (const auto& directory : config) handlers_->watch.watchEntry(directory / "mimeapps.list");
    for (const auto& directory : data) handlers_->watch.watchFolder(directory / "applications");
    // Moved only after the loops above have read both lists.
    handlers_->data = std::move(data);
    handlers_->config = std::move(config);
  }
  auto kept = handlers_->byType.find(type);
  if (kept == handlers_->byType.end()) {
    auto found = findSchemeHandler(type, handlers_->data, handlers_->config);
    kept = handlers_->byType.emplace(std::move(type), std::move(found)).first;
  }
  // The returned copy is made before the lock is released, so callers never hold a reference into
  // the cache.
  return kept->second;
}

std::optional<ApplicationEntry> XdgWorkspace::findSchemeHandler(
    const std::string& type, const std::vector<std::filesystem::path>& data,
    const std::vector<std::filesystem::path>& config) const {

  // The lists in precedence order: configuration folders, then the data folders' applications.
  std::vector<DesktopEntryValues> defaults, added, removed;
  // Appends to the three vectors together or not at all, so one index means the same file in each;
  // the loop over added and removed relies on this.
  auto readList = [&](const std::filesystem::path& path) {
    FileReadResult read = readFileCapped(path, kMaxDesktopFileSize);
    if (!read) return;
    auto group = [&](std::string_view name) {
      return keyFileGroup(*read.contents, name).value_or(DesktopEntryValues{});
    };
    defaults.push_back(group("Default Applications"));
    added.push_back(group("Added Associations"));
    removed.push_back(group("Removed Associations"));
  };
  for (const auto& directory : config) readList(directory / "mimeapps.list");
  for (const auto& directory : data) readList(directory / "applications" / "mimeapps.list");
  auto idsFor = [&](const DesktopEntryValues& group) {
    auto it = group.find(type);
    return it == group.end() ? std::vector<std::string>{} : listValue(it->second);
  };
  // An id without the suffix becomes an empty string, which application() rejects, so malformed
  // list items are passed over.
  auto desktopID = [](const std::string& id) {
    constexpr std::string_view kSuffix = ".desktop";
    return id.ends_with(kSuffix) ? id.substr(0, id.size() - kSuffix.size()) : std::string();
  };

  // Defaults of every list are tried before any added association, and removals do not affect
  // them. A default that is not installed falls through to the next id.
  for (const auto& group : defaults) {
    for (const auto& id : idsFor(group)) {
      if (auto entry = application(desktopID(id))) return entry;
    }
  }
  // A removal hides the application in the lists after it and in the installed entries.
  std::set<std::string> hidden;
  for (std::size_t i = 0; i < added.size(); ++i) {
    for (const auto& id : idsFor(added[i])) {
      if (hidden.contains(id)) continue;
      if (auto entry = application(desktopID(id))) return entry;
    }
    // Done after the list's own additions, so a list does not hide what it adds itself. If the
    // first list removes "a.desktop", an addition of it in the second is skipped.
    for (const auto& id : idsFor(removed[i])) hidden.insert(id);
  }
  std::set<std::string> seen;
  for (const auto& directory : data) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(directory / "applications", error), end;
         !error && it != end; it.increment(error)) {
      std::string name = it->path().filename().string();
      if (name.ends_with(".desktop")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // The entry of the first folder holding the name is the one that counts.
      if (!seen.insert(name).second || hidden.contains(name)) continue;
      auto entry = application(desktopID(name));
      // The comparison is exact, and the type was lowercased by urlSchemeHandler().
      if (entry && std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), type) !=
                       entry->mimeTypes.end()) {
        return entry;
      }
    }
  }
  return std::nullopt;
}

void XdgWorkspace::openURL(std::string_view url, const ApplicationEntry& application,
                           WorkspaceCompletion done) const {
  std::string error;
  // The error goes in by reference, so startCommand() sees the message whichever argument is
  // evaluated first; passed by value, it could be copied while still empty.
  startCommand(desktopEntryCommand(application, url, &error), error, std::move(done));
}

void XdgWorkspace::openApplication(const ApplicationEntry& application,
                                   WorkspaceCompletion done) const {
  std::string error;
  startCommand(desktopEntryLaunchCommand(application, &error), error, std::move(done));
}

// Calls the completion exactly once on each path, before returning. The program is resolved first,
// so one that cannot be found gets its own message and nothing is started.
void XdgWorkspace::startCommand(std::optional<std::vector<std::string>> command,
                                const std::string& error, WorkspaceCompletion done) {
  if (!command) return done(error);
  auto program = resolveProgram(command->front(), environmentSearchPath());
  if (!program) {
    return done("The application “" + command->front() + "” could not be found.");
  }
  command->front() = program->string();
  done(startDetachedProcess(*command, homeDirectory()));
}

std::optional<TerminalEmulator> XdgWorkspace::terminalEmulator() const {
  const char* terminal = std::getenv("TERMINAL");
  // A null pointer must not reach the std::string constructor, so an unset variable becomes an
  // empty optional.
  return findTerminalEmulator(terminal ? std::optional<std::string>(terminal) : std::nullopt,
                              environmentSearchPath());
}

void XdgWorkspace::runInTerminal(const TerminalEmulator& terminal,
                                 const std::filesystem::path& file,
                                 WorkspaceCompletion done) const {
  std::vector<std::string> arguments{terminal.program.string()};
  arguments.insert(arguments.end(), terminal.argumentsBeforeFile.begin(),
                   terminal.argumentsBeforeFile.end());
  // The path stays one argument, so blanks in it need no quoting.
  arguments.push_back(file.string());
  done(startDetachedProcess(arguments, homeDirectory()));
}

const Workspace& Workspace::system() {
  // Built on the first call and shared from then on, so its callers also share the cached
  // handlers.
  static const XdgWorkspace workspace;
  return workspace;
}

}  // namespace qm
