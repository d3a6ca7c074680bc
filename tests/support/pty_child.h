#pragma once
// A child process whose controlling terminal is a new pseudo-terminal, like a command-line agent
// running in a terminal window. The test holds the master side; the child's standard streams are
// the slave "/dev/pts/N". The child is killed and reaped when the object ends.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qm::test {

class PtyChild {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be opened or the program not started.
  explicit PtyChild(std::vector<std::string> argv = {"/bin/sleep", "300"});
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // The slave side, e.g. "/dev/pts/3".
  const std::string& terminalPath() const { return terminalPath_; }
  int masterFd() const { return master_; }
  // Sends SIGKILL, reaps the child and closes the master; does nothing the second time.
  void kill();
  bool reaped() const { return reaped_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string terminalPath_;
  bool reaped_ = false;
};

}  // namespace qm::test
