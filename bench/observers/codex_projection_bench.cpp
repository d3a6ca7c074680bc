// Following a Codex thread live: applying the desktop app's small patches to long threads, and
// cutting the connection's byte stream into frames.

#include <benchmark/benchmark.h>

#include "observers/codex/codex_projection.h"
#include "observers/codex/frame_decoder.h"

namespace qm {
namespace {

// A thread whose latest turn holds `itemCount` items, each a message with one text part.
Json threadWithItems(std::int64_t itemCount) {
  Json items = Json::array();
  for (std::int64_t i = 0; i < itemCount; ++i) {
    items.push_back({{"id", "item-" + std::to_string(i)},
                     {"type", i % 2 == 0 ? "userMessage" : "agentMessage"},
                     {"status", "completed"},
                     {"content", Json::array({{{"type", "text"}, {"text", "Some message text " + std::to_string(i)}}})}});
  }
  return {{"id", "conversation"},
          {"threadRuntimeStatus", {{"type", "active"}, {"activeFlags", Json::array()}}},
          {"requests", Json::array()},
          {"turns", Json::array({{{"turnId", "turn-1"},
                                  {"status", "inProgress"},
                                  {"turnStartedAtMs", 1712345678901},
                                  {"items", std::move(items)}}})}};
}

// The streaming delta of the last message: its text replaced with a little more text.
Json textPatch(std::int64_t itemCount, std::int64_t step) {
  return Json::array({{{"op", "replace"},
                       {"path", {"turns", 0, "items", itemCount - 1, "content", 0, "text"}},
                       {"value", "Streaming text, token " + std::to_string(step)}}});
}

// One small patch on threads of 50 to 5,000 items: the cost must not follow the thread's size.
void BM_ApplySmallTextPatch(benchmark::State& state) {
  const std::int64_t itemCount = state.range(0);
  CodexProjection projection = CodexProjection::fromSnapshot(0, "client", threadWithItems(itemCount));
  std::vector<Json> patches;
  for (int i = 0; i < 64; ++i) patches.push_back(textPatch(itemCount, i));
  std::size_t next = 0;
  for (auto _ : state) {
    projection.apply(patches[next++ % patches.size()], projection.revision, projection.revision + 1,
                     "client");
  }
  benchmark::DoNotOptimize(projection.fields);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplySmallTextPatch)->RangeMultiplier(10)->Range(50, 5000)->Arg(50000);

// A thread of 5,000 items built from its snapshot, then 10,000 small text patches in a row.
void BM_TenThousandPatchesOnFiveThousandItems(benchmark::State& state) {
  constexpr std::int64_t itemCount = 5000;
  constexpr int patchCount = 10000;
  const Json snapshot = threadWithItems(itemCount);
  std::vector<Json> patches;
  for (int i = 0; i < patchCount; ++i) patches.push_back(textPatch(itemCount - (i % 7), i));
  for (auto _ : state) {
    state.PauseTiming();
    CodexProjection projection = CodexProjection::fromSnapshot(0, "client", snapshot);
    state.ResumeTiming();
    for (const Json& patch : patches) {
      projection.apply(patch, projection.revision, projection.revision + 1, "client");
    }
    benchmark::DoNotOptimize(projection.fields);
  }
  state.SetItemsProcessed(state.iterations() * patchCount);
}
BENCHMARK(BM_TenThousandPatchesOnFiveThousandItems)->Unit(benchmark::kMillisecond);

// Creating the projection from a snapshot of 5,000 items (the reduction of the whole thread).
void BM_SnapshotOfFiveThousandItems(benchmark::State& state) {
  const Json snapshot = threadWithItems(5000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CodexProjection::fromSnapshot(0, "client", snapshot));
  }
}
BENCHMARK(BM_SnapshotOfFiveThousandItems)->Unit(benchmark::kMillisecond);

// What the connection does per patch besides applying it: the status and the evidence, before
// and after. These read the latest turn, so they follow the number of items in it.
void BM_StatusAndEvidence(benchmark::State& state) {
  const CodexProjection projection =
      CodexProjection::fromSnapshot(0, "client", threadWithItems(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(CodexProjection::status(projection.fields));
    benchmark::DoNotOptimize(projection.notificationEvidence());
  }
}
BENCHMARK(BM_StatusAndEvidence)->RangeMultiplier(10)->Range(50, 5000);

std::string framed(const std::string& payload) {
  std::string bytes(4, '\0');
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return bytes + payload;
}

// 64 MiB of patch messages of about 300 bytes, delivered in reads of 1 MiB.
void BM_DecodeSmallFrames(benchmark::State& state) {
  constexpr std::size_t total = 64u << 20;
  std::string stream;
  stream.reserve(total + 1024);
  for (std::int64_t i = 0; stream.size() < total; ++i) {
    Json message = {{"type", "broadcast"},
                    {"method", "thread-stream-state-changed"},
                    {"version", 13},
                    {"sourceClientId", "client"},
                    {"params", {{"hostId", "local"},
                                {"conversationId", "0198c0de-0000-7000-8000-000000000001"},
                                {"change", {{"type", "patches"}, {"baseRevision", i}, {"revision", i + 1},
                                            {"patches", textPatch(5000, i)}}}}}};
    stream += framed(message.dump());
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    FrameDecoder decoder;
    for (std::size_t at = 0; at < stream.size(); at += 1u << 20) {
      frames += decoder.append(std::string_view(stream).substr(at, 1u << 20)).size();
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeSmallFrames)->Unit(benchmark::kMillisecond);

// One frame of 64 MiB (a snapshot of a huge thread), delivered in reads of 1 MiB.
void BM_DecodeOneLargeFrame(benchmark::State& state) {
  const std::string head = R"({"turns":[{"items":[)";
  const std::string tail = "]}]}";
  std::string payload = head;
  for (std::int64_t i = 0;; ++i) {
    std::string item = Json{{"id", "item-" + std::to_string(i)},
                            {"type", "agentMessage"},
                            {"content", Json::array({{{"type", "text"}, {"text", std::string(200, 'x')}}})}}
                           .dump();
    if (payload.size() + item.size() + 1 + tail.size() > FrameDecoder::maximumFrameLength) break;
    if (i > 0) payload += ',';
    payload += item;
  }
  payload += tail;
  const std::string stream = framed(payload);
  for (auto _ : state) {
    FrameDecoder decoder;
    std::size_t frames = 0;
    for (std::size_t at = 0; at < stream.size(); at += 1u << 20) {
      frames += decoder.append(std::string_view(stream).substr(at, 1u << 20)).size();
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frameMiB"] = static_cast<double>(payload.size()) / (1 << 20);
}
BENCHMARK(BM_DecodeOneLargeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm
