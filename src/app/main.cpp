// Quillmere's entry point. For now it only prepares the process; the application and the browser
// host role are started here once they exist.

#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/process_setup.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  qm::installProcessDefaults();
  qm::Logger(qm::BundleInfo::bundleIdentifier(), "App").info("Quillmere started");
  return 0;
}
