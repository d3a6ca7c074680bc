/*
 * Opens a pseudo-terminal pair, starts the program on its slave side and keeps the master until
 * kill(), which the destructor also runs.
 */
#include "support/pty_child.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/child_process.h"

namespace qm::test {

PtyChild::PtyChild(std::vector<std::string> argv) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  }
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    int error = errno;
    ::close(master_);
    throw std::runtime_error(std::string("pseudo-terminal setup: ") + std::strerror(error));
  }
  terminalPath_ = name;
  detail::SpawnSetup setup;
  setup.controllingTerminal = terminalPath_.c_str();
  try {
    pid_ = detail::spawnProcess(argv, setup);
  } catch (...) {
    ::close(master_);
    throw;
  }
}

PtyChild::~PtyChild() { kill(); }

void PtyChild::kill() {
  // A reaped pid may belong to another process by now, so it must not be signalled again.
  if (reaped_) return;
  if (pid_ > 0) detail::killAndReap(pid_);
  reaped_ = true;
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

}  // namespace qm::test
