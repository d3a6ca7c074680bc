#pragma once
// One group of sessions: a header with the group's caption, its count and, for a long group, the
// "Show more" button; below it the group's first sessions as rows, each with a divider under it.
// Needs Input always shows every row; another group shows two rows unless the user expanded it,
// which is kept in the user defaults. Rows are kept by session id across updates.
//
// Two forms share this code. The overview's: regular rows, the small section caption, Needs
// Input on a tinted background with a bar at its leading edge, flags under
// "overview.<group>Expanded". The tray window's: compact rows under a 41 px caption line
// drawn wholly in the group's caption colour, no tint, flags under the "menuBar." keys (none for
// Needs Input). Main thread only.

#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sessions/agent_session.h"
#include "ui/overview/session_row.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qm {

class PaletteLabel;
class SessionGroupExpansionButton;
class UserDefaults;

enum class SessionSectionForm { overview, tray };

// "overview." + the group's key part + "Expanded", e.g. "overview.recentlyWorkingExpanded".
std::string overviewExpansionKey(SessionGroup group);
// Where a form keeps a group's flag: the overview's key, or the tray's (none for Needs Input).
std::optional<std::string> sessionExpansionKey(SessionSectionForm form, SessionGroup group);
// The stored flag (false when absent, not a Boolean or without a key); Needs Input is never
// collapsed, so its value does not matter.
bool storedExpansion(const UserDefaults& defaults, SessionSectionForm form, SessionGroup group);
inline bool storedOverviewExpansion(const UserDefaults& defaults, SessionGroup group) {
  return storedExpansion(defaults, SessionSectionForm::overview, group);
}
// All sessions for Needs Input or an expanded group, else at most two.
std::size_t visibleSessionCount(SessionGroup group, std::size_t sessionCount, bool isExpanded);
// Every group but Needs Input with more than two sessions has the button.
bool showsExpansionButton(SessionGroup group, std::size_t sessionCount);

class SessionSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr int kHeaderSpacing = 10;
  static constexpr int kHeaderMinimumHeight = 32;
  // The tray form's caption line: its height, spacing and fonts.
  static constexpr int kCompactHeaderHeight = 41;
  static constexpr int kCompactHeaderSpacing = 8;
  static constexpr int kCompactCaptionPixelSize = 12;
  static constexpr int kCompactCountPixelSize = 11;
  static constexpr int kNeedsInputPadding = 16;
  static constexpr double kNeedsInputTintOpacity = 0.055;
  static constexpr int kNeedsInputBarWidth = 2;
  static constexpr std::size_t kCollapsedRows = 2;

  struct Services {
    SessionRow::Services rows;
    UserDefaults& defaults;
    // The model's ignore toggle, given the session of the row pressed.
    std::function<void(const AgentSession&)> toggleIgnored;
  };

  SessionSection(SessionGroup group, Services services,
                 SessionSectionForm form = SessionSectionForm::overview,
                 QWidget* parent = nullptr);

  // The group's sessions in order, with each row's account label and ignored state computed by
  // `rowInputs` for the visible ones only.
  void setSessions(const std::vector<AgentSession>& sessions,
                   const std::function<SessionRowInputs(const AgentSession&)>& rowInputs);

  SessionGroup group() const { return group_; }
  SessionSectionForm form() const { return form_; }
  bool isExpanded() const;
  // What the expansion button does: stores the flag and asks the owner to draw again.
  void setExpanded(bool expanded);
  std::size_t sessionCount() const { return sessionCount_; }

  PaletteLabel* caption() const { return caption_; }
  // The caption line.
  QWidget* header() const { return header_; }
  PaletteLabel* countLabel() const { return count_; }
  // Null for Needs Input; hidden unless `showsExpansionButton`.
  SessionGroupExpansionButton* expansionButton() const { return expansionButton_; }
  // The rows shown, in order.
  const std::vector<SessionRow*>& rows() const { return order_; }
  SessionRow* row(const std::string& sessionID) const;
  QWidget* rowsBlock() const;
  // Left and right padding of the rows: 16 px for the overview's Needs Input, else none.
  int rowsPadding() const;

 signals:
  // The user expanded or collapsed the group: the owner draws it again.
  void expansionChanged();

 private:
  class RowsBlock;

  SessionGroup group_;
  Services services_;
  SessionSectionForm form_;
  std::size_t sessionCount_ = 0;
  QWidget* header_;
  PaletteLabel* caption_;
  PaletteLabel* count_;
  SessionGroupExpansionButton* expansionButton_ = nullptr;
  RowsBlock* rowsBlock_;
  std::map<std::string, SessionRow*> entries_;
  std::vector<SessionRow*> order_;
};

}  // namespace qm
