// Quillmere's entry point. Started by a browser with an extension's origin as its first argument,
// the process is the browser's native-messaging host and nothing else: no window, no tray, no
// session monitor. The application role is started here once it exists.

#include "app/process_role.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/process_setup.h"
#include "web/chrome_native_host.h"

int main(int argc, char** argv) {
  qm::installProcessDefaults();
  if (qm::selectProcessRole(argc, argv) == qm::ProcessRole::nativeMessagingHost) {
    return qm::ChromeNativeHost::run(argv[1]);
  }
  qm::Logger(qm::BundleInfo::bundleIdentifier(), "App").info("Quillmere started");
  return 0;
}
