/*
 * Turns window list entries into usable windows, compares rectangles loosely and groups windows by
 * their process.
 */
#include "appblock/onscreen_window.h"

#include <cmath>

namespace qm {

std::optional<OnscreenWindow> OnscreenWindow::make(const WindowListEntry& entry) {
  if (!entry.ownerPID || !entry.bounds || entry.bounds->isEmpty()) return std::nullopt;
  return OnscreenWindow{entry.number, *entry.ownerPID, *entry.bounds};
}

bool framesMatch(const DisplayRect& a, const DisplayRect& b) {
  // The bound is strict: 2.9 apart matches, 3 does not.
  auto near = [](double x, double y) { return std::abs(x - y) < 3; };
  return near(a.minX(), b.minX()) && near(a.minY(), b.minY()) && near(a.width, b.width) &&
         near(a.height, b.height);
}

std::map<pid_t, std::vector<OnscreenWindow>> groupWindowsByProcess(
    const std::vector<OnscreenWindow>& windows) {
  std::map<pid_t, std::vector<OnscreenWindow>> groups;
  // The first window of a process creates its group, so no group is ever empty.
  for (const auto& window : windows) groups[window.pid].push_back(window);
  return groups;
}

}  // namespace qm
