#include "platform/x11_input_filter.h"

#include <algorithm>

#include "platform/x11_window_system.h"

namespace qm {

namespace {

// The eight modifier bits of the core protocol (Shift, Lock, Control, Mod1 … Mod5).
constexpr std::uint16_t kModifierCombinations = 256;

bool swallows(std::optional<InputEventType> type) {
  return type && inputFilterAction(static_cast<std::uint32_t>(*type)) == InputFilterAction::swallow;
}

}  // namespace

std::optional<InputEventType> x11InputEventType(std::uint8_t responseType, std::uint8_t detail,
                                                std::uint16_t state, bool isModifierKey) {
  const bool scroll = detail >= 4 && detail <= 7;
  switch (responseType & 0x7f) {
    case XCB_KEY_PRESS:
      return isModifierKey ? InputEventType::flagsChanged : InputEventType::keyDown;
    case XCB_KEY_RELEASE:
      return isModifierKey ? InputEventType::flagsChanged : InputEventType::keyUp;
    case XCB_BUTTON_PRESS:
      if (detail == 1) return InputEventType::leftMouseDown;
      if (detail == 3) return InputEventType::rightMouseDown;
      if (scroll) return InputEventType::scrollWheel;
      return InputEventType::otherMouseDown;
    case XCB_BUTTON_RELEASE:
      if (detail == 1) return InputEventType::leftMouseUp;
      if (detail == 3) return InputEventType::rightMouseUp;
      if (scroll) return InputEventType::scrollWheel;
      return InputEventType::otherMouseUp;
    case XCB_MOTION_NOTIFY:
      if (state & XCB_BUTTON_MASK_1) return InputEventType::leftMouseDragged;
      if (state & XCB_BUTTON_MASK_3) return InputEventType::rightMouseDragged;
      if (state & (XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5)) {
        return InputEventType::otherMouseDragged;
      }
      return InputEventType::mouseMoved;
    default:
      return std::nullopt;
  }
}

X11InputFilter::X11InputFilter(X11WindowSystem* windowSystem) : windowSystem_(windowSystem) {}

X11InputFilter::~X11InputFilter() { invalidate(); }

bool X11InputFilter::install(pid_t pid) {
  if (pid_ || !windowSystem_ || !windowSystem_->isConnected()) return false;
  pid_ = pid;
  X11Connection& display = *windowSystem_->connection();
  xcb_connection_t* connection = display.get();
  windows_ = windowSystem_->knownWindowsOf(pid);
  std::sort(windows_.begin(), windows_.end());
  topLevels_ = windowSystem_->topLevelWindows(windows_);

  // Which presses to take is the filter's table: every key whose press it swallows (all but the
  // modifiers) and, since it swallows every button's press, any button.
  const std::set<std::uint8_t>& modifiers = windowSystem_->modifierKeycodes();
  std::vector<xcb_keycode_t> keycodes;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
    const auto code = static_cast<std::uint8_t>(keycode);
    if (swallows(x11InputEventType(XCB_KEY_PRESS, code, 0, modifiers.contains(code)))) {
      keycodes.push_back(code);
    }
  }
  bool anyButton = true;
  for (int button = 1; button <= 255; ++button) {
    anyButton = anyButton &&
                swallows(x11InputEventType(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), 0,
                                           false));
  }

  std::vector<std::vector<xcb_void_cookie_t>> cookies(topLevels_.size());
  for (std::size_t w = 0; w < topLevels_.size(); ++w) {
    for (xcb_keycode_t keycode : keycodes) {
      cookies[w].push_back(xcb_grab_key_checked(connection, 0, topLevels_[w], XCB_MOD_MASK_ANY,
                                                keycode, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC));
    }
    if (!anyButton) continue;
    // One request per modifier combination: with "any modifier" a single combination that
    // another client holds would make the server refuse them all.
    for (std::uint16_t modifiers = 0; modifiers < kModifierCombinations; ++modifiers) {
      cookies[w].push_back(xcb_grab_button_checked(
          connection, 0, topLevels_[w],
          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
          XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_ANY, modifiers));
    }
  }
  // The first check waits for the server; it has then answered every request before it.
  bool waited = false;
  for (const auto& windowCookies : cookies) {
    std::size_t refused = 0;
    for (xcb_void_cookie_t cookie : windowCookies) {
      if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        ++refused;
        std::free(error);
      }
      waited = true;
    }
    if (!windowCookies.empty() && refused == windowCookies.size()) refused_ = true;
  }
  if (waited) ++display.roundTrips;
  return !display.hasError();
}

bool X11InputFilter::interrupted() const {
  if (!pid_) return false;
  if (refused_ || !windowSystem_ || !windowSystem_->isConnected()) return true;
  // The stacking order changes with every raise; only the set of windows counts.
  std::vector<xcb_window_t> now = windowSystem_->knownWindowsOf(*pid_);
  std::sort(now.begin(), now.end());
  return now != windows_;
}

void X11InputFilter::invalidate() {
  if (windowSystem_ && windowSystem_->isConnected() && !topLevels_.empty()) {
    xcb_connection_t* connection = windowSystem_->connection()->get();
    // Errors for windows that went away meanwhile come back as events, which the window system
    // drops.
    for (xcb_window_t window : topLevels_) {
      xcb_ungrab_key(connection, XCB_GRAB_ANY, window, XCB_MOD_MASK_ANY);
      xcb_ungrab_button(connection, XCB_BUTTON_INDEX_ANY, window, XCB_MOD_MASK_ANY);
    }
    xcb_flush(connection);
  }
  topLevels_.clear();
}

}  // namespace qm
