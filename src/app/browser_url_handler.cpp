/*
 * Matches the two fixed links by exact text, then tries the rest as a session link and logs what
 * fits nothing. The update link is finished within the call, while the other two leave work on the
 * main scheduler; that work holds copies of its callbacks, so it needs the shell but not this
 * handler.
 */
#include "app/browser_url_handler.h"

#include <utility>

#include "base/text.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/scheduler.h"
#include "policy/session_link.h"
#include "ui/main_window/application_shell.h"

namespace qm {

BrowserURLHandler::BrowserURLHandler(Actions actions) : actions_(std::move(actions)) {}

void BrowserURLHandler::handle(std::string_view url) {
  if (url == kUpdateURL) {
    actions_.shell.activate();
    if (actions_.checkForUpdates) actions_.checkForUpdates();
    return;
  }
  if (url == kWebsiteSettingsURL) {
    if (actions_.setSettingsSection) actions_.setSettingsSection(SettingsSection::websites);
    // The window opens after the section change has been applied.
    actions_.mainScheduler.post(
        [&shell = actions_.shell, openSettings = actions_.openSettings] {
          ensureRegularPolicy(shell);
          if (openSettings) openSettings();
          shell.activate();
        });
    return;
  }
  if (!sessionLinkID(url)) {
    Logger(BundleInfo::bundleIdentifier(), "App")
        .error("Ignored a link Quillmere does not know: “" + loggableText(url) + "”");
    return;
  }
  // The view's text belongs to the caller, so the task takes its own string.
  actions_.mainScheduler.post([handleURL = actions_.handleURL, url = std::string(url)] {
    if (handleURL) handleURL(url);
  });
}

}  // namespace qm
