#include "web/chrome_browser.h"

#include <algorithm>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/file_change_watch.h"

namespace qm {

namespace {

struct KnownBrowser {
  std::string_view identifier;
  std::string_view name;
  std::string_view shortName;
  std::string_view configFolder;
  // Where the package puts the browser's own program (behind the wrapper the entry starts).
  std::vector<std::string_view> programs;
};

const std::vector<KnownBrowser>& knownBrowsers() {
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
    for (std::string_view program : known.programs) addOnce(browser.executables, program);
    // The program the entry starts counts too, with its links followed: a browser installed
    // elsewhere, or an entry that starts the program itself.
    if (auto command = desktopEntryLaunchCommand(*entry)) {
      if (auto program = resolveProgram(command->front(), searchPath)) {
        std::error_code error;
        auto real = std::filesystem::canonical(*program, error);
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

bool isChromeBrowserRunning(const ChromeBrowser& browser, const ProcessTable& processes) {
  if (browser.executables.empty()) return false;
  for (pid_t pid : processes.allProcesses()) {
    auto executable = processes.executablePath(pid);
    if (!executable) continue;
    if (std::find(browser.executables.begin(), browser.executables.end(), *executable) !=
        browser.executables.end()) {
      return true;
    }
  }
  return false;
}

std::string chromeWebStoreURL(std::string_view extensionID) {
  std::string url = "https://";
  url += kChromeWebStoreHost;
  url += "/detail/";
  url += extensionID;
  return url;
}

}  // namespace qm
