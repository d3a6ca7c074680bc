/*
 * Runs the program as a child process and exchanges length-prefixed JSON frames with it over two
 * pipes. The constructor keeps the parent's pipe ends and a pidfd; the read methods build on one
 * another from exact byte counts up to selected messages, with poll holding each read to a
 * deadline. Reading consumes the stream, so messages passed over are gone. The wait status is
 * stored once the child is reaped, and later calls use it instead of touching the pid again.
 */
#include "web/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/process_setup.h"
#include "support/child_process.h"

namespace qm::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point deadlineAfter(double seconds) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                 std::chrono::duration<double>(seconds));
}

// Waits until `fd` has `events` or the deadline passes.
bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so a signal that interrupts poll does not lengthen the wait. Less
    // than a millisecond left truncates to 0, which still polls once without blocking.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                    .count();
    if (left < 0) return false;
    pollfd descriptor{fd, events, 0};
    int count = ::poll(&descriptor, 1, static_cast<int>(left));
    // poll also reports a hang-up or an error that was not asked for, so true can mean that the
    // next read finds the end of the stream.
    if (count > 0) return true;
    if (count == 0) return false;
    if (errno != EINTR) return false;
  }
}

void closeDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 makes a repeated close harmless; the destructor closes pipes that a test may have
  // closed already.
  fd = -1;
}

}  // namespace

const char* quillmereExecutable() { return QM_QUILLMERE_EXECUTABLE; }

bool waitForFolder(const std::filesystem::path& folder, const std::function<bool()>& done,
                   double timeoutSeconds) {
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (events < 0) return done();
  ::inotify_add_watch(events, folder.c_str(),
                      IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
  const auto deadline = deadlineAfter(timeoutSeconds);
  // The watch is already in place, so a change landing between this check and the poll is queued
  // and wakes it.
  bool held = done();
  while (!held && waitFor(events, POLLIN, deadline)) {
    char buffer[4096];
    // Which entries changed does not matter, but the queue must be emptied or the next poll would
    // return at once. The descriptor is non-blocking, so the loop ends when nothing is left.
    while (::read(events, buffer, sizeof buffer) > 0) {
    }
    held = done();
  }
  ::close(events);
  return held || done();
}

HostProcess::HostProcess(const std::string& origin) {
  // Writing to a host that has ended fails instead of ending the test.
  installProcessDefaults();
  int in[2];
  int out[2];
  // Close-on-exec keeps in[1] out of the host. With its own copy of that write end, the host would
  // never see its input end after closeInput.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe2 failed");
  }
  detail::SpawnSetup setup;
  setup.standardInput = in[0];
  setup.standardOutput = out[1];
  try {
    pid_ = detail::spawnProcess({quillmereExecutable(), origin}, setup);
  } catch (...) {
    // The destructor does not run when a constructor throws, so all four ends are closed here.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    throw;
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  // A pidfd turns readable when the process ends, which lets exitStatus wait with a deadline. If
  // the call fails, the value is -1 and exitStatus goes straight to reaping.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

HostProcess::~HostProcess() {
  closeInput();
  closeOutput();
  // A stored status means the pid was already reaped and may belong to another process by now, so
  // it must not be killed.
  if (!status_) status_ = detail::killAndReap(pid_);
  closeDescriptor(pidfd_);
}

bool HostProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may accept only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HostProcess::sendFrame(std::string_view body) {
  // The body "{}" goes out as six bytes: a four-byte length of 2, then the two characters. The
  // length field limits a body to less than 4 GiB.
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame.append(body);
  return write(frame);
}

void HostProcess::closeInput() { closeDescriptor(input_); }
void HostProcess::closeOutput() { closeDescriptor(output_); }

bool HostProcess::readExactly(char* data, std::size_t count, double timeoutSeconds) {
  // One deadline covers the whole count, so a host that trickles bytes cannot extend it. A count
  // of 0 succeeds without polling, which is how an empty body is read.
  const auto deadline = deadlineAfter(timeoutSeconds);
  std::size_t done = 0;
  while (done < count) {
    if (!waitFor(output_, POLLIN, deadline)) return false;
    ssize_t n = ::read(output_, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> HostProcess::readFrame(double timeoutSeconds) {
  std::uint32_t length = 0;
  if (!readExactly(reinterpret_cast<char*>(&length), sizeof length, timeoutSeconds)) {
    return std::nullopt;
  }
  std::string body(length, '\0');
  // The body gets a fresh timeout, so a frame can take up to twice timeoutSeconds.
  if (!readExactly(body.data(), body.size(), timeoutSeconds)) return std::nullopt;
  return body;
}

std::optional<Json> HostProcess::readMessage(double timeoutSeconds) {
  auto frame = readFrame(timeoutSeconds);
  if (!frame) return std::nullopt;
  return parseJsonValue(*frame);
}

std::optional<Json> HostProcess::readReply(std::int64_t id, double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  // The deadline is checked only between messages, and each readMessage starts with the full
  // timeout again.
  while (SteadyClock::now() < deadline) {
    auto message = readMessage(timeoutSeconds);
    if (!message) return std::nullopt;
    // Messages that do not match are dropped, so waiting for reply 2 first loses a reply 1 that
    // arrives before it.
    if (jsonInteger(*message, "requestID") == id) return message;
  }
  return std::nullopt;
}

std::optional<Json> HostProcess::readSnapshot(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (SteadyClock::now() < deadline) {
    auto message = readMessage(timeoutSeconds);
    if (!message) return std::nullopt;
    if (message->contains("snapshot")) return message;
  }
  return std::nullopt;
}

std::optional<std::string> HostProcess::readToEnd(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // On a timeout the bytes gathered so far are discarded with the absent result.
    if (!waitFor(output_, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<int> HostProcess::exitStatus(double timeoutSeconds) {
  if (!status_) {
    if (pidfd_ >= 0 && !waitFor(pidfd_, POLLIN, deadlineAfter(timeoutSeconds))) {
      // The stored status makes later calls answer at once instead of waiting again.
      status_ = detail::killAndReap(pid_);
      return std::nullopt;
    }
    status_ = detail::reap(pid_);
  }
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

}  // namespace qm::test
