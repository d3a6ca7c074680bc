#pragma once
// The menu-bar item's icon: the program's mark (a bracketed letter with a cursor bar) with a small
// badge for the menu-bar status. Four images of 24 × 16 logical pixels, drawn in code once each at
// 1× and 2× and kept for the process; they are mask icons, so the panel tints them.

#include <QIcon>
#include <QImage>

#include "sessions/agent_session.h"

class QBrush;
class QPainter;

namespace qm {

enum class MenuBarBadge { check, pause, cross, alert };

// working: check; inactive and paused: pause; blocked and idle: cross; needsInput: alert.
MenuBarBadge menuBarBadge(ObservedSessionSummary::MenuBarStatus status);

inline constexpr int kMenuBarMarkWidth = 24;
inline constexpr int kMenuBarMarkHeight = 16;

// Draw on the 24 × 16 canvas (origin top-left, y downwards) in `brush`.
void drawMarkBody(QPainter& painter, const QBrush& brush);
void drawMarkBadge(QPainter& painter, MenuBarBadge badge, const QBrush& brush);

// The mark with its badge in black on transparent, at `scale` (1 or 2) device pixels per
// logical pixel.
QImage menuBarMarkImage(MenuBarBadge badge, int scale);

struct MenuBarMark {
  ObservedSessionSummary::MenuBarStatus status = ObservedSessionSummary::MenuBarStatus::inactive;

  // The shared mask icon of the status's badge; the same object for every call.
  QIcon icon() const { return iconFor(menuBarBadge(status)); }
  static QIcon iconFor(MenuBarBadge badge);
};

}  // namespace qm
