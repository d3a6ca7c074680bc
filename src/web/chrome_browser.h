#pragma once
// Which Chrome-family browser carries the Chrome extension on this computer, and whether it runs.
// Linux has no bundle identifier "com.google.Chrome": Google Chrome is the desktop entry
// "google-chrome" (or the Flatpak "com.google.Chrome"), and where it is missing Chromium stands
// in ("chromium" as Debian names it, "chromium-browser", the Flatpak "org.chromium.Chromium").
// A browser runs when some process's executable is that browser's program: the desktop entry
// usually starts a wrapper script, so the known program paths of each package count besides the
// program the entry names.
//
// Each browser reads native-messaging host manifests from a folder of its own configuration
// folder; Google Chrome and Chromium are both looked for, so that each one installed gets one,
// and the views name each one found.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "platform/workspace.h"

namespace qm {

struct ChromeBrowser {
  ApplicationEntry entry;
  std::string name;       // "Google Chrome" or "Chromium"
  std::string shortName;  // "Chrome" or "Chromium"
  // Programs whose processes are this browser, as /proc/<pid>/exe names them.
  std::vector<std::filesystem::path> executables;
  // Its configuration folder below $XDG_CONFIG_HOME ("google-chrome" or "chromium"); empty for
  // a Flatpak, whose sandbox has a configuration folder of its own and could not start our
  // program anyway.
  std::string configFolder = {};

  friend bool operator==(const ChromeBrowser&, const ChromeBrowser&) = default;
};

// What the browser is called when none is installed: the one the user is asked to install.
inline constexpr std::string_view kChromeBrowserName = "Google Chrome";
inline constexpr std::string_view kChromeBrowserShortName = "Chrome";

// The store page's host; only the scheme and the path "/detail/<id>" are fixed by the store.
inline constexpr std::string_view kChromeWebStoreHost = "chromewebstore.google.com";

// Every installed one of the known entries, in the order above. `searchPath` (a $PATH value)
// resolves the program the entry starts. The workspace reads the desktop entries anew at each
// call, so a browser installed since the last call is found.
std::vector<ChromeBrowser> findChromeBrowsers(const Workspace& workspace,
                                              std::string_view searchPath);
// The same with the current $PATH.
std::vector<ChromeBrowser> findChromeBrowsers(const Workspace& workspace);

// Adds to `watch` the desktop entries `findChromeBrowsers` reads, so that its owner learns when a
// browser may have been installed or removed.
void watchChromeBrowsers(const Workspace& workspace, FileChangeWatch& watch);

// The first of `findChromeBrowsers`; absent when none is installed.
std::optional<ChromeBrowser> findChromeBrowser(const Workspace& workspace,
                                               std::string_view searchPath);
std::optional<ChromeBrowser> findChromeBrowser(const Workspace& workspace);

// The index of the first of `browsers` that some process of `processes` runs (one of its
// programs); absent when none runs.
std::optional<std::size_t> firstRunningChromeBrowser(const std::vector<ChromeBrowser>& browsers,
                                                     const ProcessTable& processes);

// The browsers' names, each once, in their order, joined by " and " ("Google Chrome and
// Chromium"); `kChromeBrowserName` when there are none.
std::string chromeBrowserNames(const std::vector<ChromeBrowser>& browsers);

// "https://" + the store's host + "/detail/" + `extensionID`.
std::string chromeWebStoreURL(std::string_view extensionID);

}  // namespace qm
