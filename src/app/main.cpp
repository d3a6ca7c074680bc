// Quillmere's entry point. For now it only prepares the process; the application and the browser
// host role are started here once they exist.

#include <csignal>

#include "platform/logging.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // Writes to a closed pipe or socket must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  qm::Logger("com.vantlow.Quillmere", "App").info("Quillmere started");
  return 0;
}
