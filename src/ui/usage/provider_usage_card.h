#pragma once
// One usage card: the agent tool and the account it names, a button that sums up the state of the
// account's agent sessions and lists them, and the account's usage windows. Main thread only.

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "sessions/agent_session.h"
#include "ui/usage/usage_account_entry.h"
#include "ui/usage/usage_account_sessions_popover.h"
#include "ui/usage/usage_view_services.h"

namespace qm {

class PaletteLabel;
class PopoverHost;
class StatusBadge;
class UsageAccountRow;

// The account's identity lines at the card's trailing edge.
class UsageAccountLabel : public QWidget {
  Q_OBJECT

 public:
  // The e-mail, else the workspace, else the profile name; absent when there is none.
  static std::optional<QString> primaryText(const ProviderUsageAccount& account);
  // The workspace under it, when there is one that differs from the primary text.
  static std::optional<QString> secondaryText(const ProviderUsageAccount& account);
  // The present values of e-mail, workspace and profile name, joined by " · ".
  static QString toolTipText(const ProviderUsageAccount& account);

  explicit UsageAccountLabel(const ProviderUsageAccount& account, QWidget* parent = nullptr);
  void setAccount(const ProviderUsageAccount& account);

  PaletteLabel* primaryLabel() const { return primary_; }
  PaletteLabel* secondaryLabel() const { return secondary_; }

 private:
  PaletteLabel* primary_;
  PaletteLabel* secondary_;
};

// The state of the account's agent sessions as one badge; a click shows them in a popover below.
class UsageAccountStatusButton : public QAbstractButton {
  Q_OBJECT

 public:
  struct Badge {
    SessionStatus status;
    std::optional<QString> titleOverride;
    friend bool operator==(const Badge&, const Badge&) = default;
  };
  // No sessions: idle titled "No sessions"; an unknown aggregate: titled "Unknown"; else the
  // aggregate status with its own title.
  static Badge badge(const std::vector<AgentSession>& sessions);

  UsageAccountStatusButton(std::vector<AgentSession> sessions, UsageViewServices services,
                           QWidget* parent = nullptr);
  ~UsageAccountStatusButton() override;

  void setSessions(std::vector<AgentSession> sessions);
  const std::vector<AgentSession>& sessions() const { return sessions_; }
  StatusBadge* statusBadge() const { return badge_; }

  // Shows or closes the popover.
  void setShowingSessions(bool showing);
  bool showingSessions() const;
  // The popover while it is shown, else null.
  UsageAccountSessionsPopover* popover() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<AgentSession> sessions_;
  UsageViewServices services_;
  StatusBadge* badge_;
  PopoverHost* popoverHost_;
};

class ProviderUsageCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 9;
  static constexpr qreal kCornerRadius = 10;
  static constexpr int kIconSize = 18;

  // "Claude Code" for the provider "Claude", else "Codex".
  static QString title(std::string_view provider);
  // Only Claude accounts tell when their numbers were read.
  static bool showsSampleTime(std::string_view provider) { return provider == "Claude"; }

  // `compact` in the menu-bar window; in the overview the card fills its grid row's height.
  ProviderUsageCard(const UsageAccountEntry& entry, bool compact, UsageViewServices services,
                    QWidget* parent = nullptr);

  const UsageAccountEntry& entry() const { return entry_; }
  // Shows a new reading of the same account.
  void setEntry(const UsageAccountEntry& entry);
  bool compact() const { return compact_; }

  PaletteLabel* titleLabel() const { return title_; }
  QWidget* titleRow() const { return titleRow_; }
  UsageAccountStatusButton* statusButton() const { return status_; }
  UsageAccountLabel* accountLabel() const { return account_; }
  UsageAccountRow* accountRow() const { return row_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UsageAccountEntry entry_;
  bool compact_;
  QWidget* titleRow_;
  PaletteLabel* title_;
  UsageAccountStatusButton* status_;
  UsageAccountLabel* account_;
  UsageAccountRow* row_;
};

}  // namespace qm
