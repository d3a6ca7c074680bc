/*
 * Starts a program in its own session and tracks it until it is reaped. The constructor opens the
 * output files, then spawnProcess forks; the child arranges its descriptors and executes, while
 * the parent waits on a pipe that tells whether the exec worked. Whichever of kill(), wait() and
 * waitFor() first collects the wait status stores it in `status_`; after that none of them touches
 * the pid, which the system may have reused.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qm::test {

namespace detail {

namespace {

std::string errorText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Resolves the program before forking: only async-signal-safe calls may follow fork() in a
// process that has other threads.
std::string resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // `<=` lets a trailing colon count as an empty entry, meaning the current directory: for "/bin:"
  // (size 5) the second round starts at 5 and tries "./" plus the name.
  while (start <= directories.size()) {
    auto end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// Hands errno to the parent through the pipe. _exit skips the exit handlers and stdio flushing
// that the child inherited from the test process.
[[noreturn]] void failInChild(int reportFd) {
  int error = errno;
  (void)!::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& argv, const SpawnSetup& setup) {
  if (argv.empty()) throw std::runtime_error("spawnProcess: empty argument vector");
  std::string program = resolveProgram(argv[0]);
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw std::runtime_error(errorText("open /dev/null", errno));
  int report[2];
  // Both ends close on exec, so a successful exec gives the parent end-of-file, while a failing
  // step writes its errno first.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(devNull);
    throw std::runtime_error(errorText("pipe2", error));
  }
  int in = setup.standardInput >= 0 ? setup.standardInput : devNull;
  int out = setup.standardOutput >= 0 ? setup.standardOutput : devNull;
  int err = setup.standardError >= 0 ? setup.standardError : devNull;

  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(devNull);
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error(errorText("fork", error));
  }
  if (pid == 0) {
    // A mask of blocked signals and an ignored SIGPIPE would survive the exec, so both are reset
    // for the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::setsid() < 0) failInChild(report[1]);
    if (setup.controllingTerminal) {
      int terminal = ::open(setup.controllingTerminal, O_RDWR);
      if (terminal < 0) failInChild(report[1]);
      if (::ioctl(terminal, TIOCSCTTY, 0) != 0) failInChild(report[1]);
      in = out = err = terminal;
    }
    // The stream descriptors may themselves be 0, 1 or 2: duplicate them out of the way first.
    int streams[3] = {::fcntl(in, F_DUPFD_CLOEXEC, 3), ::fcntl(out, F_DUPFD_CLOEXEC, 3),
                      ::fcntl(err, F_DUPFD_CLOEXEC, 3)};
    // dup2 clears close-on-exec on its target, so 0, 1 and 2 stay open across the exec while the
    // copies from 3 up close.
    for (int i = 0; i < 3; ++i) {
      if (streams[i] < 0 || ::dup2(streams[i], i) < 0) failInChild(report[1]);
    }
    // Nothing else of the test process leaks into the child's descriptor table.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), arguments.data());
    failInChild(report[1]);
  }

  ::close(report[1]);
  ::close(devNull);
  // The parent's own write end had to be closed above, or this read would never see end-of-file.
  // It returns 0 after a successful exec and the size of an int when the child reported an error.
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    reap(pid);
    throw std::runtime_error(errorText("starting " + argv[0], childError));
  }
  return pid;
}

// Returns the raw wait status, or -1 when waitpid fails for a reason other than an interrupting
// signal, such as a child already reaped.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  return reap(pid);
}

}  // namespace detail

ChildProcess::ChildProcess(std::vector<std::string> argv) : ChildProcess(std::move(argv), {}) {}

namespace {

// Opens `path` for writing as a child's stream; -1 when there is none.
int openOutput(const std::optional<std::filesystem::path>& path) {
  if (!path) return -1;
  int descriptor = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) throw std::runtime_error(detail::errorText("open " + path->string(), errno));
  return descriptor;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
  detail::SpawnSetup setup;
  int output = openOutput(options.standardOutput);
  int error = -1;
  // No member owns the descriptors, so each failure path closes what is already open.
  try {
    error = openOutput(options.standardError);
  } catch (...) {
    if (output >= 0) ::close(output);
    throw;
  }
  setup.standardOutput = output;
  // Passing -1 on would mean /dev/null; leaving the field alone keeps its default of 2.
  if (error >= 0) setup.standardError = error;
  try {
    pid_ = detail::spawnProcess(argv, setup);
  } catch (...) {
    if (output >= 0) ::close(output);
    if (error >= 0) ::close(error);
    throw;
  }
  if (output >= 0) ::close(output);
  if (error >= 0) ::close(error);
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) status_ = detail::killAndReap(pid_);
}

int ChildProcess::wait() {
  if (pid_ > 0 && !status_) status_ = detail::reap(pid_);
  return status_.value_or(-1);
}

std::optional<int> ChildProcess::waitFor(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Polls every 20 ms. The child is checked before the deadline, so waitFor(0) still notices one
  // that has already ended. A waitpid failure is stored as -1, which ends the loop and counts as
  // reaped.
  while (pid_ > 0 && !status_) {
    int status = 0;
    pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      status_ = status;
    } else if (ended < 0 && errno != EINTR) {
      status_ = -1;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return status_;
}

}  // namespace qm::test
