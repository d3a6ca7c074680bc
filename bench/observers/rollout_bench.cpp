// The rollout tail decoder on large rollout files. The rollout observer decodes every changed file
// on each 3 s tick, so the cost must be bounded by the tail windows, not by the file's size.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/json.h"
#include "observers/codex/codex_rollout_observer.h"

namespace {

using qm::CodexRolloutObserver;
using qm::Json;

std::string record(const std::string& type, Json payload) {
  return qm::dumpJson(Json{{"timestamp", "2025-05-07T17:24:21.123Z"},
                           {"type", type},
                           {"payload", std::move(payload)}}) +
         "\n";
}

// One tool round of an agent turn, about 12 KiB: reasoning, a message, a shell call and its
// output, the mix a long Codex session is made of.
std::string toolRound(int index) {
  const std::string call = "call_" + std::to_string(index);
  std::string out;
  out += record("response_item", {{"type", "reasoning"},
                                  {"summary", Json::array()},
                                  {"encrypted_content", std::string(6000, 'r')}});
  out += record(
      "response_item",
      {{"type", "message"},
       {"role", "assistant"},
       {"content", Json::array({{{"type", "output_text"}, {"text", std::string(1200, 'm')}}})}});
  out += record("response_item", {{"type", "function_call"},
                                  {"name", "shell"},
                                  {"arguments", "{\"command\":[\"rg\",\"-n\",\"TODO\"]}"},
                                  {"call_id", call}});
  out += record(
      "response_item",
      {{"type", "function_call_output"}, {"call_id", call}, {"output", std::string(4000, 'o')}});
  out += record("event_msg", {{"type", "token_count"}, {"info", {{"total", index}}}});
  return out;
}

std::string started(const std::string& turn) {
  return record("event_msg", {{"type", "task_started"}, {"turn_id", turn}});
}
std::string complete(const std::string& turn) {
  return record("event_msg",
                {{"type", "task_complete"}, {"turn_id", turn}, {"last_agent_message", "Done."}});
}

// Finished turns until the file holds about `totalBytes`, the last of which started
// `lastTurnBytes` before the end of the file.
std::string rolloutFile(std::size_t totalBytes, std::size_t lastTurnBytes) {
  std::string body;
  int round = 0;
  int turn = 0;
  while (body.size() + lastTurnBytes < totalBytes) {
    const std::string id = "turn-" + std::to_string(turn++);
    body += started(id);
    for (int i = 0; i < 20; ++i) body += toolRound(round++);
    body += complete(id);
  }
  const std::string id = "turn-" + std::to_string(turn);
  body += started(id);
  const std::size_t start = body.size();
  while (body.size() - start < lastTurnBytes) body += toolRound(round++);
  body += complete(id);
  return body;
}

class Fixtures {
 public:
  ~Fixtures() {
    if (!directory_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }

  // Path, device and inode of a generated file, made once per shape.
  struct File {
    std::string path;
    std::uint64_t device;
    std::uint64_t inode;
  };

  const File& file(std::size_t totalMiB, std::size_t lastTurnKiB) {
    const auto key = std::make_pair(totalMiB, lastTurnKiB);
    if (auto found = files_.find(key); found != files_.end()) return found->second;
    if (directory_.empty()) {
      std::string pattern = "/tmp/quillmere-bench-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
      directory_ = pattern;
    }
    const auto path = directory_ / ("rollout-" + std::to_string(totalMiB) + "-" +
                                    std::to_string(lastTurnKiB) + ".jsonl");
    std::ofstream(path, std::ios::binary) << rolloutFile(totalMiB << 20, lastTurnKiB << 10);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat");
    return files_.emplace(key, File{path.string(), status.st_dev, status.st_ino}).first->second;
  }

 private:
  std::filesystem::path directory_;
  std::map<std::pair<std::size_t, std::size_t>, File> files_;
};

Fixtures& fixtures() {
  static Fixtures instance;
  return instance;
}

// Arguments: file size in MiB, distance of the latest turn's start from the end in KiB.
void BM_ReadSnapshot(benchmark::State& state) {
  const auto& file = fixtures().file(static_cast<std::size_t>(state.range(0)),
                                     static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto snapshot = CodexRolloutObserver::readSnapshot(file.path, file.device, file.inode);
    if (!snapshot || snapshot->status != qm::SessionStatus::idle) {
      state.SkipWithError("unexpected snapshot");
      break;
    }
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetLabel(state.range(1) < 512 ? "settled in 512 KiB" : "needs 8 MiB");
}
BENCHMARK(BM_ReadSnapshot)
    ->Args({50, 300})
    ->Args({5, 300})
    ->Args({50, 4096})
    ->Args({5, 4096})
    ->Unit(benchmark::kMicrosecond);

// The worst case: the latest turn began before both windows, so 512 KiB and then 8 MiB are
// scanned whole.
void BM_ReadSnapshotTurnStartedBeforeBothWindows(benchmark::State& state) {
  const auto& file = fixtures().file(50, 50 << 10);  // one turn over the whole file
  for (auto _ : state) {
    auto snapshot = CodexRolloutObserver::readSnapshot(file.path, file.device, file.inode);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ReadSnapshotTurnStartedBeforeBothWindows)->Unit(benchmark::kMicrosecond);

// Decoding alone, on a 512 KiB window in memory.
void BM_SnapshotOfWindow(benchmark::State& state) {
  const std::string window = [] {
    std::string text = rolloutFile(4 << 20, 300 << 10);
    return text.substr(text.size() - (512 << 10));
  }();
  for (auto _ : state) {
    auto snapshot = CodexRolloutObserver::snapshot(window, true);
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(window.size()));
}
BENCHMARK(BM_SnapshotOfWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
