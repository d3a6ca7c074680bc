#include "support/fifo_report.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace qm::test {

FifoReport::FifoReport(std::filesystem::path path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make the pipe " + path_.string());
  }
}

std::optional<std::string> FifoReport::read(double timeoutSeconds) const {
  // Non-blocking, so that opening does not wait for a writer; the poll below does.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  std::string text;
  bool heard = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    int polled = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      heard = true;
      continue;
    }
    if (n < 0 && errno == EAGAIN) continue;
    // End of file: a writer has come and gone (poll reports the hang-up only after that).
    heard = true;
    break;
  }
  ::close(fd);
  if (!heard) return std::nullopt;
  return text;
}

}  // namespace qm::test
