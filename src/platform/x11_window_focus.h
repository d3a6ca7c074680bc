#pragma once
// Bringing a process's window to the front on an X11 desktop, through the window manager
// (EWMH): the process's top-level windows are the managed clients (_NET_CLIENT_LIST) whose
// _NET_WM_PID names it on this machine, and the manager is asked to activate one with a
// _NET_ACTIVE_WINDOW message. X11 cannot tell which window shows which tab or terminal, so only a
// process that owns exactly one window is brought forward: with several, any choice could be the
// wrong one.

#include <sys/types.h>

#include <string>

namespace qm {

enum class WindowFocusResult {
  activated,       // the manager was asked to activate the process's only window
  noSingleWindow,  // the process owns no managed window, or more than one
  noDisplay,       // no X11 display could be reached (none set, Wayland without X11, refused)
};

// Connects to `displayName` (the DISPLAY value; empty means $DISPLAY) and asks the window manager
// to activate the only window of `pid`. The request is confirmed with a round trip to the
// server before this returns, so the manager has it by then.
WindowFocusResult activateOnlyWindowOfProcess(pid_t pid, const std::string& displayName = {});

}  // namespace qm
