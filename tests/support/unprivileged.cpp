/*
 * Forks only for root, and passes the body's result back through the child's exit status.
 */
#include "support/unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

namespace qm::test {

int runUnprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The group goes first, since setuid gives up the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qm::test
