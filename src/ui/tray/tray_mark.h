#pragma once
// The tray item's icon: the program's mark (a bracketed letter with a cursor bar) with a small
// badge for the menu-bar status. Four images of 24 × 16 logical pixels, drawn in code once each at
// 1× and 2× and kept for the process; no panel tints them, so the tray draws them in the colour
// that stands out on it (`trayMarkIcon`).

#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

#include "sessions/agent_session.h"

class QBrush;
class QPainter;

namespace qm {

enum class TrayBadge { check, pause, cross, alert };

// working: check; inactive and paused: pause; blocked and idle: cross; needsInput: alert.
TrayBadge trayBadge(ObservedSessionSummary::MenuBarStatus status);

inline constexpr int kTrayMarkWidth = 24;
inline constexpr int kTrayMarkHeight = 16;

// Draw on the 24 × 16 canvas (origin top-left, y downwards) in `brush`.
void drawMarkBody(QPainter& painter, const QBrush& brush);
void drawMarkBadge(QPainter& painter, TrayBadge badge, const QBrush& brush);

// The mark with its badge in black on transparent, at `scale` (1 or 2) device pixels per
// logical pixel.
QImage trayMaskImage(TrayBadge badge, int scale);

// How the tray shows the mark. A Linux panel neither tints a pixmap as the Mac's menu bar tints a
// template image nor tells its icons its colour. A dark desktop colour scheme has dark panels
// everywhere, so the glyph is drawn light; otherwise the panel may be light (KDE Plasma) or dark
// (GNOME Shell's top bar in its light scheme, most XEmbed trays), so a dark glyph carries a light
// edge that keeps its outline visible on either.
enum class TrayGlyphStyle { light, darkWithEdge };

// By the desktop portal's "color-scheme" (1 prefers dark); absent when the portal did not answer.
TrayGlyphStyle trayGlyphStyle(std::optional<std::uint32_t> portalColorScheme);

// The mark with its badge as the tray shows it in `style`, at `scale` device pixels per logical
// pixel: the glyph in the palette's primary text colour of the scheme it stands out on, and the
// edge one device pixel per logical pixel wide around it.
QImage trayMarkImage(TrayBadge badge, TrayGlyphStyle style, int scale);

// The tray's icon of `badge` in `style`, at 1× and 2×; the same object for every call.
QIcon trayMarkIcon(TrayBadge badge, TrayGlyphStyle style);

// The icon-theme name of the badge's symbolic icon, "<icon name>-<badge>-symbolic", installed
// with the application icon so that a StatusNotifierItem host that recolours symbolic icons for
// its panel (KDE Plasma, GNOME's AppIndicator extension) can be handed a name instead of pixels.
QString traySymbolicIconName(const QString& iconName, TrayBadge badge);

struct TrayMark {
  ObservedSessionSummary::MenuBarStatus status = ObservedSessionSummary::MenuBarStatus::inactive;

  // The shared mask icon of the status's badge; the same object for every call.
  QIcon icon() const { return iconFor(trayBadge(status)); }
  static QIcon iconFor(TrayBadge badge);
};

}  // namespace qm
