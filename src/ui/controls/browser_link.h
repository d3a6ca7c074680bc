#pragma once
// Opening a web address the way a click on a link does: with the desktop's handler of its scheme.

#include <string>

namespace qm {

class Workspace;

// Does nothing when no application handles the scheme; the browser shows what went wrong, if
// anything does.
void openInBrowser(const Workspace& workspace, const std::string& address);

}  // namespace qm
