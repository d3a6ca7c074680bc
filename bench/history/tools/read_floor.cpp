// history_read_floor <claude root> [threads] [chunk KiB]: reads every transcript the history
// reader would read, whole and without looking at the bytes, on one thread per core (or the
// number given), largest file first, and prints the wall time and bytes. Run on files dropped
// from the page cache, it measures what the disk allows: the floor a cold history load is held
// against.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/date.h"
#include "history/response_history.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <claude root> [threads] [chunk KiB]\n", argv[0]);
    return 2;
  }
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t chunk = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024) << 10;
  if (chunk == 0) {
    std::fprintf(stderr, "chunk size must be positive\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> skipped = {"subagents", "tool-results"};
  const auto files = qm::ResponseHistory::transcriptFiles(
      std::filesystem::path(argv[1]) / "projects", qm::Date::distantPast(), skipped);
  if (!files) {
    std::fprintf(stderr, "%s: no transcripts folder\n", argv[1]);
    return 1;
  }
  struct Entry {
    const std::filesystem::path* path;
    off_t size;
  };
  std::vector<Entry> order;
  for (const auto& file : *files) {
    struct stat info {};
    order.push_back({&file, ::lstat(file.c_str(), &info) == 0 ? info.st_size : 0});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry& a, const Entry& b) { return a.size > b.size; });

  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long long> bytes{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    const auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
    unsigned long long read = 0;
    for (std::size_t n; (n = next.fetch_add(1)) < order.size();) {
      const int fd = ::open(order[n].path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        failed = true;
        continue;
      }
      for (ssize_t got; (got = ::read(fd, buffer.get(), chunk)) != 0;) {
        if (got < 0) {
          if (errno == EINTR) continue;
          failed = true;
          break;
        }
        read += static_cast<unsigned long long>(got);
      }
      ::close(fd);
    }
    bytes += read;
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds %.4f files %zu bytes %llu\n", seconds, order.size(), bytes.load());
  return failed ? 1 : 0;
}
