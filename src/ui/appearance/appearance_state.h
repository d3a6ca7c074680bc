#pragma once
// The appearance every view draws in right now: the colour scheme the palette resolves against
// and whether motion should be reduced. One per application; the `Appearance` service decides the
// values, views read them and repaint on `changed`. Main thread only.

#include <QObject>

#include <optional>

#include "ui/controls/palette.h"

namespace qm {

class AppearanceState final : public QObject {
  Q_OBJECT

 public:
  // The application's one state, created on first use with the light scheme. Creating it sets
  // the application's Qt palette from `Palette`, after noting the palette the desktop gave.
  static AppearanceState& shared();

  ColorScheme colorScheme() const { return colorScheme_; }
  bool reduceMotion() const { return reduceMotion_; }

  // The scheme that the desktop's Qt palette suggested before ours replaced it: dark when its
  // window colour is dark. Absent without a GUI application.
  std::optional<ColorScheme> desktopPaletteScheme() const { return desktopPaletteScheme_; }

  // A new scheme sets the application's Qt palette, which repaints every widget, then emits
  // `changed`. Setting the current value does nothing.
  void setColorScheme(ColorScheme scheme);
  void setReduceMotion(bool reduceMotion);

 signals:
  void changed();

 private:
  explicit AppearanceState(QObject* parent);
  void applyQtPalette();

  ColorScheme colorScheme_ = ColorScheme::light;
  bool reduceMotion_ = false;
  std::optional<ColorScheme> desktopPaletteScheme_;
};

}  // namespace qm
