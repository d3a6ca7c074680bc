// A small Qt application for the app blocking tests on Wayland: one window of the given size,
// named by its desktop file name (its Wayland application id), which prints what reaches it, one
// line each, flushed at once: "exposed", "focus-in", "focus-out", "key-press <key>",
// "button-press <button>".
//
//   wayland_window_client <desktop-file-name> <width>x<height>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>

namespace {

void report(const QByteArray& line) {
  std::printf("%s\n", line.constData());
  std::fflush(stdout);
}

class Window final : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x30, 0x60, 0x90));
  }
  void exposeEvent(QExposeEvent* event) override {
    QRasterWindow::exposeEvent(event);
    if (isExposed() && !exposed_) {
      exposed_ = true;
      report("exposed");
    }
  }
  void focusInEvent(QFocusEvent*) override { report("focus-in"); }
  void focusOutEvent(QFocusEvent*) override { report("focus-out"); }
  void keyPressEvent(QKeyEvent* event) override {
    report("key-press " + QByteArray::number(event->key()));
  }
  void mousePressEvent(QMouseEvent* event) override {
    report("button-press " + QByteArray::number(int(event->button())));
  }

 private:
  bool exposed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wayland_window_client <desktop-file-name> <width>x<height>\n");
    return 2;
  }
  QGuiApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QString::fromUtf8(argv[1]));
  const QList<QByteArray> size = QByteArray(argv[2]).split('x');
  Window window;
  window.setTitle(QStringLiteral("client"));
  window.resize(size.value(0).toInt(), size.value(1).toInt());
  window.show();
  return application.exec();
}
