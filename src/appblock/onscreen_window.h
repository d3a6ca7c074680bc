#pragma once
// The window facts the layout pass works with: one visible window with its owner and rectangle,
// the loose comparison of two rectangles, and the grouping of windows by process.

#include <sys/types.h>

#include <map>
#include <optional>
#include <vector>

#include "platform/window_system.h"

namespace qm {

struct OnscreenWindow {
  WindowNumber id = 0;
  pid_t pid = 0;
  DisplayRect bounds;  // display coordinates, origin top-left

  // The window of a list entry that names its owner and a rectangle that is not empty; absent
  // otherwise.
  static std::optional<OnscreenWindow> make(const WindowListEntry& entry);

  friend bool operator==(const OnscreenWindow&, const OnscreenWindow&) = default;
};

// True when the two rectangles' minimum x, minimum y, width and height each differ by less than
// 3 pixels: the window list and an application's own window list round differently.
bool framesMatch(const DisplayRect& a, const DisplayRect& b);

// The windows of each process, in list order, so the first of a group is its front-most.
std::map<pid_t, std::vector<OnscreenWindow>> groupWindowsByProcess(
    const std::vector<OnscreenWindow>& windows);

}  // namespace qm
