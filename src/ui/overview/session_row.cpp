/*
 * Builds one row of a session list: icon, wrapped title, metadata line, status with an ignore
 * button, and a split open button. Plain functions first turn state into content structs, which
 * the widgets then show. New data enters through SessionRow::setInputs, which skips equal inputs
 * and passes the rest down to the texts and controls. Ignoring runs from the button through a
 * popover to the caller's toggle. Opening runs from the main button or the menu to the launcher,
 * whose callback ends the opening state and asks for fresh targets.
 */
#include "ui/overview/session_row.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "launch/session_launcher.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/keyboard_activation.h"
#include "ui/controls/open_failure_alert.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/popover_host.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/overview/session_row_metadata.h"
#include "ui/controls/status_badge.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

// --- Decisions -----------------------------------------------------------------------------------

bool showsIgnoreButton(SessionStatus status, bool isIgnored) {
  // An ignored session keeps the button in each status; without the second test, a task that
  // stopped working could no longer be un-ignored from its row.
  return status == SessionStatus::working || isIgnored;
}

IgnoreButtonContent ignoreButtonContent(bool isIgnored, const QString& title) {
  if (isIgnored) {
    return {"hand.raised.slash.fill", Palette::warning, QStringLiteral("Stop Ignoring"),
            QStringLiteral("Stop ignoring ") + title, QStringLiteral("Ignored")};
  }
  return {"hand.raised.slash", Palette::secondaryText, QStringLiteral("Ignore This Task"),
          QStringLiteral("Ignore ") + title, QStringLiteral("Included")};
}

IgnorePopoverContent ignorePopoverContent(bool isIgnored) {
  QString message = QStringLiteral(
      "While ignored, this task won’t keep apps or websites available. If it asks for input, "
      "blocking still applies.");
  if (isIgnored) {
    return {QStringLiteral("Task Ignored"), message, QStringLiteral("Stop Ignoring")};
  }
  return {QStringLiteral("Ignore This Task?"), message, QStringLiteral("Ignore This Task")};
}

SessionOpenTargets SessionOpenTargets::of(const SessionLauncher& launcher,
                                          const AgentSession& session) {
  // A snapshot of three answers from the launcher. It goes stale when those change, so
  // SessionOpenControl takes a new one through askLauncher.
  return {launcher.preferredTarget(session),
          launcher.unavailableReason(session, SessionOpenTarget::terminal),
          launcher.unavailableReason(session, SessionOpenTarget::desktop)};
}

OpenControlContent openControlContent(const QString& title, std::string_view provider,
                                      const SessionOpenTargets& targets, bool opening) {
  OpenControlContent content;
  auto targetTitle = [provider](SessionOpenTarget target) {
    return QString::fromStdString(openTargetTitle(target, provider));
  };
  const SessionOpenChoice choice = targets.choice();
  content.mainTitle = opening ? QStringLiteral("Opening…") : QStringLiteral("Open");
  // Two conditions disable the main button: an open in progress, or a choice that cannot be
  // opened. The menu button below depends on the first alone, so the reasons stay readable in the
  // menu when nothing can be opened.
  content.mainEnabled = !opening && choice.canOpen();
  // A reason takes the place of the target's name, so a disabled button explains itself on hover.
  content.mainToolTip = choice.unavailableReason
                            ? QString::fromStdString(*choice.unavailableReason)
                            : targetTitle(choice.target);
  content.mainAccessibleName = QStringLiteral("Open ") + title;
  content.mainTarget = choice.target;
  content.menuEnabled = !opening;
  content.menuAccessibleName = QStringLiteral("Choose where to open ") + title;

  using Kind = OpenMenuItem::Kind;
  auto& items = content.menuItems;
  // The list holds three to five items. With a reason for the terminal only, it is: disabled
  // terminal action, note with the reason, divider, enabled desktop action. Only action items
  // carry a target; notes and dividers leave it empty.
  items.push_back({Kind::action, targetTitle(SessionOpenTarget::terminal),
                   SessionOpenTarget::terminal, !targets.terminalReason});
  if (targets.terminalReason) {
    items.push_back({Kind::note, QString::fromStdString(*targets.terminalReason), {}, false});
  }
  items.push_back({Kind::divider, {}, {}, false});
  items.push_back({Kind::action, targetTitle(SessionOpenTarget::desktop),
                   SessionOpenTarget::desktop, !targets.desktopReason});
  if (targets.desktopReason) {
    items.push_back({Kind::note, QString::fromStdString(*targets.desktopReason), {}, false});
  }
  return content;
}

