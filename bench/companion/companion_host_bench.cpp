// What the companion host costs on its regular paths: the model's pass every 3 s with nothing
// changed (a 300-session overview compared, the same reason), a changed decision sealed for four
// linked devices, and one device fetching the whole sealed overview page by page.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "companion/companion_host.h"
#include "companion/companion_overview_payload.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_secret_store.h"

namespace {

using namespace qm;
using test::FakePeripheralManager;

// Drives a real CompanionHost through fake Bluetooth managers, a fake secret store and a manual
// scheduler, so no radio or timer wait enters the times. Bench pairs the devices in the stored
// registry, powers the host on and has each device say hello. The benchmarks then call the host's
// update methods directly, or act as a device that writes sealed requests and reads the answers.
// The fakes record what passes through them, so the loops that cause traffic empty those records
// with the clock paused.
constexpr int kSessions = 300;
constexpr int kDevices = 4;

// The number fills the first eight hex digits, so 200 gives an ID starting "000000C8". Devices use
// 0 to 3, their centrals 100 to 103 and the session 200, which keeps the IDs apart. The buffer
// holds 36 characters and the terminator.
Uuid numbered(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-4A59-4687-9564-738291A0B1C2", n);
  return Uuid::parse(text).value();
}

// Every third session is marked working, which is 100 of the 300. The argument sets just the
// totals, so callers pass 100 to make them agree with the list, leaving 200 idle.
CompanionOverview overview(std::int64_t working) {
  CompanionOverview result;
  for (int i = 0; i < kSessions; ++i) {
    result.sessions.push_back(
        {CompanionOverview::hashedIdentifier("codex:session-" + std::to_string(i)),
         "Session " + std::to_string(i) + ": make the build pass on every platform", "Codex",
         i % 3 == 0 ? SessionGroup::working : SessionGroup::inactive,
         i % 3 == 0 ? CompanionOverview::Status::working : CompanionOverview::Status::idle,
         Date::fromSecondsSinceReferenceDate(800000000 + i)});
  }
  for (int i = 0; i < 4; ++i) {
    CompanionOverview::Usage usage;
    usage.id = CompanionOverview::hashedIdentifier("Codexaccount-" + std::to_string(i));
    usage.provider = "Codex";
    usage.account = "account-" + std::to_string(i);
    usage.windows = {{"300", 300, 40, Date::fromSecondsSinceReferenceDate(800003600)},
                     {"10080", 10080, 12.5, Date::fromSecondsSinceReferenceDate(800500000)}};
    usage.sampledAt = Date::fromSecondsSinceReferenceDate(800000000);
    result.limits.push_back(usage);
  }
  result.working = working;
  result.idle = kSessions - working;
  return result;
}

// A powered host with `kDevices` paired devices, each linked over its own central.
class Bench {
 public:
  Bench() {
    CompanionHost::Registry registry;
    for (int i = 0; i < kDevices; ++i) {
      registry.pairs[numbered(i)] = {numbered(i), "Device", key(i), std::nullopt};
    }
    // The registry and the default are stored before the host is built, so it finds the four
    // devices already paired and needs no pairing exchange.
    secrets.put(CompanionProtocol::keychainQuery("host"), dumpJson(registry.toJson()));
    defaults.set("companion.automatic", true);
    host = std::make_unique<CompanionHost>(defaults, true, scheduler.clock(), scheduler, secrets,
                                           managers.factory(), [] { return std::nullopt; });
    // These reports come after the host's construction, since it gets its manager through the
    // factory, and before the hellos, which need a running service.
    managers.manager()->reportState(PeripheralManagerState::poweredOn);
    managers.manager()->reportServiceAdded();
    for (int i = 0; i < kDevices; ++i) {
      CompanionProtocol::Message hello;
      hello.kind = CompanionProtocol::Kind::hello;
      hello.device = numbered(i);
      hello.session = session;
      write(i, hello);
    }
  }

  // The same function fills the registry and seals the messages, so both sides hold equal keys: 32
  // times "a" for device 0, "d" for device 3.
  static std::string key(int device) { return std::string(32, static_cast<char>('a' + device)); }

  // The device's message, written over its central in chunks.
  void write(int device, const CompanionProtocol::Message& message) {
    // A 400-byte packet goes out as 180, 180 and 40 bytes, each behind one flag byte: first, none,
    // last. A packet of up to 180 bytes carries both flags in its single chunk.
    const std::string packet = CompanionProtocol::seal(message, key(device)).value();
    for (std::size_t offset = 0; offset < packet.size(); offset += 180) {
      const std::size_t size = std::min<std::size_t>(180, packet.size() - offset);
      std::uint8_t flags = 0;
      if (offset == 0) flags |= CompanionHost::kFirstChunk;
      if (offset + size == packet.size()) flags |= CompanionHost::kLastChunk;
      managers.manager()->deliverWrites(
          {{nextRequest++, numbered(100 + device), CompanionProtocol::inboundCharacteristicUUID(),
            0, std::string(1, static_cast<char>(flags)) + packet.substr(offset, size)}});
    }
  }

