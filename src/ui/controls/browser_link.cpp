/*
 * Opens an address with its scheme's handler; without a colon the whole address counts as the
 * scheme.
 */
#include "ui/controls/browser_link.h"

#include <optional>

#include "platform/workspace.h"

namespace qm {

void openInBrowser(const Workspace& workspace, const std::string& address) {
  auto scheme = address.substr(0, address.find(':'));
  if (auto browser = workspace.urlSchemeHandler(scheme)) {
    workspace.openURL(address, *browser, [](std::optional<std::string>) {});
  }
}

}  // namespace qm