bool SessionOpenState::begin() {
  // Acts as a latch: the first caller gets true and must later call finish, and further callers
  // get false until then.
  if (opening_) return false;
  opening_ = true;
  return true;
}

void SessionOpenState::finish(const std::optional<std::string>& failure) {
  // A success leaves an earlier message in place; it is cleared through dismissError, not here.
  if (failure) errorMessage_ = QString::fromStdString(*failure);
  opening_ = false;
}

bool SessionRowInputs::sameRow(const SessionRowInputs& a, const SessionRowInputs& b) {
  const AgentSession& x = a.session;
  const AgentSession& y = b.session;
  // Equality here means setInputs returns early, so a field the row comes to show must be added,
  // or a change to it alone never reaches the screen. The navigation is compared although no text
  // is made from it, because the open control hands its stored session to the launcher.
  return a.isIgnored == b.isIgnored && a.accountLabel == b.accountLabel && x.id == y.id &&
         x.provider == y.provider && x.project == y.project && x.title == y.title &&
         x.status == y.status && x.lastActivityAt == y.lastActivityAt && x.origin == y.origin &&
         x.navigation == y.navigation;
}

// --- Ignore popover ------------------------------------------------------------------------------

SessionIgnorePopover::SessionIgnorePopover(bool isIgnored, QWidget* parent) : QWidget(parent) {
  IgnorePopoverContent content = ignorePopoverContent(isIgnored);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  title_ = new PaletteLabel(content.title, styleFont(TextStyle::headline), Palette::primaryText);
  column->addWidget(title_);
  message_ = new PaletteLabel(content.message, styleFont(TextStyle::callout),
                              Palette::secondaryText);
  message_->setWordWrap(true);
  column->addWidget(message_);
  button_ = new GraphiteButton(content.buttonTitle, /*prominent=*/true);
  activateWithReturn(button_);
  column->addWidget(button_, 0, Qt::AlignLeft);
  connect(button_, &QAbstractButton::clicked, this, &SessionIgnorePopover::confirmed);
  // The layout has to be worked out before its height is asked for, since the popover fixes its
  // own size here in the constructor.
  column->activate();
  // The wrapped message makes the height depend on the width. QLayout answers -1 when nothing in
  // it has such a dependency, and then the plain size hint is used.
  setFixedHeight(column->heightForWidth(kWidth) > 0 ? column->heightForWidth(kWidth)
                                                    : column->sizeHint().height());
  // Focus given to the popover lands on its button; setShowsIgnoreOptions relies on this when it
  // calls setFocus on the popover.
  setFocusProxy(button_);
}

void SessionIgnorePopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
  painter.setPen(QPen(Palette::border(), 1));
  // The half-pixel inset centres the 1 px pen on the outermost pixels. For a width of 300 the
  // vertical lines run at x = 0.5 and 299.5, fully inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- Ignore button -------------------------------------------------------------------------------

SessionIgnoreButton::SessionIgnoreButton(QWidget* parent)
    : QAbstractButton(parent), content_(ignoreButtonContent(false, {})) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  activateWithReturn(this);
  installAccessibilityInterfaces();
}

void SessionIgnoreButton::setContent(IgnoreButtonContent content) {
  content_ = std::move(content);
  setToolTip(content_.toolTip);
  setAccessibleName(content_.accessibleName);
  setAccessibleValue(this, content_.accessibleValue);
  update();
}

void SessionIgnoreButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Applies to all drawing that follows, so the focus ring fades together with the symbol.
  painter.setOpacity(GraphiteButtonStyle::opacity(isEnabled(), isDown()));
  QRectF symbol((width() - kSymbolPixelSize) / 2.0, (height() - kSymbolPixelSize) / 2.0,
                kSymbolPixelSize, kSymbolPixelSize);
  // The colour is stored as a callable and resolved at each paint, so a repaint picks up the
  // palette's current value.
  drawSymbol(painter, symbol, content_.symbol, QFont::Medium, QBrush(content_.color()));
  if (hasFocus()) {
    painter.setPen(QPen(Palette::accent(), 1.5));
    // A brush left on the painter would fill the ring and cover the symbol.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
  }
}

