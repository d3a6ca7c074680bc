/*
 * Checks how the shell's JSON window list is parsed and how the parsed list is turned into
 * on-screen, client and per-process views. One JSON text feeds both the parsing and the mapping
 * test, so the order, ids and flags of its entries are tied to the indexes expected in both. The
 * last test covers answers that are refused and an empty list that is accepted.
 */
#include "platform/shell_window_list.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The last four entries must be dropped: id 0, id 4294967296 (2^32, one more than 32 bits hold),
// no id, and a bare number. The four before them are kept in this order, 9, 7, 5, 3.
constexpr const char* kList = R"({
  "focus": 7,
  "screen": [0, 0, 1280, 800],
  "windows": [
    {"id": 9, "pid": 40, "wm_class": "com.vantlow.Quillmere", "frame": [10, 20, 300, 200],
     "showing": true, "shield": "40-1"},
    {"id": 7, "pid": 41, "wm_class": "org.example.Editor", "wm_class_instance": "",
     "gtk_application_id": "", "x11": false, "frame": [10, 20, 300, 200], "full_screen": true,
     "showing": true, "can_move": true, "can_resize": false},
    {"id": 5, "pid": 42, "wm_class": "Firefox", "wm_class_instance": "firefox",
     "gtk_application_id": "", "x11": true, "frame": [0, 0, 640, 480], "showing": false,
     "minimized": true},
    {"id": 3, "pid": 41, "gtk_application_id": "org.example.Editor", "wm_class": "editor",
     "frame": [1, 2, 3, 4], "showing": true},
    {"id": 0, "pid": 43}, {"id": 4294967296, "pid": 43}, {"pid": 43}, 17
  ]
})";

TEST(ShellWindowList, ReadsTheWindowsFrontMostFirstAndLeavesOutEntriesWithoutAValidId) {
  auto list = parseShellWindowList(kList);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->windows.size(), 4u);
  EXPECT_EQ(list->focus, 7u);
  EXPECT_EQ(list->screen, (DisplayRect{0, 0, 1280, 800}));
  const ShellWindow& editor = list->windows[1];
  EXPECT_EQ(editor.number, 7u);
  EXPECT_EQ(editor.pid, 41);
  EXPECT_TRUE(editor.fullScreen);
  EXPECT_EQ(editor.actions, (WindowActions{true, false}));
  EXPECT_EQ(list->windows[0].shieldToken, "40-1");
  EXPECT_TRUE(list->windows[2].minimized);
}

TEST(ShellWindowList, MapsOntoTheWindowSystemsViews) {
  auto list = parseShellWindowList(kList);
  ASSERT_TRUE(list);
  // Only showing windows are on screen, shields included (the layout finds them there).
  auto onscreen = shellOnscreenWindows(*list);
  // Window 5 is not showing, which leaves 9, 7 and 3, so index 1 is window 7.
  ASSERT_EQ(onscreen.size(), 3u);
  EXPECT_EQ(onscreen[0].number, 9u);
  EXPECT_EQ(onscreen[1].bounds, (DisplayRect{10, 20, 300, 200}));

  // A Wayland window's application id is its GTK id, else its own; an XWayland window gives
  // its WM_CLASS as on X11. Shields are no application's windows.
  auto clients = shellClientWindows(*list);
  // Window 9 has a shield token and drops out; window 5 stays although it is not showing, giving
  // 7, 5, 3.
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0].applicationID, "org.example.Editor");
  EXPECT_FALSE(clients[0].className);
  EXPECT_FALSE(clients[1].applicationID);
  EXPECT_EQ(clients[1].className, "Firefox");
  EXPECT_EQ(clients[1].classInstance, "firefox");
  EXPECT_EQ(clients[2].applicationID, "org.example.Editor");

  auto editor = shellApplicationWindows(*list, 41);
  ASSERT_EQ(editor.size(), 2u);
  EXPECT_EQ(editor[0].number, 7u);
  EXPECT_EQ(editor[1].frame, (DisplayRect{1, 2, 3, 4}));
  // Process 40 owns only the shield.
  EXPECT_TRUE(shellApplicationWindows(*list, 40).empty());
}

TEST(ShellWindowList, RefusesAnswersThatAreNotAWindowList) {
  for (const char* text : {"", "[]", "{}", R"({"windows": 3})", "{\"windows\": [", "null"}) {
    EXPECT_FALSE(parseShellWindowList(text)) << text;
  }
  auto empty = parseShellWindowList(R"({"windows": [], "focus": 0, "screen": [0, 0, 0, 0]})");
  ASSERT_TRUE(empty);
  // A focus of 0 and an all-zero screen read as absent values; they do not make the answer
  // invalid.
  EXPECT_FALSE(empty->focus);
  EXPECT_FALSE(empty->screen);
}

}  // namespace
}  // namespace qm
