#include "web/native_messaging_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace qm {

namespace {

enum class Ready { stream, wake, failed };

// Waits until `fd` is ready for `events` (or has hung up or failed, which the following read or
// write then reports) or the wake signal is raised; the wake signal wins.
Ready waitFor(int fd, short events, const WakeSignal& wake) {
  pollfd descriptors[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    int count = ::poll(descriptors, 2, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Ready::failed;
    }
    if (descriptors[1].revents != 0) return Ready::wake;
    if (descriptors[0].revents & POLLNVAL) return Ready::failed;
    if (descriptors[0].revents != 0) return Ready::stream;
  }
}

}  // namespace

std::string nativeMessageFrame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame.append(body);
  return frame;
}

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeSignal::~WakeSignal() { ::close(fd_); }

void WakeSignal::raise() const {
  const std::uint64_t one = 1;
  // Only fails when the counter would overflow, and then it is readable already.
  (void)!::write(fd_, &one, sizeof one);
}

bool WakeSignal::raised() const {
  pollfd descriptor{fd_, POLLIN, 0};
  return ::poll(&descriptor, 1, 0) > 0;
}

std::optional<std::string> NativeMessageReader::next() {
  std::uint32_t length = 0;
  if (!readExactly(reinterpret_cast<char*>(&length), sizeof length)) return std::nullopt;
  if (length == 0 || length > kNativeMessageMaxInboundBytes) return std::nullopt;
  std::string body(length, '\0');
  if (!readExactly(body.data(), body.size())) return std::nullopt;
  return body;
}

bool NativeMessageReader::readExactly(char* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (waitFor(fd_, POLLIN, wake_) != Ready::stream) return false;
    // Readable: this returns what is there without blocking, at most what is still missing.
    ssize_t n = ::read(fd_, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;  // end of input
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

NativeMessageWriter::Result NativeMessageWriter::send(std::string_view body) {
  if (body.size() > kNativeMessageMaxOutboundBytes) return Result::tooLarge;
  const std::string frame = nativeMessageFrame(body);
  std::lock_guard lock(mutex_);
  if (failed_) return Result::failed;
  if (writeAll(frame)) return Result::sent;
  failed_ = true;
  if (onFailure_) onFailure_();
  return Result::failed;
}

bool NativeMessageWriter::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool NativeMessageWriter::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    if (waitFor(fd_, POLLOUT, wake_) != Ready::stream) return false;
    // A writable pipe takes PIPE_BUF bytes without blocking, so a write never outlasts a stop.
    ssize_t n = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

}  // namespace qm
