#pragma once
// One observed agent session as a row: the agent's desktop-app icon, the title and its metadata,
// and on the right the status badge with the ignore control and the control that opens the
// session. The overview shows regular rows, the menu-bar window compact ones. A row does not
// reach the central model: its owner hands it the account label, whether the session is ignored
// and the action that toggles that. Only the open control acts by itself, through the session
// launcher.
//
// Every decision is a plain function below; the widgets draw what those return. Rows are kept by
// their owner under the session's id and given new inputs with `setInputs`, which redraws only
// what changed, so an open popover, a running opening, an alert and the keyboard focus survive
// the deliveries that arrive every 3 s. Main thread only.

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/observable.h"
#include "sessions/agent_session.h"
#include "sessions/session_open_choice.h"
#include "ui/controls/palette.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qm {

class ApplicationIcons;
class GraphiteButton;
class PaletteLabel;
class PopoverHost;
class ProviderAppIcon;
class SessionLauncher;
class SessionRowMetadata;
class StatusBadge;

// ---- Decisions --------------------------------------------------------------------------------

// The ignore button shows while the session works or is ignored (so that it can be un-ignored).
bool showsIgnoreButton(SessionStatus status, bool isIgnored);

struct IgnoreButtonContent {
  const char* symbol;  // "hand.raised.slash.fill" when ignored, else "hand.raised.slash"
  DynamicColor color;  // warning when ignored, else secondary text
  QString toolTip;     // "Stop Ignoring" / "Ignore This Task"
  QString accessibleName;   // "Stop ignoring <title>" / "Ignore <title>"
  QString accessibleValue;  // "Ignored" / "Included"
};
IgnoreButtonContent ignoreButtonContent(bool isIgnored, const QString& title);

struct IgnorePopoverContent {
  QString title;        // "Task Ignored" / "Ignore This Task?"
  QString message;
  QString buttonTitle;  // "Stop Ignoring" / "Ignore This Task"
};
IgnorePopoverContent ignorePopoverContent(bool isIgnored);

// What the launcher says about a session's targets.
struct SessionOpenTargets {
  SessionOpenTarget preferred = SessionOpenTarget::desktop;
  std::optional<std::string> terminalReason;  // why the terminal cannot open it
  std::optional<std::string> desktopReason;   // why the desktop app cannot open it

  // Where the main button opens the session and whether it can: the launcher's open choice.
  SessionOpenChoice choice() const {
    return SessionOpenChoice::decide(preferred, terminalReason, desktopReason);
  }
  // Asks `launcher` (the desktop and the file system) now.
  static SessionOpenTargets of(const SessionLauncher& launcher, const AgentSession& session);
  friend bool operator==(const SessionOpenTargets&, const SessionOpenTargets&) = default;
};

struct OpenMenuItem {
  enum class Kind { action, note, divider };
  Kind kind = Kind::action;
  QString text;
  std::optional<SessionOpenTarget> target;  // actions only
  bool enabled = true;
  friend bool operator==(const OpenMenuItem&, const OpenMenuItem&) = default;
};

struct OpenControlContent {
  QString mainTitle;  // "Opening…" or "Open"
  bool mainEnabled = true;
  QString mainToolTip;
  QString mainAccessibleName;  // "Open <title>"
  SessionOpenTarget mainTarget = SessionOpenTarget::desktop;
  bool menuEnabled = true;
  QString menuAccessibleName;  // "Choose where to open <title>"
  std::vector<OpenMenuItem> menuItems;
  friend bool operator==(const OpenControlContent&, const OpenControlContent&) = default;
};
OpenControlContent openControlContent(const QString& title, std::string_view provider,
                                      const SessionOpenTargets& targets, bool opening);

// The open control's own state: an opening under way and the message of the last failure until
// the user dismisses it. One control never runs two openings at once.
class SessionOpenState {
 public:
  bool opening() const { return opening_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  // Starts an opening; false (and nothing changes) while one runs.
  bool begin();
  // The launcher's answer: a failure's text becomes the error, then the opening is over.
  void finish(const std::optional<std::string>& failure);
  // The alert was dismissed.
  void dismissError() { errorMessage_.reset(); }

 private:
  bool opening_ = false;
  std::optional<QString> errorMessage_;
};

// What a row draws of its session; rows compare it to skip deliveries that change nothing.
struct SessionRowInputs {
  AgentSession session;
  std::optional<std::string> accountLabel;
  bool isIgnored = false;

  static bool sameRow(const SessionRowInputs& a, const SessionRowInputs& b);
};

// ---- Views ------------------------------------------------------------------------------------

class SessionIgnorePopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 272;
  static constexpr int kPadding = 16;
  static constexpr int kSpacing = 12;

  explicit SessionIgnorePopover(bool isIgnored, QWidget* parent = nullptr);

  PaletteLabel* title() const { return title_; }
  PaletteLabel* message() const { return message_; }
  GraphiteButton* button() const { return button_; }

 signals:
  void confirmed();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PaletteLabel* title_;
  PaletteLabel* message_;
  GraphiteButton* button_;
};

// The small borderless symbol button that opens the ignore popover.
class SessionIgnoreButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSide = 24;
  static constexpr int kSymbolPixelSize = 12;

  explicit SessionIgnoreButton(QWidget* parent = nullptr);
  void setContent(IgnoreButtonContent content);
  const IgnoreButtonContent& content() const { return content_; }

  QSize sizeHint() const override { return QSize(kSide, kSide); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IgnoreButtonContent content_;
};

