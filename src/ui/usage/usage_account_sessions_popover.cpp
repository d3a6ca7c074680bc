/*
 * Builds a fixed-width list of clickable session rows and runs the opening that a click asks for.
 * New sessions go through rebuild(), which orders them by group, picks one of three layouts,
 * creates the rows anew and refits the height. A click travels from a row's openRequested signal
 * to open() and on to the launcher, whose callback ends in dismiss_ or showError(). The opening_
 * flag lives in the popover and is copied into the rows, so a list rebuilt midway starts out
 * disabled. Rows follow the launcher themselves, asking for a new choice when its answers change.
 */
#include "ui/usage/usage_account_sessions_popover.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "launch/session_launcher.h"
#include "platform/scheduler.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/open_failure_alert.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/overview/session_row_metadata.h"
#include "ui/controls/text_styles.h"
#include "ui/usage/badge_button_label.h"

namespace qm {

namespace {

// orderedSessions() walks this array and nothing else, so a group that is not listed here would
// vanish from the popover.
constexpr SessionGroup kGroupOrder[] = {SessionGroup::needsInput, SessionGroup::working,
                                        SessionGroup::recentlyWorking, SessionGroup::inactive};

}  // namespace

// --- Popover -------------------------------------------------------------------------------------

UsageAccountSessionsPopover::Content UsageAccountSessionsPopover::content(
    std::size_t sessionCount) {
  if (sessionCount == 0) return Content::empty;
  // The limit itself still fits without scrolling: 6 sessions give rows, 7 give scrollingRows.
  if (sessionCount <= kMaximumUnscrolledRows) return Content::rows;
  return Content::scrollingRows;
}

std::vector<AgentSession> UsageAccountSessionsPopover::orderedSessions(
    const std::vector<AgentSession>& sessions, Date now) {
  std::map<SessionGroup, std::vector<AgentSession>> groups = groupedSessions(sessions, now);
  std::vector<AgentSession> ordered;
  ordered.reserve(sessions.size());
  for (SessionGroup group : kGroupOrder) {
    auto it = groups.find(group);
    if (it == groups.end()) continue;
    // The map is local to this call, so its sessions can be moved out while the caller's vector
    // stays as it was.
    for (AgentSession& session : it->second) ordered.push_back(std::move(session));
  }
  return ordered;
}

UsageAccountSessionsPopover::UsageAccountSessionsPopover(std::vector<AgentSession> sessions,
                                                         UsageViewServices services,
                                                         std::function<void()> dismiss,
                                                         QWidget* parent)
    : QWidget(parent),
      sessions_(std::move(sessions)),
      services_(services),
      dismiss_(std::move(dismiss)) {
  setFixedWidth(kWidth);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column_->setSpacing(0);
  rebuild();
}

void UsageAccountSessionsPopover::setSessions(std::vector<AgentSession> sessions) {
  sessions_ = std::move(sessions);
  rebuild();
}

void UsageAccountSessionsPopover::rebuild() {
  // Deleting the content at once destroys its rows, label and scroll view too, so the pointers to
  // them must be cleared before anything below can read them.
  delete content_;
  content_ = nullptr;
  rows_.clear();
  emptyLabel_ = nullptr;
  scrollView_ = nullptr;

  std::vector<AgentSession> ordered = orderedSessions(sessions_, services_.clock.now());
  Content kind = content(ordered.size());
  if (kind == Content::empty) {
    content_ = new QWidget(this);
    auto* box = new QVBoxLayout(content_);
    box->setContentsMargins(kEmptyMargin, kEmptyMargin, kEmptyMargin, kEmptyMargin);
    emptyLabel_ = new PaletteLabel(QStringLiteral("No sessions linked to this account."),
                                   styleFont(TextStyle::callout), Palette::secondaryText);
    box->addWidget(emptyLabel_);
    column_->addWidget(content_);
    fitHeight();
    return;
  }

  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // 350 less a margin of 6 on both sides leaves 338 for the rows.
  const int listWidth = kWidth - 2 * kMargin;
  for (const AgentSession& session : ordered) {
    // The divider goes before a row unless it is the first, so three rows get two dividers and
    // none trails at the end.
    if (!rows_.empty()) {
      auto* inset = new QHBoxLayout;
      inset->setContentsMargins(kDividerInset, 0, kDividerInset, 0);
      inset->addWidget(new GraphiteDivider);
      rows->addLayout(inset);
    }
    auto* row = new UsageAccountSessionButton(session, opening_, services_.launcher);
    // The session is captured by value because `ordered` is gone once rebuild() returns, long
    // before a click.
    connect(row, &UsageAccountSessionButton::openRequested, this,
            [this, session](SessionOpenTarget target) { open(session, target); });
    rows_.push_back(row);
    rows->addWidget(row);
  }

  // The list has no parent until here: it is either adopted by the popover or handed to the scroll
  // view, and content_ holds the outermost widget so that the next rebuild can delete the whole
  // tree.
  if (kind == Content::rows) {
    list->setParent(this);
    list->setFixedWidth(listWidth);
    content_ = list;
  } else {
    scrollView_ = new OverlayScrollView(Qt::Vertical, list, this, &services_.scheduler);
    scrollView_->setFixedSize(listWidth, kScrollHeight);
    content_ = scrollView_;
  }
  column_->addWidget(content_);
  fitHeight();
  // During construction the popover is not visible yet, so the bars flash just for a list replaced
  // while it is on screen.
  if (scrollView_ && isVisible()) scrollView_->flashBars();
}

void UsageAccountSessionsPopover::fitHeight() {
  // The layout has to take in the new content before its hint is read, or the popover could keep
  // the height of the old list. A scrolling list gives 250 plus two margins of 6, so 262.
  column_->activate();
  setFixedHeight(column_->sizeHint().height());
}

void UsageAccountSessionsPopover::open(const AgentSession& session, SessionOpenTarget target) {
  if (opening_) return;
  // The flag is set before the launcher is called. Set afterwards, it would overwrite an answer
  // given during the call and leave the rows disabled.
  setOpening(true);
  QPointer<UsageAccountSessionsPopover> self(this);
  services_.launcher.open(session, target, [self](std::optional<OpenFailure> failure) {
    if (!self) return;
    if (!failure) {
      if (self->dismiss_) self->dismiss_();
      // dismiss_ may destroy the popover, so the pointer is tested again. If the popover was
      // merely hidden, its rows must become usable for the next showing.
      if (self) self->setOpening(false);
      return;
    }
    self->showError(QString::fromStdString(failureMessage(*failure)));
    if (self) self->setOpening(false);
  });
}

void UsageAccountSessionsPopover::setOpening(bool opening) {
  opening_ = opening;
  for (UsageAccountSessionButton* row : rows_) row->setOpening(opening);
}

void UsageAccountSessionsPopover::showError(const QString& message) {
  // alert_ is cleared before the old alert closes, so that alert's callback no longer matches
  // alert_ and cannot erase the message stored below.
  if (QMessageBox* previous = alert_) {
    alert_ = nullptr;
    previous->close();
  }
  errorMessage_ = message;
  // However the alert goes away, the error is gone with it.
  alert_ = showOpenFailureAlert(this, message, [this](QMessageBox* alert) {
    if (alert_ == alert) errorMessage_.reset();
  });
}

void UsageAccountSessionsPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
  painter.setPen(QPen(Palette::border(), 1));
  // The half-pixel inset centres the one-pixel pen on the outermost pixels; without it the border
  // would straddle the widget's edge and be partly cut off.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void UsageAccountSessionsPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Closing hides the widget, which leads to hideEvent() and the hidden() signal; dismiss_ is
    // not called on this path.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void UsageAccountSessionsPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit hidden();
}

