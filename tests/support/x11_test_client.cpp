/*
 * Spawns the client with its standard output on a pipe and turns what arrives there into whole
 * lines. The constructor blocks in poll until enough window lines have come; after that nothing
 * waits, and each call to lines() or count() first drains the pipe into the same growing history.
 */
#include "support/x11_test_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "support/child_process.h"

namespace qm::test {

namespace {

// Bounds a client that never comes up; not a timing assertion.
constexpr int kStartTimeoutMilliseconds = 30'000;

}  // namespace

X11TestClient::X11TestClient(const std::filesystem::path& program, const std::string& instance,
                             const std::string& className,
                             const std::vector<std::string>& geometries) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::vector<std::string> argv{program.string(), instance, className};
  argv.insert(argv.end(), geometries.begin(), geometries.end());
  detail::SpawnSetup setup;
  setup.standardOutput = report[1];
  try {
    pid_ = detail::spawnProcess(argv, setup);
  } catch (...) {
    ::close(report[0]);
    ::close(report[1]);
    throw;
  }
  ::close(report[1]);
  // The parent's write end is closed by now, so the client's exit shows as a hangup instead of a
  // silent wait.
  output_ = report[0];
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);

  // The client names its windows once all of them are mapped.
  while (windows_.size() < geometries.size()) {
    pollfd wait{output_, POLLIN, 0};
    if (::poll(&wait, 1, kStartTimeoutMilliseconds) <= 0 || (wait.revents & POLLIN) == 0) {
      // A throwing constructor runs no destructor, so the child and the pipe are released here.
      const int status = detail::killAndReap(pid_);
      ::close(output_);
      throw std::runtime_error("the X11 test client did not map its windows (" +
                               std::to_string(windows_.size()) + " of " +
                               std::to_string(geometries.size()) + ", wait status " +
                               std::to_string(status) + ")");
    }
    // lines() returns the whole history, so the list is rebuilt each round; appending would count
    // earlier windows twice.
    windows_.clear();
    for (const auto& line : lines()) {
      unsigned index = 0, window = 0;
      if (std::sscanf(line.c_str(), "window %u %u", &index, &window) == 2) {
        windows_.push_back(window);
      }
    }
  }
}

X11TestClient::~X11TestClient() {
  detail::killAndReap(pid_);
  ::close(output_);
}

const std::vector<std::string>& X11TestClient::lines() {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file; a negative result here usually means the nonblocking pipe is empty for
    // now.
    if (n <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  // An unfinished line stays in pending_ for the next call: "a\nb" yields "a" and keeps "b".
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return lines_;
}

int X11TestClient::count(const std::string& prefix) {
  int found = 0;
  for (const auto& line : lines()) {
    if (line.starts_with(prefix)) ++found;
  }
  return found;
}

}  // namespace qm::test