class SessionStatusControl : public QWidget {
  Q_OBJECT

 public:
  SessionStatusControl(SessionStatus status, const QString& title, bool isIgnored,
                       std::function<void()> toggleIgnored, QWidget* parent = nullptr);

  void setState(SessionStatus status, const QString& title, bool isIgnored);
  void setToggleIgnored(std::function<void()> toggleIgnored) {
    toggleIgnored_ = std::move(toggleIgnored);
  }

  // Opens or closes the ignore popover.
  void setShowsIgnoreOptions(bool shows);
  bool showsIgnoreOptions() const;

  StatusBadge* badge() const { return badge_; }
  // Hidden when `showsIgnoreButton` says so.
  SessionIgnoreButton* ignoreButton() const { return ignoreButton_; }
  SessionIgnorePopover* ignorePopover() const;

 private:
  void confirm();

  SessionStatus status_;
  QString title_;
  bool isIgnored_;
  std::function<void()> toggleIgnored_;
  StatusBadge* badge_;
  SessionIgnoreButton* ignoreButton_;
  PopoverHost* popover_;
};

// A text button without a frame of its own: the open control's main part.
class SessionOpenMainButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHorizontalPadding = 10;
  static constexpr int kVerticalPadding = 7;

  explicit SessionOpenMainButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The chevron that shows the target menu.
class SessionOpenMenuButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSide = 28;
  static constexpr int kSymbolPixelSize = 10;

  explicit SessionOpenMenuButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(kSide, kSide); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SessionOpenControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCornerRadius = 8;
  static constexpr int kSeparatorHeight = 18;

  // Asks the launcher again whenever its answers change, as well as for each new state of the
  // session.
  SessionOpenControl(const AgentSession& session, SessionLauncher& launcher,
                     QWidget* parent = nullptr);

  // A new state of the session: the launcher is asked again. An opening under way keeps going
  // with the session as it was when it started.
  void setSession(const AgentSession& session);
  const AgentSession& session() const { return session_; }

  // Starts opening in `target` and returns at once; nothing while an opening runs.
  void open(SessionOpenTarget target);
  const SessionOpenState& state() const { return state_; }
  const OpenControlContent& content() const { return content_; }

  SessionOpenMainButton* mainButton() const { return main_; }
  SessionOpenMenuButton* menuButton() const { return menuButton_; }
  // The target menu, made anew each time it is shown.
  QMenu* menu() const { return menu_; }
  // Shows the target menu below the chevron (what a click on it does).
  void showMenu();
  QMessageBox* alert() const { return alert_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Asks the launcher about the session's targets and draws what it says.
  void askLauncher();
  void refresh();
  void showError();

  AgentSession session_;
  SessionLauncher& launcher_;
  ObservationToken answersChange_;
  SessionOpenTargets targets_;
  SessionOpenState state_;
  OpenControlContent content_;
  SessionOpenMainButton* main_;
  QWidget* separator_;
  SessionOpenMenuButton* menuButton_;
  QPointer<QMenu> menu_;
  QPointer<QMessageBox> alert_;
};

// The status control and the open control: side by side 18 px apart, or stacked (trailing, 8 px
// apart) when compact.
class SessionActions : public QWidget {
  Q_OBJECT

 public:
  SessionActions(const AgentSession& session, bool compact, bool isIgnored,
                 std::function<void()> toggleIgnored, SessionLauncher& launcher,
                 QWidget* parent = nullptr);

  void setInputs(const AgentSession& session, bool isIgnored);
  SessionStatusControl* statusControl() const { return status_; }
  SessionOpenControl* openControl() const { return open_; }

 private:
  SessionStatusControl* status_;
  SessionOpenControl* open_;
};

class SessionRow : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    SessionLauncher& launcher;
    ApplicationIcons* icons = nullptr;  // the shared ones when null
  };

  // 26 × 26 (compact) or 32 × 32 icon, title 13 or 14 px.
  static int iconSize(bool compact) { return compact ? 26 : 32; }
  static int titlePixelSize(bool compact) { return compact ? 13 : 14; }

  SessionRow(const AgentSession& session, std::optional<std::string> accountLabel, bool compact,
             bool isIgnored, std::function<void()> toggleIgnored, Services services,
             QWidget* parent = nullptr);

  // New inputs; a row whose drawn inputs are the same is left alone.
  void setInputs(const AgentSession& session, std::optional<std::string> accountLabel,
                 bool isIgnored);
  void setToggleIgnored(std::function<void()> toggleIgnored);
  const SessionRowInputs& inputs() const { return inputs_; }
  bool compact() const { return compact_; }

  ProviderAppIcon* icon() const { return icon_; }
  PaletteLabel* titleLabel() const { return title_; }
  SessionRowMetadata* metadata() const { return metadata_; }
  SessionActions* actions() const { return actions_; }
  SessionStatusControl* statusControl() const;
  SessionOpenControl* openControl() const;

  // Kept per width until the row's content changes: a page of hundreds of rows lays out again
  // whenever one of them changes, and Qt's own caches are cleared by every such pass.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;

 private:
  void applyTitle();
  void rebuildMetadata();

  SessionRowInputs inputs_;
  bool compact_;
  Services services_;
  QHBoxLayout* layout_;
  QVBoxLayout* text_;
  ProviderAppIcon* icon_;
  PaletteLabel* title_;
  SessionRowMetadata* metadata_ = nullptr;
  SessionActions* actions_;
  mutable std::vector<std::pair<int, int>> heights_;  // (width, height), latest last
};

}  // namespace qm
