#include "platform/accessibility_trust.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace qm {

namespace {

std::string_view environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

bool isWaylandSession() {
  return !environmentValue("WAYLAND_DISPLAY").empty() ||
         environmentValue("XDG_SESSION_TYPE") == "wayland";
}

}  // namespace

X11AccessibilityTrust::~X11AccessibilityTrust() { disconnect(); }

bool X11AccessibilityTrust::isProcessTrusted() {
  const std::string_view display = environmentValue("DISPLAY");
  if (isWaylandSession() || display.empty()) {
    disconnect();
    return false;
  }
  if (connection_ && display == displayName_) {
    // Reading without blocking is how a closed connection shows: the server going away sets the
    // connection's error. Nothing is selected, so only stray events would be waiting.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    if (xcb_connection_has_error(connection_) == 0) return true;
  }
  disconnect();
  displayName_ = std::string(display);
  connection_ = xcb_connect(displayName_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_) != 0) {
    disconnect();
    return false;
  }
  return true;
}

void X11AccessibilityTrust::disconnect() {
  // xcb_connect returns an error object rather than null on failure; it must be freed too.
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  displayName_.clear();
}

}  // namespace qm
