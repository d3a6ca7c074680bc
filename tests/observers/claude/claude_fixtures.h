#pragma once
// Fixtures for the Claude observer tests: a process table whose processes the test declares, and
// writers for registry entries, transcripts and desktop records.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "platform/process_table.h"
#include "support/fake_process_table.h"

namespace qm::claude_test {

// The shared fake, declared the way the registry tests think of a process: by its start.
class FakeProcessTable final : public test::FakeProcessTable {
 public:
  // Start tick count that processes declared with `add` have, unless given.
  static constexpr std::uint64_t kStartTicks = 69401;

  void add(pid_t pid, std::uint64_t startSeconds, std::optional<std::string> terminal = {},
           std::uint64_t startTicks = kStartTicks) {
    test::FakeProcessTable::add(pid, std::nullopt, std::nullopt, std::move(terminal));
    process(pid).start = ProcessStartTime{startSeconds, 250000, startTicks};
  }
};

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// "EEE MMM d HH:mm:ss yyyy" of a time in UTC, the day space-padded like `ps -o lstart=`.
inline std::string processStartText(std::uint64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm civil{};
  gmtime_r(&time, &civil);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &civil);
  return text;
}

// One transcript line as Claude Code writes it.
inline Json transcriptLine(const std::string& type, const std::string& timestamp,
                           const std::string& session) {
  return Json{{"type", type},
              {"sessionId", session},
              {"cwd", "/home/ada/work/quill"},
              {"entrypoint", "cli"},
              {"timestamp", timestamp},
              {"isSidechain", false},
              {"message", {{"role", type}, {"content", "hello"}}}};
}

// Sets a file's modification time (seconds and nanoseconds since 1970).
inline void setModificationTime(const std::filesystem::path& path, std::int64_t seconds,
                                long nanoseconds = 0) {
  timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

}  // namespace qm::claude_test