// --- Session row ---------------------------------------------------------------------------------

std::optional<QString> UsageAccountSessionButton::badgeTitle(SessionStatus status) {
  if (status == SessionStatus::unknown) return QStringLiteral("Unknown");
  return std::nullopt;
}

UsageAccountSessionButton::UsageAccountSessionButton(const AgentSession& session, bool opening,
                                                     const SessionLauncher& launcher,
                                                     QWidget* parent)
    : QAbstractButton(parent), session_(session) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  QString title = QString::fromStdString(session_.title);
  setAccessibleName(title);
  setAccessibleDescription(QStringLiteral("Opens this session"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding,
                          kVerticalPadding);
  row->setSpacing(kSpacing);

  auto* text = new QWidget(this);
  auto* column = new QVBoxLayout(text);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  auto* titleLabel =
      new PaletteLabel(title, styleFont(TextStyle::callout, QFont::Medium), Palette::primaryText);
  titleLabel->setElideMode(Qt::ElideRight);
  column->addWidget(titleLabel);
  column->addWidget(new SessionRowMetadata(
      session_.provider, session_.project, session_.lastActivityAt, std::nullopt, std::nullopt,
      /*compact=*/true));
  // The text's own width hint is ignored and the stretch gives it what the badge leaves over, so a
  // long title is elided instead of widening the row.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(text, 1);

  addBadgeWithSymbol(row, this, session_.status, badgeTitle(session_.status),
                     QStringLiteral("arrow.up.right"), 10);

  // The children are only the button's picture: clicks and hovering belong to the button.
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Must precede setChoice(), which passes the stored flag on to setOpening(); otherwise a row
  // created during an opening would start enabled.
  opening_ = opening;
  setChoice(launcher.openChoice(session_));
  // The callback holds `this` and a reference to the launcher. The token is a member and goes with
  // the row, while the launcher must outlive it.
  answersChange_ = launcher.onAnswersChanged(
      [this, &launcher] { setChoice(launcher.openChoice(session_)); });
  // The target is read when the click happens, so a choice that changed since construction is
  // respected.
  connect(this, &QAbstractButton::clicked, this, [this] { emit openRequested(choice_.target); });
}