  // One read of `characteristic` by the device's central, from offset 0.
  const std::string& read(int device, const Uuid& characteristic) {
    managers.manager()->deliverRead({nextRequest++, numbered(100 + device), characteristic, 0});
    // The host has to answer within deliverRead, as the newest response is taken at once. The
    // reference points into the fake's record, so use it before the next read or forget().
    return managers.manager()->readResponses.back().value;
  }

  // Drops what the fake recorded, so that long runs do not grow it.
  void forget() {
    managers.manager()->notifications.clear();
    managers.manager()->readResponses.clear();
    managers.manager()->writeResponses.clear();
  }

  InMemoryUserDefaults defaults;
  ManualScheduler scheduler;
  test::FakeSecretStore secrets;
  test::FakePeripheralManagers managers;
  // Declared after the stores, scheduler and fakes it is given, so it is destroyed before them.
  std::unique_ptr<CompanionHost> host;
  const Uuid session = numbered(200);
  PeripheralRequestID nextRequest = 1;
};

void BM_UnchangedPolicyPass(benchmark::State& state) {
  Bench bench;
  const CompanionOverview current = overview(100);
  bench.host->updateOverview(current);
  bench.host->updatePolicy(CompanionBlockingReason::needsInput);
  // Setup may have sent notifications; clearing them makes the check after the loop speak for the
  // repeated passes alone.
  bench.forget();
  for (auto _ : state) {
    bench.host->updateOverview(current);
    bench.host->updatePolicy(CompanionBlockingReason::needsInput);
  }
  if (!bench.managers.manager()->notifications.empty()) state.SkipWithError("something was sent");
}
BENCHMARK(BM_UnchangedPolicyPass)->Unit(benchmark::kMicrosecond);

void BM_ChangedDecisionToFourDevices(benchmark::State& state) {
  Bench bench;
  bool block = false;
  for (auto _ : state) {
    // Flipping the decision makes each update differ from the one before; a repeated value would
    // measure the unchanged path instead.
    block = !block;
    bench.host->updatePolicy(block ? std::optional(CompanionBlockingReason::noAgentWorking)
                                   : std::nullopt);
    state.PauseTiming();
    bench.forget();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChangedDecisionToFourDevices)->Unit(benchmark::kMicrosecond);

void BM_WholeOverviewFetch(benchmark::State& state) {
  Bench bench;
  bench.host->updateOverview(overview(100));
  // A changed decision tells the device the overview's revision.
  bench.host->updatePolicy(CompanionBlockingReason::needsInput);
  std::optional<CompanionProtocol::Message> policy =
      CompanionProtocol::decode(bench.read(0, CompanionProtocol::outboundCharacteristicUUID()));
  if (!policy || !policy->overviewRevision) {
    state.SkipWithError("no revision");
    return;
  }
  CompanionProtocol::Message fetch;
  fetch.kind = CompanionProtocol::Kind::overview;
  fetch.device = numbered(0);
  fetch.session = bench.session;
  fetch.overviewRevision = policy->overviewRevision;
  std::int64_t pages = 0;
  for (auto _ : state) {
    // One request ID covers all pages of a fetch, and a new one marks the next fetch.
    fetch.overviewRequestID = Uuid::random();
    // The real length is known after the first page, so 1 merely lets the loop start.
    std::int64_t total = 1;
    for (std::int64_t offset = 0; offset < total; offset += 448) {
      fetch.overviewOffset = offset;
      bench.write(0, fetch);
      const std::string& page = bench.read(0, CompanionProtocol::overviewCharacteristicUUID());
      // The length field ends at byte 24, so a shorter answer cannot be read below.
      if (page.size() < 24) {
        state.SkipWithError("no page");
        return;
      }
      // Bytes 20 to 23 hold the total length, high byte first. 00 00 03 E8 gives 1000, so offsets
      // 0, 448 and 896 are fetched, three pages. Without the reset the old total would be shifted
      // in, and without the unsigned cast E8 could turn negative.
      total = 0;
      for (int i = 20; i < 24; ++i) total = total << 8 | static_cast<unsigned char>(page[i]);
      ++pages;
    }
    state.PauseTiming();
    bench.forget();
    state.ResumeTiming();
  }
  // kAvgIterations divides the sum by the iterations, so the counter shows pages per fetch.
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages),
                                               benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeOverviewFetch)->Unit(benchmark::kMillisecond);

}  // namespace
