#include "usage/piped_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/child_spawn.h"

namespace qm {

namespace {

void closeDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string describe(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::vector<std::string> environmentEntries(const ProcessEnvironment& environment) {
  std::vector<std::string> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

bool setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writing to a pipe whose reader has gone raises SIGPIPE; this thread blocks it for the write and
// swallows the one the write caused, so the caller just sees EPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~SigpipeGuard() {
    if (raised_ && !wasPending_) {
      const timespec immediately{};
      while (::sigtimedwait(&pipeOnly_, nullptr, &immediately) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void noteBrokenPipe() { raised_ = true; }

 private:
  sigset_t pipeOnly_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

std::unique_ptr<PipedProcess> PipedProcess::start(const Options& options, OutputHandler onOutput,
                                                  std::string* error) {
  auto fail = [&](std::string reason) -> std::unique_ptr<PipedProcess> {
    if (error) *error = std::move(reason);
    return nullptr;
  };

  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return fail(describe("pipe", errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int saved = errno;
    closeDescriptor(input[0]);
    closeDescriptor(input[1]);
    return fail(describe("pipe", saved));
  }
  auto closeAll = [&] {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) closeDescriptor(*fd);
  };

  // A session of its own makes the child the leader of a process group that can be killed whole.
  ChildSpawn setup;
  if (int code = setup.configure({input[0], output[1], ChildSpawn::kNullDevice},
                                 options.workingDirectory);
      code != 0) {
    closeAll();
    return fail(describe("spawn setup", code));
  }

  std::vector<std::string> argumentTexts;
  argumentTexts.reserve(options.arguments.size() + 1);
  argumentTexts.push_back(options.executable.string());
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  const std::vector<std::string> environmentTexts = environmentEntries(options.environment);

  pid_t pid = -1;
  const int code = setup.spawn(pid, argumentTexts, &environmentTexts);
  closeDescriptor(input[0]);
  closeDescriptor(output[1]);
  if (code != 0) {
    closeAll();
    return fail(describe("spawn", code));
  }

  std::unique_ptr<PipedProcess> process(new PipedProcess);
  process->pid_ = pid;
  process->input_ = std::exchange(input[1], -1);
  process->output_ = std::exchange(output[0], -1);
  process->onOutput_ = std::move(onOutput);
  if (!setNonBlocking(process->input_) || !setNonBlocking(process->output_)) {
    return fail(describe("fcntl", errno));  // the destructor stops the child
  }
  process->notifier_ = std::make_unique<QSocketNotifier>(process->output_, QSocketNotifier::Read);
  PipedProcess* self = process.get();
  QObject::connect(process->notifier_.get(), &QSocketNotifier::activated,
                   [self] { self->readAvailable(); });
  return process;
}

PipedProcess::~PipedProcess() {
  notifier_.reset();
  closeDescriptor(input_);
  closeDescriptor(output_);
  if (pid_ <= 0) return;
  // The child is not reaped yet, so its id still names it and its group: nothing else can be hit.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool PipedProcess::write(std::string_view data) {
  if (input_ < 0) return false;
  SigpipeGuard guard;
  while (!data.empty()) {
    const ssize_t written = ::write(input_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) guard.noteBrokenPipe();
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void PipedProcess::readAvailable() {
  std::array<char, 65536> chunk;
  ssize_t count;
  do {
    count = ::read(output_, chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;

  std::string_view data;
  if (count > 0) {
    data = std::string_view(chunk.data(), static_cast<std::size_t>(count));
  } else {
    notifier_->setEnabled(false);  // end of file, or an error that ends the stream as well
  }
  // The handler may destroy this object: call a copy and touch nothing afterwards.
  OutputHandler handler = onOutput_;
  handler(data);
}

}  // namespace qm
