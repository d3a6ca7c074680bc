#pragma once
// Frames of the browser's native-messaging protocol over a pair of descriptors: a 4-byte unsigned
// length in this machine's byte order, then that many bytes of UTF-8 JSON. A pipe may give or take
// fewer bytes than asked, so both directions loop until a whole frame has passed. Reads and writes
// also wait on a `WakeSignal`, so a thread blocked on the browser's pipe ends as soon as the host
// is told to stop.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

// The body of a message from the browser: 1 … 4,096 bytes.
inline constexpr std::size_t kNativeMessageMaxInboundBytes = 4096;
// The body of a message to the browser: at most 1,048,576 bytes, the browser's own limit.
inline constexpr std::size_t kNativeMessageMaxOutboundBytes = 1'048'576;

// `body` with its length in front.
std::string nativeMessageFrame(std::string_view body);

// A descriptor that becomes readable once raised and stays so: every read and write waiting on it
// gives up. Any thread may raise it, any number of times.
class WakeSignal {
 public:
  WakeSignal();  // throws std::system_error when no descriptor is left
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void raise() const;
  bool raised() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads frames from `fd` (left open). One thread at a time.
class NativeMessageReader {
 public:
  NativeMessageReader(int fd, const WakeSignal& wake) : fd_(fd), wake_(wake) {}

  // The next frame's body. Absent when reading must stop: end of input, a read error, a length of
  // 0 or above `kNativeMessageMaxInboundBytes`, input ending inside the body, or the wake signal.
  std::optional<std::string> next();

 private:
  bool readExactly(char* data, std::size_t count);

  int fd_;
  const WakeSignal& wake_;
};

// Writes frames to `fd` (left open) from any thread; one lock keeps each frame whole.
class NativeMessageWriter {
 public:
  enum class Result { sent, tooLarge, failed };

  // `onFailure` runs once, on the thread whose write failed, under the writer's lock (so it must
  // not send).
  NativeMessageWriter(int fd, const WakeSignal& wake, std::function<void()> onFailure = {})
      : fd_(fd), wake_(wake), onFailure_(std::move(onFailure)) {}

  // Writes `body` as one frame. A body over `kNativeMessageMaxOutboundBytes` is not sent
  // (`tooLarge`). A write that fails, or cannot finish because the wake signal was raised, is
  // `failed`; so is every send after it, since the browser would read a broken stream.
  Result send(std::string_view body);
  bool failed() const;

 private:
  bool writeAll(std::string_view bytes);

  int fd_;
  const WakeSignal& wake_;
  std::function<void()> onFailure_;
  mutable std::mutex mutex_;
  bool failed_ = false;
};

}  // namespace qm
