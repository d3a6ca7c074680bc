#pragma once
// The named colours every view draws with, one sRGB value for light and one for dark. A colour
// resolves against the current colour scheme of the application (`AppearanceState`), so a change
// of scheme recolours every view at its next paint. Views never use the desktop's own colours.

#include <QColor>
#include <QLinearGradient>
#include <QPalette>

#include <cstdint>

namespace qm {

enum class ColorScheme { light, dark };

// A colour with one 0xRRGGBB value per scheme, opaque.
struct DynamicColor {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;

  QColor resolved(ColorScheme scheme) const;
  // Resolved against the application's current scheme.
  QColor operator()() const;

  friend constexpr bool operator==(const DynamicColor&, const DynamicColor&) = default;
};

// `color` at `opacity` (0 … 1) of its full strength.
inline QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

namespace Palette {

constexpr DynamicColor dynamicColor(std::uint32_t light, std::uint32_t dark) {
  return DynamicColor{light, dark};
}

// Backgrounds of windows, sheets, popovers and menu-bar panels.
inline constexpr DynamicColor background = dynamicColor(0xF3F5FA, 0x13141C);
// Cards, button and control fills.
inline constexpr DynamicColor surface = dynamicColor(0xFFFFFF, 0x1D1F2A);
// Strokes, outlines and dividers.
inline constexpr DynamicColor border = dynamicColor(0xC1C9DA, 0x404257);
inline constexpr DynamicColor primaryText = dynamicColor(0x202638, 0xF2F2FA);
inline constexpr DynamicColor secondaryText = dynamicColor(0x47536A, 0xB0B5C9);
inline constexpr DynamicColor link = dynamicColor(0x234BB8, 0x87ADFF);
inline constexpr DynamicColor success = dynamicColor(0x235F48, 0xA6D9BD);
inline constexpr DynamicColor warning = dynamicColor(0x885012, 0xE8B87D);
inline constexpr DynamicColor danger = dynamicColor(0xAA2A3A, 0xFA6E73);
// The app blocker's shield: first colour of its background gradient, and its buttons while
// hovered and pressed.
inline constexpr DynamicColor shieldGlow = dynamicColor(0xE1EAFF, 0x1C2A4E);
inline constexpr DynamicColor shieldHover = dynamicColor(0xE7EEFF, 0x223665);
inline constexpr DynamicColor shieldPressed = dynamicColor(0xD7E3FF, 0x2C4483);
// The application's accent: the tint of its windows and panels and the end of the gradient.
inline constexpr DynamicColor accent = dynamicColor(0x2F62E6, 0x5B8AFF);

// The fixed first colour of the accent gradient: sRGB (0.12, 0.27, 0.85).
QColor accentGradientStart();
// The fill of prominent buttons: from the top-leading to the bottom-trailing corner of `rect`,
// from `accentGradientStart()` to `accent`.
QLinearGradient accentGradient(const QRectF& rect);

// A Qt palette built from these colours for the scheme, so that Qt's own widgets (labels,
// text fields, menus) match the views.
QPalette qtPalette(ColorScheme scheme);

}  // namespace Palette

}  // namespace qm