// --- Status control ------------------------------------------------------------------------------

SessionStatusControl::SessionStatusControl(SessionStatus status, const QString& title,
                                           bool isIgnored, std::function<void()> toggleIgnored,
                                           QWidget* parent)
    : QWidget(parent),
      status_(status),
      title_(title),
      isIgnored_(isIgnored),
      toggleIgnored_(std::move(toggleIgnored)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  badge_ = new StatusBadge(status, std::nullopt, this);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  ignoreButton_ = new SessionIgnoreButton(this);
  row->addWidget(ignoreButton_, 0, Qt::AlignVCenter);
  popover_ = new PopoverHost(ignoreButton_);
  // Whether the popover is open is asked at the time of the click, so no separate flag can drift
  // from what is on screen.
  connect(ignoreButton_, &QAbstractButton::clicked, this,
          [this] { setShowsIgnoreOptions(!showsIgnoreOptions()); });
  // Until this call the button holds placeholder content without a title, and its visibility has
  // not been decided.
  setState(status, title, isIgnored);
}

void SessionStatusControl::setState(SessionStatus status, const QString& title, bool isIgnored) {
  status_ = status;
  title_ = title;
  isIgnored_ = isIgnored;
  badge_->setStatus(status);
  bool shows = showsIgnoreButton(status, isIgnored);
  ignoreButton_->setContent(ignoreButtonContent(isIgnored, title));
  ignoreButton_->setVisible(shows);
  // A popover of a button that went away has nothing left to act on.
  if (!shows) setShowsIgnoreOptions(false);
}

void SessionStatusControl::setShowsIgnoreOptions(bool shows) {
  // Makes repeated calls harmless: setState and confirm can ask to close without checking first,
  // and a second request to show does not build another popover.
  if (shows == showsIgnoreOptions()) return;
  if (!shows) {
    popover_->close();
    return;
  }
  // Built anew each time it opens, so its wording matches the ignored flag of that moment.
  auto* popover = new SessionIgnorePopover(isIgnored_);
  connect(popover, &SessionIgnorePopover::confirmed, this, &SessionStatusControl::confirm);
  popover_->show(popover);
  // Comes after show, so that the popover is already on screen when its button receives the
  // keyboard focus.
  popover->setFocus();
}

bool SessionStatusControl::showsIgnoreOptions() const { return popover_->isShown(); }

SessionIgnorePopover* SessionStatusControl::ignorePopover() const {
  // The cast holds because setShowsIgnoreOptions gives the host a SessionIgnorePopover.
  return static_cast<SessionIgnorePopover*>(popover_->popover());
}

void SessionStatusControl::confirm() {
  // The popover closes before the toggle, which redraws this control.
  setShowsIgnoreOptions(false);
  // Calls a copy, because the toggle may lead to setToggleIgnored or to the end of this control,
  // and either would destroy the stored callable while it runs. An empty function is skipped.
  if (auto toggle = toggleIgnored_) toggle();
}

// --- Open control --------------------------------------------------------------------------------

namespace {

QFont openControlFont() { return systemFont(12, QFont::Medium); }

}  // namespace

SessionOpenMainButton::SessionOpenMainButton(QWidget* parent) : QAbstractButton(parent) {
  setFont(openControlFont());
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  activateWithReturn(this);
}

QSize SessionOpenMainButton::sizeHint() const {
  QFontMetrics metrics(font());
  // As wide as the longer title, so that "Opening…" does not shift the chevron.
  int width = std::max(metrics.horizontalAdvance(QStringLiteral("Opening…")),
                       metrics.horizontalAdvance(text()));
  // With 30 px for “Open”, 55 px for “Opening…” and a padding of 10, the width would be 55 + 20 =
  // 75 in both states.
  return QSize(width + 2 * kHorizontalPadding, metrics.height() + 2 * kVerticalPadding);
}

void SessionOpenMainButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(GraphiteButtonStyle::opacity(isEnabled(), isDown()));
  painter.setFont(font());
  painter.setPen(Palette::primaryText());
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    painter.setPen(QPen(Palette::accent(), 1.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
  }
}

SessionOpenMenuButton::SessionOpenMenuButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  activateWithReturn(this);
}

void SessionOpenMenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(GraphiteButtonStyle::opacity(isEnabled(), isDown()));
  QRectF symbol((width() - kSymbolPixelSize) / 2.0, (height() - kSymbolPixelSize) / 2.0,
                kSymbolPixelSize, kSymbolPixelSize);
  drawSymbol(painter, symbol, "chevron.down", QFont::DemiBold, QBrush(Palette::primaryText()));
  if (hasFocus()) {
    painter.setPen(QPen(Palette::accent(), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
  }
}

SessionOpenControl::SessionOpenControl(const AgentSession& session, SessionLauncher& launcher,
                                       QWidget* parent)
    : QWidget(parent), session_(session), launcher_(launcher) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  // Keeps the children off the outermost pixel, where paintEvent draws the border.
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  main_ = new SessionOpenMainButton(this);
  row->addWidget(main_, 0, Qt::AlignVCenter);
  // Only reserves space and a position between the buttons; the line itself is painted by the
  // control's paintEvent at this widget's geometry.
  separator_ = new QWidget(this);
  separator_->setFixedSize(1, kSeparatorHeight);
  separator_->setAutoFillBackground(false);
  setAccessibilityHidden(separator_);
  row->addWidget(separator_, 0, Qt::AlignVCenter);
  menuButton_ = new SessionOpenMenuButton(this);
  row->addWidget(menuButton_, 0, Qt::AlignVCenter);

  // The target is read when the click arrives, not captured now, so it follows later changes of
  // the preferred target.
  connect(main_, &QAbstractButton::clicked, this, [this] { open(content_.mainTarget); });
  connect(menuButton_, &QAbstractButton::clicked, this, &SessionOpenControl::showMenu);
  // Lets the buttons follow the launcher even when no new session data reaches the row.
  answersChange_ = launcher_.onAnswersChanged([this] { askLauncher(); });
  askLauncher();
}

void SessionOpenControl::setSession(const AgentSession& session) {
  session_ = session;
  askLauncher();
}

void SessionOpenControl::askLauncher() {
  // Fetches new answers and then redraws. Code that has changed nothing but the opening state
  // calls refresh directly and reuses the stored targets.
  targets_ = SessionOpenTargets::of(launcher_, session_);
  refresh();
}

void SessionOpenControl::refresh() {
  OpenControlContent content = openControlContent(QString::fromStdString(session_.title),
                                                  session_.provider, targets_, state_.opening());
  // Skips the widget updates when nothing changed. The main title is never empty, so an empty
  // button text marks the first call, which must go through whatever content_ holds.
  if (content == content_ && !main_->text().isEmpty()) return;
  content_ = std::move(content);
  main_->setText(content_.mainTitle);
  main_->setEnabled(content_.mainEnabled);
  main_->setToolTip(content_.mainToolTip);
  main_->setAccessibleName(content_.mainAccessibleName);
  menuButton_->setEnabled(content_.menuEnabled);
  menuButton_->setAccessibleName(content_.menuAccessibleName);
  main_->updateGeometry();
  update();
}

void SessionOpenControl::showMenu() {
  if (!content_.menuEnabled) return;
  // The reasons may have changed since the last draw (an app installed, a terminal closed).
  askLauncher();
  if (menu_) menu_->deleteLater();
  auto* menu = new QMenu(this);
  // The menu deletes itself on closing, so each opening builds a new one from the content of that
  // moment.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const OpenMenuItem& item : content_.menuItems) {
    switch (item.kind) {
      case OpenMenuItem::Kind::divider: menu->addSeparator(); break;
      case OpenMenuItem::Kind::note: menu->addAction(item.text)->setEnabled(false); break;
      case OpenMenuItem::Kind::action: {
        QAction* action = menu->addAction(item.text);
        action->setEnabled(item.enabled);
        // Only action items have a target, so the dereference belongs in this case alone. The copy
        // matters too: item refers into content_, which a refresh can replace while the menu is
        // still open.
        SessionOpenTarget target = *item.target;
        connect(action, &QAction::triggered, this, [this, target] { open(target); });
        break;
      }
    }
  }
  menu_ = menu;
  // Opens at the lower left corner of the chevron button, in screen coordinates. Unlike exec,
  // popup returns at once, and the choice arrives later through triggered.
  menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
}

