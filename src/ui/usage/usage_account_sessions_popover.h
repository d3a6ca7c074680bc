#pragma once
// The list of agent sessions that run under one usage account, shown below the account's state
// button. Each row opens its session through the session launcher, in the target the launcher
// prefers; a row whose target cannot open it is disabled and tells why in its tooltip. While one
// opening runs, every row is disabled; a failed opening keeps the list open and shows the
// launcher's message in an alert. Main thread only.

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "platform/observable.h"
#include "sessions/agent_session.h"
#include "sessions/session_open_choice.h"
#include "ui/usage/usage_view_services.h"

class QVBoxLayout;

namespace qm {

class OverlayScrollView;
class PaletteLabel;
class StatusBadge;
class UsageAccountSessionButton;

class UsageAccountSessionsPopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 350;
  static constexpr int kMargin = 6;
  static constexpr int kEmptyMargin = 12;
  static constexpr int kDividerInset = 8;
  static constexpr std::size_t kMaximumUnscrolledRows = 6;
  static constexpr int kScrollHeight = 250;

  enum class Content { empty, rows, scrollingRows };
  // No sessions: a note; up to six: a plain column of rows; more: the rows in a scroll area.
  static Content content(std::size_t sessionCount);
  // Grouped at `now` and laid out group by group: needing input, working, recent, inactive, each
  // newest first.
  static std::vector<AgentSession> orderedSessions(const std::vector<AgentSession>& sessions,
                                                   Date now);

  // `dismiss` closes the popover; it is called after a successful opening.
  UsageAccountSessionsPopover(std::vector<AgentSession> sessions, UsageViewServices services,
                              std::function<void()> dismiss, QWidget* parent = nullptr);

  // Shows these sessions; an opening under way and a shown error stay.
  void setSessions(std::vector<AgentSession> sessions);
  const std::vector<AgentSession>& sessions() const { return sessions_; }

  // Opens `session` in `target`: every row is disabled until the launcher answers; on success
  // the popover is dismissed, on failure the alert shows the launcher's message. The answer only
  // touches this popover, and nothing once it is gone.
  void open(const AgentSession& session, SessionOpenTarget target);
  bool opening() const { return opening_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }

  // What is shown, for tests.
  const std::vector<UsageAccountSessionButton*>& rows() const { return rows_; }
  PaletteLabel* emptyLabel() const { return emptyLabel_; }
  OverlayScrollView* scrollView() const { return scrollView_; }
  QMessageBox* alert() const { return alert_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 signals:
  // The popover was hidden, by `dismiss` or any other way.
  void hidden();

 private:
  void rebuild();
  void fitHeight();
  void setOpening(bool opening);
  void showError(const QString& message);

  std::vector<AgentSession> sessions_;
  UsageViewServices services_;
  std::function<void()> dismiss_;
  bool opening_ = false;
  std::optional<QString> errorMessage_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  std::vector<UsageAccountSessionButton*> rows_;
  PaletteLabel* emptyLabel_ = nullptr;
  OverlayScrollView* scrollView_ = nullptr;
  QPointer<QMessageBox> alert_;
};

// One session of the popover: its title and metadata, its status and an arrow; a click opens it.
class UsageAccountSessionButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;
  static constexpr int kHorizontalPadding = 9;
  static constexpr int kVerticalPadding = 5;
  static constexpr int kMinimumHeight = 38;
  static constexpr qreal kCornerRadius = 6;

  // The status badge's title: "Unknown" for an unknown status, else the status's own.
  static std::optional<QString> badgeTitle(SessionStatus status);

  // The session's open choice is asked of `launcher` now, and again whenever its answers change.
  UsageAccountSessionButton(const AgentSession& session, bool opening,
                            const SessionLauncher& launcher, QWidget* parent = nullptr);

  const AgentSession& session() const { return session_; }
  SessionOpenTarget target() const { return choice_.target; }
  // Why the target cannot open the session; absent when it can.
  const std::optional<std::string>& unavailableReason() const {
    return choice_.unavailableReason;
  }
  // Disabled while an opening runs or while there is a reason.
  void setOpening(bool opening);
  bool hovered() const { return hovered_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A click: open the session in `target`.
  void openRequested(qm::SessionOpenTarget target);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovered(bool hovered);
  void setChoice(SessionOpenChoice choice);

  AgentSession session_;
  SessionOpenChoice choice_;
  bool opening_ = false;
  bool hovered_ = false;
  ObservationToken answersChange_;
};

}  // namespace qm
