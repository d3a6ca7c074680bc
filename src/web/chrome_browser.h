#pragma once
// Which Chrome-family browser carries the Chrome extension on this computer, and whether it runs.
// Linux has no bundle identifier "com.google.Chrome": Google Chrome is the desktop entry
// "google-chrome" (or the Flatpak "com.google.Chrome"), and where it is missing Chromium stands
// in ("chromium" as Debian names it, "chromium-browser", the Flatpak "org.chromium.Chromium").
// A browser runs when some process's executable is that browser's program: the desktop entry
// usually starts a wrapper script, so the known program paths of each package count besides the
// program the entry names.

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

  friend bool operator==(const ChromeBrowser&, const ChromeBrowser&) = default;
};

// What the browser is called when none is installed: the one the user is asked to install.
inline constexpr std::string_view kChromeBrowserName = "Google Chrome";
inline constexpr std::string_view kChromeBrowserShortName = "Chrome";

// The store page's host; only the scheme and the path "/detail/<id>" are fixed by the store.
inline constexpr std::string_view kChromeWebStoreHost = "chromewebstore.google.com";

// The first installed of the known entries, in the order above; absent when none is installed.
// `searchPath` (a $PATH value) resolves the program the entry starts.
std::optional<ChromeBrowser> findChromeBrowser(const Workspace& workspace,
                                               std::string_view searchPath);
// The same with the current $PATH.
std::optional<ChromeBrowser> findChromeBrowser(const Workspace& workspace);

// Some process of `processes` runs one of the browser's programs.
bool isChromeBrowserRunning(const ChromeBrowser& browser, const ProcessTable& processes);

// "https://" + the store's host + "/detail/" + `extensionID`.
std::string chromeWebStoreURL(std::string_view extensionID);

}  // namespace qm
