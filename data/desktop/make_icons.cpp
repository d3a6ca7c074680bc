// Draws the application's icon into a hicolor theme folder: the scalable SVG and a PNG of every
// fixed size, all from the brand mark the windows show; and the tray's four marks as symbolic
// icons, which tray hosts that recolour symbolic icons draw in their panel's colour.
//   quillmere-make-icons <theme folder> <icon name>

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

#include "ui/controls/brand_icon.h"
#include "ui/tray/tray_mark.h"

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The scalable icon's drawing square.
constexpr int kScalableSide = 128;

bool writeSvg(const QString& path) {
  QSvgGenerator generator;
  generator.setFileName(path);
  generator.setSize(QSize(kScalableSide, kScalableSide));
  generator.setViewBox(QRect(0, 0, kScalableSide, kScalableSide));
  generator.setTitle(QStringLiteral("Quillmere"));
  QPainter painter;
  if (!painter.begin(&generator)) return false;
  painter.setRenderHint(QPainter::Antialiasing);
  qm::BrandIcon::draw(painter, kScalableSide);
  return painter.end();
}

// The mark in the middle of a square canvas of its width, in the grey symbolic icons are drawn
// in (the host replaces it with its own foreground colour).
bool writeSymbolicSvg(const QString& path, qm::TrayBadge badge) {
  QSvgGenerator generator;
  generator.setFileName(path);
  generator.setSize(QSize(qm::kTrayMarkWidth, qm::kTrayMarkWidth));
  generator.setViewBox(QRect(0, 0, qm::kTrayMarkWidth, qm::kTrayMarkWidth));
  generator.setTitle(QStringLiteral("Quillmere"));
  QPainter painter;
  if (!painter.begin(&generator)) return false;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(0, (qm::kTrayMarkWidth - qm::kTrayMarkHeight) / 2.0);
  const QBrush grey(QColor(0xbe, 0xbe, 0xbe));
  qm::drawMarkBody(painter, grey);
  qm::drawMarkBadge(painter, badge, grey);
  return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmere-make-icons <theme folder> <icon name>\n");
    return 2;
  }
  const QDir theme(QString::fromLocal8Bit(argv[1]));
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int size : kSizes) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    const QString path = theme.filePath(folder + "/" + name + ".png");
    if (!theme.mkpath(folder) || !qm::BrandIcon::image(size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  const QString scalable = theme.filePath(QStringLiteral("scalable/apps/") + name + ".svg");
  if (!theme.mkpath(QStringLiteral("scalable/apps")) || !writeSvg(scalable)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(scalable));
    return 1;
  }
  for (qm::TrayBadge badge :
       {qm::TrayBadge::check, qm::TrayBadge::pause, qm::TrayBadge::cross, qm::TrayBadge::alert}) {
    const QString symbolic = theme.filePath(QStringLiteral("symbolic/apps/") +
                                            qm::traySymbolicIconName(name, badge) + ".svg");
    if (!theme.mkpath(QStringLiteral("symbolic/apps")) || !writeSymbolicSvg(symbolic, badge)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(symbolic));
      return 1;
    }
  }
  return 0;
}
