#pragma once
// The handler of the application's own URL scheme, "quillmere:". URLs reach it from the desktop
// (the desktop entry's `quillmere %u`, handed to the running instance) whether or not a window is
// open. They are told apart by their whole text, exactly and case-sensitively:
//   "quillmere://update"             → the application comes forward and checks for updates;
//   "quillmere://settings/websites"  → the Settings window's section becomes Websites at once; on
//                                      the next turn of the main thread the application regains
//                                      its task bar entry, opens Settings and comes forward;
//   a session link                   → handed to the model on a later turn (policy/session_link.h);
//                                      the handler does not wait;
//   anything else                    → said in the log, which names the link (escaped and cut
//                                      short: any local program can hand us one), and ignored.
// Main thread only.

#include <functional>
#include <string>
#include <string_view>

#include "ui/settings/settings_section.h"

namespace qm {

class ApplicationShell;
class Scheduler;

class BrowserURLHandler {
 public:
  static constexpr std::string_view kUpdateURL = "quillmere://update";
  static constexpr std::string_view kWebsiteSettingsURL = "quillmere://settings/websites";

  struct Actions {
    ApplicationShell& shell;
    // The main thread's; runs what waits for the next turn.
    Scheduler& mainScheduler;
    // The updater's check, which shows what it finds.
    std::function<void()> checkForUpdates;
    // The Settings window's section, shared with the window and the menu-bar panel.
    std::function<void(SettingsSection)> setSettingsSection;
    // Opens the Settings window, or brings the open one forward.
    std::function<void()> openSettings;
    // The model's handling of session links.
    std::function<void(const std::string& url)> handleURL;
  };

  // `actions.shell` and `actions.mainScheduler` must outlive the handler and its deferred work.
  explicit BrowserURLHandler(Actions actions);

  void handle(std::string_view url);

 private:
  Actions actions_;
};

}  // namespace qm
