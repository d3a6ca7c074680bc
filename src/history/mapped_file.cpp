#include "history/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

namespace qm {

namespace {

// The mapping this thread reads, for the SIGBUS handler. Plain data with initial-exec storage, so
// the handler can read it without anything being allocated or locked.
struct Guard {
  char* begin;
  std::size_t length;
  volatile std::sig_atomic_t faulted;
};
thread_local Guard tGuard __attribute__((tls_model("initial-exec"))) = {nullptr, 0, 0};

std::size_t gPageSize = 4096;
struct sigaction gPreviousAction {};

// A fault inside this thread's mapping: the pages from the faulting one to the mapping's end are
// replaced by zero pages and the read goes on. Any other fault goes to whoever handled SIGBUS
// before, or ends the process as it would have.
void onBusError(int signal, siginfo_t* info, void* context) {
  Guard& guard = tGuard;
  char* address = static_cast<char*>(info->si_addr);
  if (guard.begin != nullptr && address >= guard.begin && address < guard.begin + guard.length) {
    const std::size_t page = static_cast<std::size_t>(address - guard.begin) / gPageSize;
    char* from = guard.begin + page * gPageSize;
    const std::size_t rest = guard.length - page * gPageSize;
    if (::mmap(from, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      guard.faulted = 1;
      return;
    }
  }
  if ((gPreviousAction.sa_flags & SA_SIGINFO) != 0 && gPreviousAction.sa_sigaction != nullptr) {
    gPreviousAction.sa_sigaction(signal, info, context);
    return;
  }
  if ((gPreviousAction.sa_flags & SA_SIGINFO) == 0 && gPreviousAction.sa_handler != SIG_DFL &&
      gPreviousAction.sa_handler != SIG_IGN) {
    gPreviousAction.sa_handler(signal);
    return;
  }
  // The fault repeats when the handler returns, now with the default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void installBusErrorHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize = static_cast<std::size_t>(page);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPreviousAction);
  });
}

}  // namespace

MappedFile::MappedFile(int fd, std::size_t size) {
  // One mapping per thread: the handler knows of one.
  if (size == 0 || tGuard.begin != nullptr) return;
  installBusErrorHandler();
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return;
  data_ = static_cast<char*>(mapped);
  size_ = size;
  mappedSize_ = (size + gPageSize - 1) / gPageSize * gPageSize;
  // Read in order, once: the kernel reads further ahead and need not keep what was read.
  ::madvise(data_, mappedSize_, MADV_SEQUENTIAL);
  tGuard.faulted = 0;
  tGuard.length = mappedSize_;
  tGuard.begin = data_;
}

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
  tGuard.begin = nullptr;
  tGuard.length = 0;
  ::munmap(data_, mappedSize_);
}

bool MappedFile::faulted() const { return data_ != nullptr && tGuard.faulted != 0; }

void MappedFile::release(std::size_t offset) {
  const std::size_t end = offset / gPageSize * gPageSize;
  if (data_ == nullptr || end <= released_) return;
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

}  // namespace qm
