#pragma once
// The tray window's decisions that hold no widgets: which session groups it lists, the
// height of its session list, each group's caption and colour, the stored expansion keys, and
// what a blocking control's issue link does.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "policy/blocking_channel.h"
#include "policy/blocking_issue.h"
#include "sessions/session_status.h"
#include "ui/controls/palette.h"
#include "ui/settings/settings_section.h"

namespace qm {

class ApplicationShell;

namespace tray_layout {

inline constexpr int kWidth = 420;
inline constexpr int kRowHeight = 90;
inline constexpr int kGroupHeight = 42;
inline constexpr int kCaptionHeight = 41;
// The list's greatest height with the usage cards above it, and without them.
inline constexpr int kListCapWithUsage = 240;
inline constexpr int kListCapWithoutUsage = 300;

// The user-default key of a group's expansion flag; none for `needsInput`, which always shows
// all its sessions.
std::optional<const char*> expansionKey(SessionGroup group);

// `needsInput` only while it has a session; the other three always, also when empty.
std::vector<SessionGroup> displayedGroups(int needsInputCount);

// A group's visible rows and its expansion button follow the overview's rule
// (`visibleSessionCount`, `showsExpansionButton` in ui/overview/session_section.h).

// rows × 90 + groups × 42, capped at 240 with usage cards shown and 300 without.
int listHeight(int visibleRowTotal, int groupCount, bool usageCardsShown);

// The list's height when its content is `contentHeight` high and its parts (captions, rows) end
// at `ends`: `height` while everything fits, else the last end not beyond it, so that no row is
// cut in half (`height` itself when no end is short enough).
int wholeRowsHeight(int height, int contentHeight, const std::vector<int>& ends);

// The caption is the group's title; its colour the group's.
QString caption(SessionGroup group);
DynamicColor captionColor(SessionGroup group);

// What the issue link of a channel's blocking control does.
struct IssueAction {
  enum class Kind {
    // Turns the channel on and ends its pause.
    enableBlocking,
    openOverview,
    openSettings,
    // Asks the browser to show its extension's settings; opens Settings at `section` when that
    // reports an error.
    openExtensionSettings,
  };
  Kind kind;
  std::optional<SettingsSection> section = std::nullopt;

  friend bool operator==(const IssueAction&, const IssueAction&) = default;
};

IssueAction issueAction(BlockingChannel channel, BlockingIssue::Kind issue);

// The window-opening routes the tray window acts through.
struct TrayNavigation {
  ApplicationShell& shell;
  // The application-wide section of the Settings window.
  std::function<void(SettingsSection)> selectSettingsSection;
  // Opens (or raises) the one Settings window.
  std::function<void()> openSettingsWindow;
  // Runs before a window is opened from the panel: the panel makes way for it.
  std::function<void()> leave = {};
};

// The panel makes way; regular policy, the main window, activation.
void openOverview(TrayNavigation& navigation);
// The panel makes way; the section, regular policy, the Settings window, activation.
void openSettings(TrayNavigation& navigation, SettingsSection section);

struct IssueHandlers {
  std::function<void(BlockingChannel)> enableBlocking;
  // Asks for the extension's settings; `done` runs afterwards with whether that failed.
  std::function<void(std::function<void(bool failed)> done)> openExtensionSettings;
};

// Runs the issue link's action for `channel`.
void handleIssueAction(TrayNavigation& navigation, const IssueHandlers& handlers,
                       BlockingChannel channel, const BlockingIssue& issue);

}  // namespace tray_layout
}  // namespace qm