void UsageAccountSessionButton::setChoice(SessionOpenChoice choice) {
  choice_ = std::move(choice);
  setToolTip(choice_.unavailableReason ? QString::fromStdString(*choice_.unavailableReason)
                                       : QString::fromStdString(session_.title));
  // Applies the unchanged flag again because the enabled state also depends on the choice just
  // stored.
  setOpening(opening_);
  update();
}

void UsageAccountSessionButton::setOpening(bool opening) {
  opening_ = opening;
  bool enabled = !opening && choice_.canOpen();
  setEnabled(enabled);
  // A disabled row is drawn faded, like a disabled control.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Fading direct children is enough, since an effect covers the whole subtree; nested fades
    // would multiply to 0.25. An existing fade is kept, and passing null deletes it.
    if (enabled) {
      child->setGraphicsEffect(nullptr);
    } else if (!child->graphicsEffect()) {
      auto* fade = new QGraphicsOpacityEffect(child);
      fade->setOpacity(0.5);
      child->setGraphicsEffect(fade);
    }
  }
}

QSize UsageAccountSessionButton::sizeHint() const {
  // Only the height has a floor: a layout 30 high is raised to 38, one 44 high stays, and the
  // width is untouched.
  return layout()->sizeHint().expandedTo(QSize(0, kMinimumHeight));
}

QSize UsageAccountSessionButton::minimumSizeHint() const {
  return layout()->minimumSize().expandedTo(QSize(0, kMinimumHeight));
}

void UsageAccountSessionButton::paintEvent(QPaintEvent*) {
  // The test looks at the choice and not at the enabled state, so a hovered row keeps its
  // background while an opening runs.
  if (!hovered_ || !choice_.canOpen()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, Palette::surface());
}

void UsageAccountSessionButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  setHovered(true);
}

void UsageAccountSessionButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  setHovered(false);
}

void UsageAccountSessionButton::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

}  // namespace qm
