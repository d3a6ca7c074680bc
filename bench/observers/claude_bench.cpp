// What one pass of the Claude readers costs: the live-session registry (read every 3 s) with 200
// entries, and the saved-session catalog with 2,000 transcripts, both cold (every file parsed) and
// warm (nothing changed, so only listings and cache look-ups).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "base/uuid.h"
#include "observers/claude/claude_observer.h"
#include "observers/claude/claude_session_catalog.h"
#include "observers/claude/claude_fixtures.h"
#include "platform/process_table.h"
#include "support/self_process_table.h"

namespace {

namespace fs = std::filesystem;

using SelfProcessTable = qm::test::SelfProcessTable;

// Times two readers over directory trees of generated JSON, each in a first-pass and a repeat-pass
// variant. A tree is built the first time its fixture function is called, before the timed loop,
// and stays in place for later benchmarks until its static Scratch is destroyed at normal program
// exit. The first-pass variants construct the reader inside the loop so it remembers nothing; the
// repeat variants keep one reader and run it once untimed. Each iteration checks the session
// count, so a pass that drops entries is reported as an error instead of a fast time.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "claude-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in this buffer, so the path is taken from it only after
    // the call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing a
    // filesystem_error out of the destructor.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the contents have been handed
  // to the system before a reader opens the file.
  std::ofstream(path, std::ios::binary) << contents;
}

const fs::path& registryFixture() {
  static Scratch scratch;
  // The initializer of a static local runs once, so repeated calls, including reruns of a
  // benchmark function, reuse the same files.
  static const bool made = [] {
    // The pids below are invented, so every entry carries the start time of the benchmark process
    // itself.
    auto started = qm::ProcessTable::system().startTime(::getpid());
    for (int i = 0; i < 200; ++i) {
      pid_t pid = 100000 + i;
      qm::Json entry{{"pid", pid},
                     {"sessionId", qm::Uuid::random().lowerText()},
                     {"procStart", qm::claude_test::processStartText(started ? started->seconds : 0)},
                     {"kind", "interactive"},
                     {"status", i % 3 == 0 ? "waiting" : "busy"},
                     {"waitingFor", "permission prompt"},
                     {"cwd", "/home/ada/work/project-" + std::to_string(i)},
                     {"entrypoint", "cli"},
                     {"name", "Session " + std::to_string(i)},
                     {"lastActivityAt", 1741079900000.0 + i},
                     {"statusUpdatedAt", 1741079800000.0 + i}};
      write(scratch.path() / "sessions" / (std::to_string(pid) + ".json"), entry.dump());
    }
    return true;
  }();
  (void)made;
  return scratch.path();
}

// One JSONL record. contentBytes sizes the message text alone, so the line is longer by its other
// fields and the newline.
std::string transcriptLine(const std::string& session, const std::string& type, int index,
                           std::size_t contentBytes) {
  // The minute runs from 10 to 59, so it has two digits without padding; index 50 wraps to 10
  // again, and timestamps repeat in long transcripts.
  qm::Json line{{"type", type},
                {"sessionId", session},
                {"cwd", "/home/ada/work/quill"},
                {"entrypoint", "cli"},
                {"timestamp", "2025-03-04T09:" + std::to_string(10 + index % 50) + ":07.123Z"},
                {"isSidechain", false},
                {"message", {{"role", type}, {"content", std::string(contentBytes, 'w')}}}};
  return line.dump() + "\n";
}

// 2,000 transcripts in 40 projects: 1,900 of about 8 KiB and 100 of about 600 KiB, each read
// only at its two ends.
const fs::path& catalogFixture() {
  static Scratch scratch;
  static const bool made = [] {
    for (int i = 0; i < 2000; ++i) {
      std::string session = qm::Uuid::random().lowerText();
      bool large = i % 20 == 0;
      std::string text;
      std::size_t target = large ? 600 * 1024 : 8 * 1024;
      // Whole lines are added until the target is reached, so a file can exceed it by less than
      // one line.
      for (int n = 0; text.size() < target; ++n) {
        text += transcriptLine(session, n % 2 == 0 ? "user" : "assistant", n, large ? 3000 : 700);
      }
      // Each project gets 50 files. Large ones have i divisible by 20, so i % 40 is 0 or 20 and
      // those two projects hold all 100 of them, 50 each.
      write(scratch.path() / ".claude" / "projects" / ("-home-ada-work-" + std::to_string(i % 40)) /
                (session + ".jsonl"),
            text);
    }
    return true;
  }();
  (void)made;
  return scratch.path();
}

// A first pass: every entry is read, parsed and verified.
void BM_ClaudeRegistryPass200(benchmark::State& state) {
  const fs::path& config = registryFixture();
  SelfProcessTable processes;
  // A fixed moment, 100 s after the entries' lastActivityAt base when that is read as
  // milliseconds.
  const qm::Date now = qm::Date::fromSecondsSince1970(1741080000);
  for (auto _ : state) {
    qm::ClaudeObserver observer(config, config, processes);
    auto observation = observer.observe(now);
    if (observation.sessions.size() != 200) state.SkipWithError("registry entries not verified");
    benchmark::DoNotOptimize(observation);
  }
}
BENCHMARK(BM_ClaudeRegistryPass200)->Unit(benchmark::kMillisecond);

// The pass of every tick: nothing changed, so each entry costs its file's and its process's
// facts and a copy of the session remembered.
void BM_ClaudeRegistryPass200Unchanged(benchmark::State& state) {
  const fs::path& config = registryFixture();
  SelfProcessTable processes;
  qm::ClaudeObserver observer(config, config, processes);
  // Later than the entries were written, so that they count as settled.
  const qm::Date now = qm::Date::fromSecondsSince1970(static_cast<double>(std::time(nullptr)) + 60);
  // Untimed pass that fills the observer's memory; without it the first iteration would include
  // the parsing.
  observer.observe(now);
  for (auto _ : state) {
    auto observation = observer.observe(now);
    if (observation.sessions.size() != 200) state.SkipWithError("registry entries not verified");
    benchmark::DoNotOptimize(observation);
  }
}
BENCHMARK(BM_ClaudeRegistryPass200Unchanged)->Unit(benchmark::kMicrosecond);

void BM_ClaudeCatalogColdPass2000(benchmark::State& state) {
  const fs::path& home = catalogFixture();
  for (auto _ : state) {
    // Cold means an empty catalog only: the operating system may still hold the files in its page
    // cache.
    qm::ClaudeSessionCatalog catalog;
    auto sessions = catalog.refresh(home, {home / ".claude"});
    if (sessions.size() != 2000) state.SkipWithError("transcripts not read");
    benchmark::DoNotOptimize(sessions);
  }
}
BENCHMARK(BM_ClaudeCatalogColdPass2000)->Unit(benchmark::kMillisecond);

void BM_ClaudeCatalogWarmPass2000(benchmark::State& state) {
  const fs::path& home = catalogFixture();
  qm::ClaudeSessionCatalog catalog;
  // Fills the catalog before timing starts; the loop must reuse this same object to measure
  // look-ups.
  catalog.refresh(home, {home / ".claude"});
  for (auto _ : state) {
    auto sessions = catalog.refresh(home, {home / ".claude"});
    if (sessions.size() != 2000) state.SkipWithError("transcripts not read");
    benchmark::DoNotOptimize(sessions);
  }
}
BENCHMARK(BM_ClaudeCatalogWarmPass2000)->Unit(benchmark::kMillisecond);

}  // namespace
