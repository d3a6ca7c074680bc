#pragma once
// The picture of the usage cards' badge buttons: a status badge followed by a small symbol in the
// secondary text colour. Clicks and hovering pass through both to the button; the symbol is
// decoration, hidden from assistive technology.

#include <QString>

#include <optional>

#include "sessions/session_status.h"

class QHBoxLayout;
class QWidget;

namespace qm {

class StatusBadge;

// Adds the badge and the symbol (`symbolPixelSize` semibold) to `row`, children of `button`.
StatusBadge* addBadgeWithSymbol(QHBoxLayout* row, QWidget* button, SessionStatus status,
                                std::optional<QString> title, const QString& symbol,
                                int symbolPixelSize);

}  // namespace qm