void SessionOpenControl::open(SessionOpenTarget target) {
  // Stops a second launch while one is pending. Disabled buttons are not enough, since a menu that
  // is already open can still trigger an action.
  if (!state_.begin()) return;
  // Shows “Opening…” and disables both buttons before the launcher is called, so the order stays
  // right even if the callback runs inside that call.
  refresh();
  QPointer<SessionOpenControl> self(this);
  // The control stays in its opening state until this callback runs, for success and failure
  // alike.
  launcher_.open(session_, target, [self](std::optional<OpenFailure> failure) {
    // The row may have left the screen meanwhile; then the answer has nobody to tell.
    if (!self) return;
    std::optional<std::string> message;
    if (failure) message = failureMessage(*failure);
    // Must precede askLauncher: the redraw reads the opening flag and would otherwise leave the
    // buttons disabled.
    self->state_.finish(message);
    // A success is remembered by the launcher, which moves the preferred target.
    self->askLauncher();
    // Comes last, when the message is stored and the buttons are usable again behind the alert.
    if (message) self->showError();
  });
}

void SessionOpenControl::showError() {
  if (QMessageBox* previous = alert_) {
    // Cleared before close, because closing may run the old alert's callback. That callback
    // compares its alert with alert_; if they still matched, it would dismiss the new message that
    // finish has just stored.
    alert_ = nullptr;
    previous->close();
  }
  // Requires a stored message, as the optional is dereferenced unchecked. The one caller here,
  // open, gets this far only after passing a failure to finish.
  alert_ = showOpenFailureAlert(this, *state_.errorMessage(), [this](QMessageBox* alert) {
    if (alert_ == alert) state_.dismissError();
  });
}

void SessionOpenControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius,
                       kCornerRadius);
  painter.fillPath(shape, Palette::surface());
  painter.setPen(QPen(Palette::border(), 1));
  painter.drawPath(shape);
  // The separator is a direct child, so its geometry is already in this widget's coordinates.
  painter.fillRect(separator_->geometry(), Palette::border());
}

// --- Actions -------------------------------------------------------------------------------------

SessionActions::SessionActions(const AgentSession& session, bool compact, bool isIgnored,
                               std::function<void()> toggleIgnored, SessionLauncher& launcher,
                               QWidget* parent)
    : QWidget(parent) {
  // Fixed in both directions, so spare width in the row goes to the text column, which has the
  // stretch.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  status_ = new SessionStatusControl(session.status, QString::fromStdString(session.title),
                                     isIgnored, std::move(toggleIgnored), this);
  open_ = new SessionOpenControl(session, launcher, this);
  QBoxLayout* layout;
  if (compact) {
    layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(status_, 0, Qt::AlignRight);
    layout->addWidget(open_, 0, Qt::AlignRight);
  } else {
    layout = new QHBoxLayout(this);
    layout->setSpacing(18);
    layout->addWidget(status_, 0, Qt::AlignVCenter);
    layout->addWidget(open_, 0, Qt::AlignVCenter);
  }
  layout->setContentsMargins(0, 0, 0, 0);
}

void SessionActions::setInputs(const AgentSession& session, bool isIgnored) {
  status_->setState(session.status, QString::fromStdString(session.title), isIgnored);
  open_->setSession(session);
}

// --- Row -----------------------------------------------------------------------------------------

SessionRow::SessionRow(const AgentSession& session, std::optional<std::string> accountLabel,
                       bool compact, bool isIgnored, std::function<void()> toggleIgnored,
                       Services services, QWidget* parent)
    : QWidget(parent),
      inputs_{session, std::move(accountLabel), isIgnored},
      compact_(compact),
      services_(services) {
  int vertical = compact ? 12 : 17;
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, vertical, 0, vertical);
  layout_->setSpacing(compact ? 12 : 16);

  auto* iconColumn = new QVBoxLayout;
  iconColumn->setContentsMargins(0, 2, 0, 0);
  icon_ = new ProviderAppIcon(QString::fromStdString(session.provider), iconSize(compact),
                              std::nullopt, this, services_.icons);
  iconColumn->addWidget(icon_);
  // Takes up the spare height, so the icon stays at the top beside the first title line when the
  // row grows.
  iconColumn->addStretch(1);
  layout_->addLayout(iconColumn);

  auto* textHost = new QWidget(this);
  text_ = new QVBoxLayout(textHost);
  text_->setContentsMargins(0, 0, 0, 0);
  text_->setSpacing(5);
  title_ = new PaletteLabel({}, systemFont(titlePixelSize(compact), QFont::Medium),
                            Palette::primaryText, textHost);
  // Wrapping makes the row's height depend on its width, which is why heightForWidth exists and
  // caches its results.
  title_->setWordWrap(true);
  title_->setTextInteractionFlags(Qt::NoTextInteraction);
  text_->addWidget(title_);
  textHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout_->addWidget(textHost, 1, Qt::AlignTop);
  // Both calls read inputs_ and need text_ and title_ to exist. The title is already in the
  // column, so the metadata is appended below it.
  applyTitle();
  rebuildMetadata();

  layout_->addSpacing(8);
  actions_ = new SessionActions(session, compact, isIgnored, std::move(toggleIgnored),
                                services_.launcher, this);
  layout_->addWidget(actions_, 0, Qt::AlignTop);
}

