/*
 * Replaces the SIGPIPE disposition of the whole process.
 */
#include "platform/process_setup.h"

#include <csignal>

namespace qm {

void installProcessDefaults() {
  struct sigaction action {};
  // An ignored signal stays ignored across exec, so child programs inherit this.
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace qm
