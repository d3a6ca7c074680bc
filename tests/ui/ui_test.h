#pragma once
// What every view test shares: a QApplication, the light scheme with motion at the start of each
// test, and renders of a widget that tests read pixels from.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/gui/gui_application.h"
#include "ui/appearance/appearance_state.h"

namespace qm::test {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApplication();
    AppearanceState::shared().setColorScheme(ColorScheme::light);
    AppearanceState::shared().setReduceMotion(false);
  }
};

// Lays `widget` out at `size` (its size hint when empty) and shows it without a screen, so its
// first show, resize and layout events have run.
inline void showOffscreen(QWidget& widget, QSize size = {}) {
  widget.setAttribute(Qt::WA_DontShowOnScreen);
  widget.show();
  widget.resize(size.isEmpty() ? widget.sizeHint() : size);
  QCoreApplication::processEvents();
}

// The widget and its children drawn on a transparent image at one device pixel per logical
// pixel: what the widget itself paints, without any window background.
inline QImage renderTransparent(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Colours equal in each channel (alpha included) within `tolerance`.
inline ::testing::AssertionResult colorsNear(const QColor& actual, const QColor& expected,
                                             int tolerance = 2) {
  bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
              std::abs(actual.green() - expected.green()) <= tolerance &&
              std::abs(actual.blue() - expected.blue()) <= tolerance &&
              std::abs(actual.alpha() - expected.alpha()) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
         << expected.name(QColor::HexArgb).toStdString();
}

inline QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// `top` drawn over `bottom` (source-over), both unpremultiplied.
inline QColor composite(const QColor& top, const QColor& bottom) {
  double a = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
  if (a <= 0) return QColor(0, 0, 0, 0);
  auto channel = [&](double t, double b) {
    return (t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / a;
  };
  QColor result;
  result.setRgbF(static_cast<float>(channel(top.redF(), bottom.redF())),
                 static_cast<float>(channel(top.greenF(), bottom.greenF())),
                 static_cast<float>(channel(top.blueF(), bottom.blueF())), static_cast<float>(a));
  return result;
}

// The most opaque pixel inside `area`: where a stroke or glyph is drawn at full coverage.
inline QColor strongestPixel(const QImage& image, const QRect& area) {
  QColor best(0, 0, 0, 0);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      QColor color = image.pixelColor(x, y);
      if (color.alpha() > best.alpha()) best = color;
    }
  }
  return best;
}

// The pixel inside `area` whose colour differs most from `background`: the darkest or brightest
// stroke drawn on it.
inline QColor farthestPixel(const QImage& image, const QRect& area, const QColor& background) {
  QColor best = background;
  int bestDistance = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      QColor color = image.pixelColor(x, y);
      int distance = std::abs(color.red() - background.red()) +
                     std::abs(color.green() - background.green()) +
                     std::abs(color.blue() - background.blue());
      if (distance > bestDistance) {
        bestDistance = distance;
        best = color;
      }
    }
  }
  return best;
}

}  // namespace qm::test
