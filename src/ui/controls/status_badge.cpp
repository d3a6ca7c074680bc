/*
 * Turns a session status into a symbol, title and colour and hands them to the SymbolTextView
 * base, which measures and paints them. The constructor goes through setStatus() too, so one
 * method keeps the content and the accessible name in step.
 */
#include "ui/controls/status_badge.h"

#include "ui/controls/accessibility.h"
#include "ui/controls/text_styles.h"

namespace qm {

StatusBadgeAppearance statusBadgeAppearance(SessionStatus status) {
  switch (status) {
    case SessionStatus::working:
      return {"ellipsis.circle", QStringLiteral("Working"), Palette::success};
    case SessionStatus::needsAttention:
      return {"hand.raised.fill", QStringLiteral("Needs you"), Palette::warning};
    case SessionStatus::completed:
      return {"checkmark.circle", QStringLiteral("Finished"), Palette::success};
    // Both leave the switch for the shared return below, which also serves a value outside the
    // enumeration.
    case SessionStatus::idle:
    case SessionStatus::unknown:
      break;
  }
  return {"pause.circle", QStringLiteral("Idle"), Palette::secondaryText};
}

namespace {

SymbolTextLayout badgeLayout(const StatusBadgeAppearance& look, const QString& title) {
  QFont font = systemFont(11, QFont::Medium);
  return SymbolTextLayout{QString::fromLatin1(look.symbol), font, 0, title, font, 6, false};
}

}  // namespace

StatusBadge::StatusBadge(SessionStatus status, std::optional<QString> titleOverride,
                         QWidget* parent)
    : SymbolTextView({}, Palette::secondaryText, parent), status_(status) {
  setAccessibleElement(this, QAccessible::StaticText);
  setStatus(status, std::move(titleOverride));
}

// Symbol and colour follow from the status, so comparing status and title is enough to detect a
// change. An override lasts for one call: after "Building" for a working session, a call without
// an override brings "Working" back.
void StatusBadge::setStatus(SessionStatus status, std::optional<QString> titleOverride) {
  StatusBadgeAppearance look = statusBadgeAppearance(status);
  QString title = titleOverride.value_or(look.title);
  // The same badge is not drawn again: its owners hand it their state on every delivery.
  if (status == status_ && title == textLayout().text) return;
  status_ = status;
  setContent(badgeLayout(look, title), look.color);
  setAccessibleName(title);
}

}  // namespace qm
