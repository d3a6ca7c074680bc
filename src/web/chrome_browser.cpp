/*
 * Finds the installed Chrome-family browsers by asking the workspace for a fixed list of desktop
 * entries, and gathers for each the program paths that identify its processes. The resulting
 * vector is then matched against the process table or turned into display text. Its order matters
 * throughout: the first element is the preferred browser, and a running browser is reported as an
 * index into that same vector.
 */
#include "web/chrome_browser.h"

#include <algorithm>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/file_change_watch.h"

namespace qm {

namespace {

// One row of the fixed table. The views point at string literals, so they stay valid for the whole
// process.
struct KnownBrowser {
  std::string_view identifier;
  std::string_view name;
  std::string_view shortName;
  std::string_view configFolder;
  // Where the package puts the browser's own program (behind the wrapper the entry starts).
  std::vector<std::string_view> programs;
};

const std::vector<KnownBrowser>& knownBrowsers() {
  // Row order is the order of preference, so moving a row changes which browser is picked when
  // several are installed.
  static const std::vector<KnownBrowser> browsers{
      {"google-chrome", "Google Chrome", "Chrome", "google-chrome", {"/opt/google/chrome/chrome"}},
      {"com.google.Chrome", "Google Chrome", "Chrome", "", {"/app/extra/chrome"}},
      {"chromium", "Chromium", "Chromium", "chromium", {"/usr/lib/chromium/chromium"}},
      {"chromium-browser",
       "Chromium",
       "Chromium",
       "chromium",
       {"/usr/lib/chromium-browser/chromium-browser", "/usr/lib/chromium/chromium"}},
      {"org.chromium.Chromium", "Chromium", "Chromium", "", {"/app/chromium/chromium"}},
  };
  return browsers;
}

// Paths are compared as written, without following links, so callers resolve them first where that
// matters.
void addOnce(std::vector<std::filesystem::path>& paths, std::filesystem::path path) {
  if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end()) return;
  paths.push_back(std::move(path));
}

}  // namespace

std::vector<ChromeBrowser> findChromeBrowsers(const Workspace& workspace,
                                              std::string_view searchPath) {
  std::vector<ChromeBrowser> browsers;
  for (const KnownBrowser& known : knownBrowsers()) {
    auto entry = workspace.application(known.identifier);
    if (!entry) continue;
    ChromeBrowser browser{*entry, std::string(known.name), std::string(known.shortName), {},
                          std::string(known.configFolder)};
    // These paths are added without checking that they exist; one that is missing simply matches
    // no process.
    for (std::string_view program : known.programs) addOnce(browser.executables, program);
    // The program the entry starts counts too, with its links followed: a browser installed
    // elsewhere, or an entry that starts the program itself.
    if (auto command = desktopEntryLaunchCommand(*entry)) {
      if (auto program = resolveProgram(command->front(), searchPath)) {
        std::error_code error;
        auto real = std::filesystem::canonical(*program, error);
        // When links cannot be followed, the path as found is kept. If the link leads to a program
        // already listed, `addOnce` drops the repeat.
        addOnce(browser.executables, error ? *program : real);
      }
    }
    browsers.push_back(std::move(browser));
  }
  return browsers;
}

std::vector<ChromeBrowser> findChromeBrowsers(const Workspace& workspace) {
  return findChromeBrowsers(workspace, environmentSearchPath());
}

void watchChromeBrowsers(const Workspace& workspace, FileChangeWatch& watch) {
  for (const KnownBrowser& known : knownBrowsers()) {
    // Entries not installed now are registered as well, since their appearance is what the owner
    // needs to hear about.
    workspace.watchApplication(known.identifier, watch);
  }
}

std::optional<ChromeBrowser> findChromeBrowser(const Workspace& workspace,
                                               std::string_view searchPath) {
  auto browsers = findChromeBrowsers(workspace, searchPath);
  if (browsers.empty()) return std::nullopt;
  return std::move(browsers.front());
}

std::optional<ChromeBrowser> findChromeBrowser(const Workspace& workspace) {
  return findChromeBrowser(workspace, environmentSearchPath());
}

std::optional<std::size_t> firstRunningChromeBrowser(const std::vector<ChromeBrowser>& browsers,
                                                     const ProcessTable& processes) {
  // Without a single program path nothing could match, so the process table is not read at all.
  const bool anyProgram = std::any_of(browsers.begin(), browsers.end(), [](const auto& browser) {
    return !browser.executables.empty();
  });
  if (!anyProgram) return std::nullopt;
  // One pass over the processes, each checked against the browsers before the best found yet.
  std::optional<std::size_t> first;
  for (pid_t pid : processes.allProcesses()) {
    // Index 0 cannot be bettered, so the scan stops there.
    if (first == 0u) break;
    auto executable = processes.executablePath(pid);
    if (!executable) continue;
    // The bound shrinks with each match. With three browsers and a process matching index 2, later
    // processes are checked only against 0 and 1, so the result does not depend on process order.
    for (std::size_t i = 0; i < first.value_or(browsers.size()); ++i) {
      const auto& programs = browsers[i].executables;
      if (std::find(programs.begin(), programs.end(), *executable) != programs.end()) {
        first = i;
        break;
      }
    }
  }
  return first;
}

std::string chromeBrowserNames(const std::vector<ChromeBrowser>& browsers) {
  std::vector<std::string_view> names;
  for (const ChromeBrowser& browser : browsers) {
    // Separate entries can share a name: "chromium" and its Flatpak together give just "Chromium".
    // The views refer to strings in `browsers`, which outlives them.
    if (std::find(names.begin(), names.end(), browser.name) == names.end()) {
      names.push_back(browser.name);
    }
  }
  if (names.empty()) return std::string(kChromeBrowserName);
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += " and ";
    joined += names[i];
  }
  return joined;
}

std::string chromeWebStoreURL(std::string_view extensionID) {
  // The identifier is appended as given, without escaping.
  std::string url = "https://";
  url += kChromeWebStoreHost;
  url += "/detail/";
  url += extensionID;
  return url;
}

}  // namespace qm