SessionStatusControl* SessionRow::statusControl() const { return actions_->statusControl(); }
SessionOpenControl* SessionRow::openControl() const { return actions_->openControl(); }

void SessionRow::setInputs(const AgentSession& session, std::optional<std::string> accountLabel,
                           bool isIgnored) {
  SessionRowInputs next{session, std::move(accountLabel), isIgnored};
  if (SessionRowInputs::sameRow(inputs_, next)) return;
  // Both flags compare old with new, so they have to be worked out before inputs_ is replaced. A
  // change in status, navigation or the ignored flag alone sets neither and goes only to the
  // actions.
  bool titleChanged = next.session.title != inputs_.session.title;
  bool metadataChanged = next.session.provider != inputs_.session.provider ||
                         next.session.project != inputs_.session.project ||
                         next.session.lastActivityAt != inputs_.session.lastActivityAt ||
                         next.session.origin != inputs_.session.origin ||
                         next.accountLabel != inputs_.accountLabel;
  inputs_ = std::move(next);
  heights_.clear();
  // These steps read inputs_, not next, which has been moved from by now.
  if (titleChanged) applyTitle();
  if (metadataChanged) rebuildMetadata();
  actions_->setInputs(inputs_.session, inputs_.isIgnored);
}

int SessionRow::heightForWidth(int width) const {
  for (const auto& [known, height] : heights_) {
    if (known == width) return height;
  }
  int height = layout()->totalHeightForWidth(width);
  // Keeps at most four widths and drops the oldest entry first. With 300, 320, 340 and 360 stored,
  // asking for 380 removes 300, and a later request for 300 is computed again.
  if (heights_.size() >= 4) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

bool SessionRow::event(QEvent* event) {
  // Whatever asks the row to lay out again (new texts, fonts, a child shown or hidden) may change
  // its height.
  if (event->type() == QEvent::LayoutRequest) heights_.clear();
  return QWidget::event(event);
}

void SessionRow::setToggleIgnored(std::function<void()> toggleIgnored) {
  // Callables in std::function cannot be compared with each other, so sameRow takes no account of
  // the callback; it is replaced here without a check.
  actions_->statusControl()->setToggleIgnored(std::move(toggleIgnored));
}

void SessionRow::applyTitle() {
  // Shown verbatim: a title is the agent's text, never a key to translate.
  QString title = QString::fromStdString(inputs_.session.title);
  title_->setText(title);
  title_->setToolTip(title);
  if (compact_) {
    // At most two lines; the rest is cut off.
    title_->setMaximumHeight(2 * title_->fontMetrics().lineSpacing());
  }
}

void SessionRow::rebuildMetadata() {
  const AgentSession& session = inputs_.session;
  std::optional<std::string> project;
  // An empty project becomes an absent one, so the metadata widget is not handed an empty name.
  if (!session.project.empty()) project = session.project;
  // Created without a parent; adding it to the layout below makes it a child of the text column's
  // host widget.
  auto* metadata = new SessionRowMetadata(session.provider, project, session.lastActivityAt,
                                          inputs_.accountLabel, session.origin, compact_);
  if (metadata_) {
    // The old widget must still exist here, since its place in the layout is found through it.
    // replaceWidget returns the old layout item, which the caller owns and which does not own the
    // widget, so item and widget are deleted separately.
    delete text_->replaceWidget(metadata_, metadata);
    delete metadata_;
  } else {
    text_->addWidget(metadata);
  }
  // Remembered so that the next rebuild replaces this widget and does not append a second line.
  metadata_ = metadata;
}

}  // namespace qm
