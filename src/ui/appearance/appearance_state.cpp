/*
 * Holds the current appearance and pushes its scheme into Qt's palette. The constructor notes the
 * desktop's palette first, because applyQtPalette then replaces it.
 */
#include "ui/appearance/appearance_state.h"

#include <QApplication>
#include <QWidget>
#include <QPointer>

namespace qm {

AppearanceState& AppearanceState::shared() {
  // The application object owns the state; the QPointer turns null when that object deletes it, so
  // a later call creates a new one.
  static QPointer<AppearanceState> state;
  if (!state) state = new AppearanceState(QCoreApplication::instance());
  return *state;
}

AppearanceState::AppearanceState(QObject* parent) : QObject(parent) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: 127 counts as dark, 128 as light.
    desktopPaletteScheme_ = window.lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
  }
  applyQtPalette();
}

void AppearanceState::applyQtPalette() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QGuiApplication::setPalette(Palette::qtPalette(colorScheme_));
  // Views draw with the palette's colours at paint time, windows included: repaint them all.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
  }
}

void AppearanceState::setColorScheme(ColorScheme scheme) {
  if (scheme == colorScheme_) return;
  colorScheme_ = scheme;
  // Done before the signal, so listeners already find the new palette.
  applyQtPalette();
  emit changed();
}

void AppearanceState::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  emit changed();
}

}  // namespace qm
