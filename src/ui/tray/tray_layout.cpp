/*
 * Decides what the tray panel lists, how high its list is and where an issue link leads, and runs
 * that link. The first functions compute their results from their arguments alone. `issueAction`
 * chooses an action and `handleIssueAction` carries it out, through `openOverview` or
 * `openSettings` where a window is to open. Both of those run `leave` before anything else, so the
 * panel has made way when the window appears. The callbacks may be empty and are tested before
 * each call, while `shell` is a reference and must be alive.
 */
#include "ui/tray/tray_layout.h"

#include <algorithm>

#include "ui/main_window/application_shell.h"
#include "ui/overview/session_group_expansion_button.h"

namespace qm::tray_layout {

std::optional<const char*> expansionKey(SessionGroup group) {
  switch (group) {
    case SessionGroup::needsInput: return std::nullopt;
    case SessionGroup::recentlyWorking: return "menuBar.recentlyWorkingExpanded";
    case SessionGroup::inactive: return "menuBar.inactiveExpanded";
    // The stored key says "active" where the enumerator says `working`. Changing the string would
    // lose the flags already saved under it.
    case SessionGroup::working: return "menuBar.activeExpanded";
  }
  return std::nullopt;
}

std::vector<SessionGroup> displayedGroups(int needsInputCount) {
  std::vector<SessionGroup> groups;
  if (needsInputCount > 0) groups.push_back(SessionGroup::needsInput);
  groups.insert(groups.end(),
                {SessionGroup::recentlyWorking, SessionGroup::inactive, SessionGroup::working});
  return groups;
}

int listHeight(int visibleRowTotal, int groupCount, bool usageCardsShown) {
  const int cap = usageCardsShown ? kListCapWithUsage : kListCapWithoutUsage;
  // With three groups, one row gives 90 + 126 = 216, below both caps; two rows give 180 + 126 =
  // 306, cut to 240 or 300.
  return std::min(visibleRowTotal * kRowHeight + groupCount * kGroupHeight, cap);
}

// With a height of 240, a content height of 312 and ends at 42, 132, 222 and 312, the result is
// 222. The ends need no order, as the greatest fitting one is kept.
int wholeRowsHeight(int height, int contentHeight, const std::vector<int>& ends) {
  if (contentHeight <= height) return height;
  int best = 0;
  for (int end : ends) {
    if (end <= height) best = std::max(best, end);
  }
  return best > 0 ? best : height;
}

QString caption(SessionGroup group) { return sessionGroupTitle(group); }

DynamicColor captionColor(SessionGroup group) {
  switch (group) {
    case SessionGroup::needsInput: return Palette::warning;
    case SessionGroup::recentlyWorking: return Palette::primaryText;
    case SessionGroup::inactive: return Palette::secondaryText;
    case SessionGroup::working: return Palette::success;
  }
  return Palette::primaryText;
}

// Both settings actions must carry a section: `handleIssueAction` dereferences it without a test.
IssueAction issueAction(BlockingChannel channel, BlockingIssue::Kind issue) {
  using Kind = BlockingIssue::Kind;
  using Action = IssueAction::Kind;
  switch (issue) {
    case Kind::paused:
    case Kind::disabled:
      return {Action::enableBlocking};
    case Kind::setupRequired:
    case Kind::sessionStatusUncertain:
      return {Action::openOverview};
    case Kind::outsideWorkingHours:
      return {Action::openSettings, SettingsSection::general};
    case Kind::noRules:
    case Kind::rulesDisabled:
      // Only here does the channel decide the section; the other cases depend on the issue alone.
      return {Action::openSettings, channel == BlockingChannel::websites
                                        ? SettingsSection::websites
                                        : SettingsSection::apps};
    case Kind::accessibilityRequired:
      return {Action::openSettings, SettingsSection::apps};
    case Kind::safariBridgeUnavailable:
    case Kind::browserExtensionDisconnected:
      return {Action::openSettings, SettingsSection::browsers};
    case Kind::safariExtensionDisabled:
      return {Action::openExtensionSettings, SettingsSection::browsers};
  }
  return {Action::openOverview};
}

void openOverview(TrayNavigation& navigation) {
  if (navigation.leave) navigation.leave();
  showMainWindow(navigation.shell);
}

void openSettings(TrayNavigation& navigation, SettingsSection section) {
  if (navigation.leave) navigation.leave();
  // Selected before the window opens, so that the window finds the section already set.
  if (navigation.selectSettingsSection) navigation.selectSettingsSection(section);
  ensureRegularPolicy(navigation.shell);
  if (navigation.openSettingsWindow) navigation.openSettingsWindow();
  navigation.shell.activate();
}

void handleIssueAction(TrayNavigation& navigation, const IssueHandlers& handlers,
                       BlockingChannel channel, const BlockingIssue& issue) {
  const IssueAction action = issueAction(channel, issue.kind());
  switch (action.kind) {
    case IssueAction::Kind::enableBlocking:
      if (handlers.enableBlocking) handlers.enableBlocking(channel);
      return;
    case IssueAction::Kind::openOverview:
      openOverview(navigation);
      return;
    case IssueAction::Kind::openSettings:
      openSettings(navigation, *action.section);
      return;
    case IssueAction::Kind::openExtensionSettings: {
      const SettingsSection section = *action.section;
      // With no way to ask the browser, Settings opens at once, as it would after a reported
      // error.
      if (!handlers.openExtensionSettings) {
        openSettings(navigation, section);
        return;
      }
      // `navigation` may be gone by the time the browser answers: keep copies.
      handlers.openExtensionSettings(
          [shell = &navigation.shell, select = navigation.selectSettingsSection,
           open = navigation.openSettingsWindow, section](bool failed) {
            if (!failed) return;
            // Built without `leave`, so a late failure does not ask the panel to make way again.
            // The shell is held by pointer and must still exist when the answer comes.
            TrayNavigation later{*shell, select, open};
            openSettings(later, section);
          });
      return;
    }
  }
}

}  // namespace qm::tray_layout
