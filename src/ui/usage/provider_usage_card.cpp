/*
 * Builds a usage card from one account entry and keeps it current in place. The card copies the
 * entry and hands its parts to three children: the account label, the sessions button and the
 * usage row. A new reading goes through setEntry to the same children, so the widgets survive and
 * an open sessions popover is updated rather than closed. The sessions button reduces its session
 * list to one badge, and passes the full list to the popover it opens through its host.
 */
#include "ui/usage/provider_usage_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/scheduler.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/popover_host.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/status_badge.h"
#include "ui/controls/text_styles.h"
#include "ui/usage/badge_button_label.h"
#include "ui/usage/usage_account_row.h"
#include "ui/usage/usage_account_sessions_popover.h"

namespace qm {

namespace {

QString text(const std::optional<std::string>& value) {
  return QString::fromStdString(value.value_or(std::string()));
}

}  // namespace

// --- Account label -------------------------------------------------------------------------------

std::optional<QString> UsageAccountLabel::primaryText(const ProviderUsageAccount& account) {
  // The first value that is present wins. With no e-mail, workspace "Team A" and profile "Work",
  // the result is "Team A".
  for (const auto* value : {&account.email, &account.workspace, &account.profileName}) {
    if (*value) return text(*value);
  }
  return std::nullopt;
}

std::optional<QString> UsageAccountLabel::secondaryText(const ProviderUsageAccount& account) {
  // Without an e-mail the workspace is already the primary text, so it is not repeated below; with
  // an e-mail it gets the second line, unless both read the same.
  if (!account.workspace || text(account.workspace) == primaryText(account)) return std::nullopt;
  return text(account.workspace);
}

QString UsageAccountLabel::toolTipText(const ProviderUsageAccount& account) {
  QStringList parts;
  for (const auto* value : {&account.email, &account.workspace, &account.profileName}) {
    if (*value) parts << text(*value);
  }
  return parts.join(QStringLiteral(" · "));
}

UsageAccountLabel::UsageAccountLabel(const ProviderUsageAccount& account, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  primary_ = new PaletteLabel({}, styleFont(TextStyle::caption, QFont::Medium), Palette::link);
  secondary_ = new PaletteLabel({}, styleFont(TextStyle::caption2), Palette::secondaryText);
  // The labels are made without a parent; adding them to this widget's layout makes them its
  // children.
  for (PaletteLabel* line : {primary_, secondary_}) {
    line->setElideMode(Qt::ElideMiddle);
    line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(line, 0, Qt::AlignRight);
  }
  setAccount(account);
}

// Sets every text and visibility anew, so nothing of the previous account remains when a value has
// become absent.
void UsageAccountLabel::setAccount(const ProviderUsageAccount& account) {
  std::optional<QString> primary = primaryText(account);
  std::optional<QString> secondary = secondaryText(account);
  primary_->setText(primary.value_or(QString()));
  primary_->setVisible(primary.has_value());
  secondary_->setText(secondary.value_or(QString()));
  secondary_->setVisible(primary.has_value() && secondary.has_value());
  setToolTip(toolTipText(account));
  // With no identity at all the whole label hides, not just its lines.
  setVisible(primary.has_value());
}

// --- Sessions state button -----------------------------------------------------------------------

UsageAccountStatusButton::Badge UsageAccountStatusButton::badge(
    const std::vector<AgentSession>& sessions) {
  std::vector<SessionStatus> statuses;
  statuses.reserve(sessions.size());
  for (const AgentSession& session : sessions) statuses.push_back(session.status);
  std::optional<SessionStatus> aggregate = aggregateStatus(statuses);
  // No aggregate is drawn as idle, but with a title of its own, so that it reads differently from
  // sessions that are idle.
  if (!aggregate) return {SessionStatus::idle, QStringLiteral("No sessions")};
  if (*aggregate == SessionStatus::unknown) {
    return {SessionStatus::unknown, QStringLiteral("Unknown")};
  }
  return {*aggregate, std::nullopt};
}

UsageAccountStatusButton::UsageAccountStatusButton(std::vector<AgentSession> sessions,
                                                   UsageViewServices services, QWidget* parent)
    : QAbstractButton(parent), services_(services) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("Show sessions for this account"));
  setAccessibleDescription(QStringLiteral("Shows the sessions for this account"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(5);
  // The idle status is only a starting value; setSessions at the end of the constructor sets the
  // real one.
  badge_ = addBadgeWithSymbol(row, this, SessionStatus::idle, std::nullopt,
                             QStringLiteral("chevron.down"), 8);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // Must exist before setSessions is called below, which asks the host for a shown popover.
  popoverHost_ = new PopoverHost(this);
  connect(this, &QAbstractButton::clicked, this, [this] { setShowingSessions(!showingSessions()); });
  setSessions(std::move(sessions));
}

UsageAccountStatusButton::~UsageAccountStatusButton() {
  // The popover goes before this button does, without telling a half-destroyed button.
  popoverHost_->disconnect(this);
  delete popoverHost_;
}

// Takes a new list, redraws the badge from it and passes the same list on to the popover if one is
// open.
void UsageAccountStatusButton::setSessions(std::vector<AgentSession> sessions) {
  sessions_ = std::move(sessions);
  Badge look = badge(sessions_);
  // Read before setStatus overwrites it, for the comparison below.
  SessionStatus statusBefore = badge_->status();
  badge_->setStatus(look.status, look.titleOverride);
  // Unchanged sessions (most deliveries) leave the button as it is drawn.
  if (badge_->status() != statusBefore || accessibleName() != badge_->accessibleName()) {
    // The status alone cannot tell idle titled "No sessions" from idle with its own title, which
    // is why the accessible name is compared too. A changed title can change the badge's width, so
    // the layout is asked to measure again.
    setAccessibleName(badge_->accessibleName());
    updateGeometry();
  }
  if (UsageAccountSessionsPopover* shown = popover()) {
    shown->setSessions(sessions_);
    // The button or the list may have changed size, so the open popover is positioned again.
    popoverHost_->place();
  }
}

bool UsageAccountStatusButton::showingSessions() const { return popoverHost_->isShown(); }

UsageAccountSessionsPopover* UsageAccountStatusButton::popover() const {
  // The cast relies on setShowingSessions being the one place that gives this host a popover, and
  // on the type it creates there.
  return static_cast<UsageAccountSessionsPopover*>(popoverHost_->popover());
}

void UsageAccountStatusButton::setShowingSessions(bool showing) {
  // Asking for the state already in force does nothing, so a repeated close or open has no effect.
  if (showing == showingSessions()) return;
  if (!showing) {
    // Its opening may still be answered; the answer finds it gone.
    popoverHost_->close();
    return;
  }
  // The popover gets its own copy of the services and a callback through which it can ask this
  // button to close it.
  auto* popover = new UsageAccountSessionsPopover(sessions_, services_,
                                                  [this] { setShowingSessions(false); });
  popoverHost_->show(popover);
  if (popover->scrollView()) popover->scrollView()->flashBars();
}

// The button draws no text or icon of its own, so its size comes from the row holding the badge
// and symbol.
QSize UsageAccountStatusButton::sizeHint() const { return layout()->sizeHint(); }

// QAbstractButton leaves painting to its subclasses and requires this override; the child widgets
// draw themselves, so there is nothing to add.
void UsageAccountStatusButton::paintEvent(QPaintEvent*) {}

// --- Card ----------------------------------------------------------------------------------------

QString ProviderUsageCard::title(std::string_view provider) {
  return provider == "Claude" ? QStringLiteral("Claude Code") : QStringLiteral("Codex");
}

ProviderUsageCard::ProviderUsageCard(const UsageAccountEntry& entry, bool compact,
                                     UsageViewServices services, QWidget* parent)
    : QWidget(parent), entry_(entry), compact_(compact) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* identity = new QVBoxLayout;
  identity->setSpacing(4);

  titleRow_ = new QWidget(this);
  auto* titleLine = new QHBoxLayout(titleRow_);
  titleLine->setContentsMargins(0, 0, 0, 0);
  titleLine->setSpacing(6);
  QString providerName = QString::fromStdString(entry_.provider);
  titleLine->addWidget(new ProviderAppIcon(providerName, kIconSize, std::nullopt, titleRow_,
                                           services.icons),
                       0, Qt::AlignVCenter);
  title_ = new PaletteLabel(title(entry_.provider), systemFont(13, QFont::DemiBold),
                            Palette::primaryText, titleRow_);
  titleLine->addWidget(title_, 0, Qt::AlignVCenter);
  setAccessibleElement(titleRow_, QAccessible::Heading);
  titleRow_->setAccessibleName(title_->text());
  identity->addWidget(titleRow_, 0, Qt::AlignLeft);

  status_ = new UsageAccountStatusButton(entry_.sessions, services, this);
  identity->addWidget(status_, 0, Qt::AlignLeft);
  header->addLayout(identity);
  // Keeps at least 4 pixels between the two sides and takes up all spare width, which pushes the
  // account label to the trailing edge.
  header->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  account_ = new UsageAccountLabel(entry_.account, this);
  header->addWidget(account_, 0, Qt::AlignTop);
  // The alignment can only be set once `identity` is in the header, as the layout looks it up
  // among its items.
  header->setAlignment(identity, Qt::AlignTop);
  column->addLayout(header);

  row_ = new UsageAccountRow(entry_.account, showsSampleTime(entry_.provider), services.clock,
                             services.scheduler, this);
  column->addWidget(row_);
  // A full card can be stretched to its grid row's height; the extra space then gathers below the
  // usage row instead of spreading between the parts.
  if (!compact_) column->addStretch(1);
}

// The title and icon are set only in the constructor, so the new entry must belong to the same
// provider.
void ProviderUsageCard::setEntry(const UsageAccountEntry& entry) {
  entry_ = entry;
  status_->setSessions(entry_.sessions);
  account_->setAccount(entry_.account);
  row_->setAccount(entry_.account, showsSampleTime(entry_.provider));
}

void ProviderUsageCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in from each edge, the one-pixel outline fills whole pixels: on a card 100 wide
  // its centre runs from 0.5 to 99.5, so it covers 0 to 100.
  QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
  painter.fillPath(shape, Palette::surface());
  painter.setPen(QPen(Palette::border(), 1));
  painter.drawPath(shape);
}

}  // namespace qm
