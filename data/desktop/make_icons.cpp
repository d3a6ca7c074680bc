// Draws the application's icon into a hicolor theme folder: the scalable SVG and a PNG of every
// fixed size, all from the brand mark the windows show.
//   quillmere-make-icons <theme folder> <icon name>

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

#include "ui/brand_icon.h"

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
  return 0;
}
