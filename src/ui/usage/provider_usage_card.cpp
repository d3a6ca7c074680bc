#include "ui/usage/provider_usage_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/scheduler.h"
#include "ui/accessibility.h"
#include "ui/overlay_scroll_view.h"
#include "ui/palette_label.h"
#include "ui/provider_app_icon.h"
#include "ui/status_badge.h"
#include "ui/text_styles.h"
#include "ui/usage/badge_button_label.h"
#include "ui/usage/usage_account_row.h"
#include "ui/usage/usage_account_sessions_popover.h"

namespace qm {

namespace {

QString text(const std::optional<std::string>& value) {
  return QString::fromStdString(value.value_or(std::string()));
}

// Whether `widget` lies inside `ancestor`, across window boundaries (an alert of the popover is a
// window of its own).
bool isWithin(const QWidget* widget, const QWidget* ancestor) {
  for (; widget; widget = widget->parentWidget()) {
    if (widget == ancestor) return true;
  }
  return false;
}

}  // namespace

// --- Account label -------------------------------------------------------------------------------

std::optional<QString> UsageAccountLabel::primaryText(const ProviderUsageAccount& account) {
  for (const auto* value : {&account.email, &account.workspace, &account.profileName}) {
    if (*value) return text(*value);
  }
  return std::nullopt;
}

std::optional<QString> UsageAccountLabel::secondaryText(const ProviderUsageAccount& account) {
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
  for (PaletteLabel* line : {primary_, secondary_}) {
    line->setElideMode(Qt::ElideMiddle);
    line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(line, 0, Qt::AlignRight);
  }
  setAccount(account);
}

void UsageAccountLabel::setAccount(const ProviderUsageAccount& account) {
  std::optional<QString> primary = primaryText(account);
  std::optional<QString> secondary = secondaryText(account);
  primary_->setText(primary.value_or(QString()));
  primary_->setVisible(primary.has_value());
  secondary_->setText(secondary.value_or(QString()));
  secondary_->setVisible(primary.has_value() && secondary.has_value());
  setToolTip(toolTipText(account));
  setVisible(primary.has_value());
}

// --- Sessions state button -----------------------------------------------------------------------

UsageAccountStatusButton::Badge UsageAccountStatusButton::badge(
    const std::vector<AgentSession>& sessions) {
  std::vector<SessionStatus> statuses;
  statuses.reserve(sessions.size());
  for (const AgentSession& session : sessions) statuses.push_back(session.status);
  std::optional<SessionStatus> aggregate = aggregateStatus(statuses);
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
  badge_ = addBadgeWithSymbol(row, this, SessionStatus::idle, std::nullopt,
                             QStringLiteral("chevron.down"), 8);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  connect(this, &QAbstractButton::clicked, this, [this] { setShowingSessions(!showingSessions()); });
  setSessions(std::move(sessions));
}

UsageAccountStatusButton::~UsageAccountStatusButton() {
  if (!popover_) return;
  qApp->removeEventFilter(this);
  // Gone before this button is, so that it cannot tell a half-destroyed button it was hidden.
  disconnect(popover_, nullptr, this, nullptr);
  delete popover_;
}

void UsageAccountStatusButton::setSessions(std::vector<AgentSession> sessions) {
  sessions_ = std::move(sessions);
  Badge look = badge(sessions_);
  badge_->setStatus(look.status, look.titleOverride);
  setAccessibleName(badge_->accessibleName());
  updateGeometry();
  if (popover_) {
    popover_->setSessions(sessions_);
    placePopover();
  }
}

void UsageAccountStatusButton::setShowingSessions(bool showing) {
  if (showing == showingSessions()) return;
  if (showing) {
    auto* popover = new UsageAccountSessionsPopover(sessions_, services_,
                                                    [this] { setShowingSessions(false); }, this);
    popover->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    popover->setAttribute(Qt::WA_DeleteOnClose, false);
    popover_ = popover;
    // Closed any other way (Escape, a click elsewhere), the popover is gone all the same.
    connect(popover, &UsageAccountSessionsPopover::hidden, this,
            [this] { setShowingSessions(false); });
    qApp->installEventFilter(this);
    placePopover();
    popover->show();
    if (popover->scrollView()) popover->scrollView()->flashBars();
    return;
  }
  QPointer<UsageAccountSessionsPopover> popover = popover_;
  popover_ = nullptr;
  qApp->removeEventFilter(this);
  if (popover) {
    popover->hide();
    // Its opening may still be answered; the answer finds it gone.
    popover->deleteLater();
  }
}

void UsageAccountStatusButton::placePopover() {
  if (!popover_) return;
  QSize size = popover_->size();
  QPoint anchor = mapToGlobal(QPoint(width() / 2, height()));
  QPoint topLeft(anchor.x() - size.width() / 2, anchor.y());
  if (QScreen* display = screen()) {
    QRect available = display->availableGeometry();
    topLeft.setX(std::clamp(topLeft.x(), available.left(),
                            std::max(available.left(), available.right() + 1 - size.width())));
  }
  popover_->move(topLeft);
}

bool UsageAccountStatusButton::eventFilter(QObject* watched, QEvent* event) {
  if (!popover_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      // A press on this button toggles the popover itself.
      if (widget && !isWithin(widget, popover_) && !isWithin(widget, this)) {
        setShowingSessions(false);
      }
      break;
    }
    case QEvent::ApplicationDeactivate: setShowingSessions(false); break;
    default: break;
  }
  return false;
}

QSize UsageAccountStatusButton::sizeHint() const { return layout()->sizeHint(); }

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
  header->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  account_ = new UsageAccountLabel(entry_.account, this);
  header->addWidget(account_, 0, Qt::AlignTop);
  header->setAlignment(identity, Qt::AlignTop);
  column->addLayout(header);

  row_ = new UsageAccountRow(entry_.account, showsSampleTime(entry_.provider), services.clock,
                             services.scheduler, this);
  column->addWidget(row_);
  if (!compact_) column->addStretch(1);
}

void ProviderUsageCard::setEntry(const UsageAccountEntry& entry) {
  entry_ = entry;
  status_->setSessions(entry_.sessions);
  account_->setAccount(entry_.account);
  row_->setAccount(entry_.account, showsSampleTime(entry_.provider));
}

void ProviderUsageCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
  painter.fillPath(shape, Palette::surface());
  painter.setPen(QPen(Palette::border(), 1));
  painter.drawPath(shape);
}

}  // namespace qm
