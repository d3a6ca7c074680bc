// Quillmere's entry point. Started by a browser with an extension's origin as its first argument,
// the process is the browser's native-messaging host and nothing else: no window, no tray, no
// session monitor. Any other start is the application.

#include <QApplication>
#include <string_view>

#include "app/quillmere_app.h"
#include "platform/bundle_info.h"
#include "platform/process_setup.h"
#include "web/chrome_native_host.h"

int main(int argc, char** argv) {
  qm::installProcessDefaults();
  if (argc > 1 && std::string_view(argv[1]).starts_with(qm::ChromeNativeHost::kOriginPrefix)) {
    return qm::ChromeNativeHost::run(argv[1]);
  }
  QGuiApplication::setDesktopFileName(QString::fromStdString(qm::BundleInfo::bundleIdentifier()));
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillmere"));
  // Closing the last window leaves the menu-bar item running.
  QApplication::setQuitOnLastWindowClosed(false);
  qm::QuillmereApp quillmere;
  quillmere.setTerminate([] { QApplication::quit(); });
  quillmere.launch();
  return QApplication::exec();
}
