// Quillmere's entry point. Started by a browser with an extension's origin as its first argument,
// the process is the browser's native-messaging host and nothing else: no window, no tray, no
// session monitor. Any other start is the application, of which one runs per user: a later launch
// hands its URL, or its wish to be shown, to the running one and ends.

#include <QApplication>

#include <string>
#include <string_view>
#include <vector>

#include "app/process_role.h"
#include "app/quillmere_app.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/process_setup.h"
#include "web/chrome_native_host.h"

int main(int argc, char** argv) {
  qm::installProcessDefaults();
  if (qm::selectProcessRole(argc, argv) == qm::ProcessRole::nativeMessagingHost) {
    return qm::ChromeNativeHost::run(argv[1]);
  }
  QGuiApplication::setDesktopFileName(QString::fromStdString(qm::BundleInfo::bundleIdentifier()));
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillmere"));
  // Closing the last window leaves the tray item running.
  QApplication::setQuitOnLastWindowClosed(false);
  qm::Logger log(qm::BundleInfo::bundleIdentifier(), "App");

  // The arguments Qt left, which hold the desktop's URL.
  std::vector<std::string> left;
  for (const QString& argument : QCoreApplication::arguments()) {
    left.push_back(argument.toStdString());
  }
  std::vector<std::string_view> arguments(left.begin(), left.end());
  qm::LaunchRequest request = qm::launchRequest(arguments);

  qm::SingleInstance instance(qm::SingleInstance::defaultDirectory());
  switch (instance.claim(request)) {
    case qm::SingleInstance::Outcome::handedOver: return 0;
    case qm::SingleInstance::Outcome::primary: break;
    case qm::SingleInstance::Outcome::failed:
      // Without the socket later launches start their own instance; this one still works.
      log.error("Running without single-instance hand-over: " + instance.error());
      break;
  }

  qm::QuillmereApp quillmere;
  // exit() rather than quit(): quit() first asks every window to close, and a window that keeps
  // itself open (the guided setup's sheet) would cancel the end of a finished teardown.
  quillmere.setTerminate([] { QCoreApplication::exit(0); });
  instance.setRequestHandler(
      [&quillmere](const qm::LaunchRequest& later) { quillmere.handleLaunchRequest(later); });
  auto requestQuit = [&quillmere](const qm::QuitEvent& event) { quillmere.requestQuit(event); };
  qm::QuitSignals quitSignals(requestQuit);
  qm::followSessionEnd(application, &quillmere, requestQuit,
                       [&quillmere] { quillmere.delegate().applicationWillQuit(); });
  quillmere.launch();
  if (request.url) quillmere.handleLaunchRequest(request);
  int status = QApplication::exec();
  log.info("Quillmere ended");
  return status;
}
