// Every view and control in one window, for review. `ui_gallery --shot <dir> [prefix...]` writes
// one PNG per control instead (only those whose names begin with one of the prefixes, when any
// are given), each in the light and in the dark scheme ("<control>-light.png",
// "<control>-dark.png"), and exits. The controls register themselves from gallery/.

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include "gallery/gallery.h"
#include "platform/manual_scheduler.h"
#include "platform/qt_scheduler.h"
#include "ui/appearance/appearance_state.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/section_caption.h"

namespace {

using namespace qm;

// The control on a window-coloured background with a margin, laid out at its natural size and
// shown off screen, so that it has handled its first events.
QWidget* framed(QWidget* control) {
  auto* frame = new QWidget;
  frame->setAttribute(Qt::WA_DontShowOnScreen);
  frame->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(control);
  frame->adjustSize();
  frame->show();
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  return frame;
}

int writeShots(const QString& directory, const QStringList& prefixes) {
  if (!QDir().mkpath(directory)) {
    std::fprintf(stderr, "ui_gallery: cannot create %s\n", qPrintable(directory));
    return 1;
  }
  ManualScheduler scheduler;
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    AppearanceState::shared().setColorScheme(scheme);
    const char* suffix = scheme == ColorScheme::light ? "light" : "dark";
    gallery::Context context{scheduler, scheduler.clock()};
    for (const gallery::Control& control : gallery::controls(context)) {
      bool wanted = prefixes.isEmpty();
      for (const QString& prefix : prefixes) wanted = wanted || control.name.startsWith(prefix);
      if (!wanted) continue;
      QWidget* frame = framed(control.make());
      QString path =
          QDir(directory).filePath(QStringLiteral("%1-%2.png").arg(control.name, suffix));
      bool saved = frame->grab().save(path, "PNG");
      delete frame;
      if (!saved) {
        std::fprintf(stderr, "ui_gallery: cannot write %s\n", qPrintable(path));
        return 1;
      }
    }
  }
  return 0;
}

int showWindow(QApplication& application) {
  QtScheduler scheduler;
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Quillmere views"));
  window->setAutoFillBackground(true);
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setVerticalSpacing(20);
  int line = 0;
  gallery::Context context{scheduler, SystemClock::shared()};
  for (const gallery::Control& control : gallery::controls(context)) {
    grid->addWidget(new SectionCaption(control.name), line, 0, Qt::AlignTop);
    grid->addWidget(control.make(), line, 1, Qt::AlignLeft | Qt::AlignTop);
    ++line;
  }
  auto* toggle = new QPushButton(QStringLiteral("Light / Dark"));
  QObject::connect(toggle, &QPushButton::clicked, [] {
    auto& state = AppearanceState::shared();
    state.setColorScheme(state.colorScheme() == ColorScheme::light ? ColorScheme::dark
                                                                   : ColorScheme::light);
  });
  auto* layout = new QVBoxLayout(window.get());
  layout->addWidget(toggle, 0, Qt::AlignLeft);
  layout->addWidget(new OverlayScrollView(Qt::Vertical, content));
  window->resize(760, 720);
  window->show();
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList arguments = application.arguments();
  if (arguments.size() >= 3 && arguments[1] == QStringLiteral("--shot")) {
    return writeShots(arguments[2], arguments.mid(3));
  }
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: ui_gallery [--shot <directory> [prefix...]]\n");
    return 2;
  }
  return showWindow(application);
}
