/*
 * Turns stored pairs of colour values into QColors, a gradient and a complete QPalette. Calling a
 * colour resolves it against the shared appearance state at that moment, while qtPalette works
 * from the scheme it is given and does not consult that state.
 */
#include "ui/controls/palette.h"

#include "ui/appearance/appearance_state.h"

namespace qm {

QColor DynamicColor::resolved(ColorScheme scheme) const {
  // Red is the highest of the three bytes: 0x2F62E6 gives 47, 98 and 230.
  std::uint32_t value = scheme == ColorScheme::dark ? dark : light;
  return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF));
}

QColor DynamicColor::operator()() const {
  return resolved(AppearanceState::shared().colorScheme());
}

QColor Palette::accentGradientStart() { return QColor::fromRgbF(0.12f, 0.27f, 0.85f, 1.0f); }

// The accent is resolved as the gradient is built, so a gradient kept across a change of scheme
// still holds the earlier accent.
QLinearGradient Palette::accentGradient(const QRectF& rect) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, accentGradientStart());
  gradient.setColorAt(1, accent());
  return gradient;
}

QPalette Palette::qtPalette(ColorScheme scheme) {
  QColor window = background.resolved(scheme);
  QColor base = surface.resolved(scheme);
  QColor text = primaryText.resolved(scheme);
  QColor secondary = secondaryText.resolved(scheme);
  QColor line = border.resolved(scheme);
  QColor highlight = accent.resolved(scheme);

  QPalette palette;
  // The groups differ only in the three text roles that turn to the secondary colour when
  // disabled; the other roles are the same in each.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    bool disabled = group == QPalette::Disabled;
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, disabled ? secondary : text);
    palette.setColor(group, QPalette::Base, base);
    palette.setColor(group, QPalette::AlternateBase, window);
    palette.setColor(group, QPalette::Text, disabled ? secondary : text);
    palette.setColor(group, QPalette::PlaceholderText, secondary);
    palette.setColor(group, QPalette::Button, base);
    palette.setColor(group, QPalette::ButtonText, disabled ? secondary : text);
    palette.setColor(group, QPalette::BrightText, Qt::white);
    palette.setColor(group, QPalette::Highlight, highlight);
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
    palette.setColor(group, QPalette::Link, link.resolved(scheme));
    palette.setColor(group, QPalette::LinkVisited, link.resolved(scheme));
    palette.setColor(group, QPalette::ToolTipBase, base);
    palette.setColor(group, QPalette::ToolTipText, text);
    // Qt's styles draw frames and bevels from these roles, so giving four of them the border
    // colour matches such edges to the views' strokes.
    palette.setColor(group, QPalette::Light, base);
    palette.setColor(group, QPalette::Midlight, line);
    palette.setColor(group, QPalette::Mid, line);
    palette.setColor(group, QPalette::Dark, line);
    palette.setColor(group, QPalette::Shadow, line);
  }
  return palette;
}

}  // namespace qm
