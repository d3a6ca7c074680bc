// The native-messaging host at rest and when the policy changes: one poll of an unchanged policy
// file, the message built for a changed one, the CPU the running host uses while nothing changes,
// and how long a change of the policy file takes to reach the browser's end of the pipe.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files.h"
#include "platform/scheduler.h"
#include "web/chrome_host_fixtures.h"
#include "web/chrome_native_host.h"
#include "web/host_process.h"

namespace {

using namespace qm;
using namespace qm::web_fixtures;
namespace fs = std::filesystem;

// A policy as a busy user's: 20 listed sessions and 30 blocked websites.
Json busyPolicy(Date now) {
  Json policy = policyObject(now);
  Json sessions = Json::array();
  for (int i = 0; i < 20; ++i) {
    Json session = policy["sessions"][0];
    session["id"] = "codex:" + std::to_string(i);
    session["title"] = "Refactor the parser of module " + std::to_string(i);
    session["project"] = "/home/me/code/project-" + std::to_string(i);
    sessions.push_back(session);
  }
  policy["sessions"] = sessions;
  for (int i = 0; i < 28; ++i) policy["websites"].push_back("site" + std::to_string(i) + ".com");
  return policy;
}

void BM_PollUnchangedPolicy(benchmark::State& state) {
  HostContainer container;
  writePolicy(container.path(), busyPolicy(SystemClock::shared().now()));
  int sent = 0;
  ChromePolicyForwarder forwarder(container.path(), SystemClock::shared(), [&](std::string_view) {
    ++sent;
    return true;
  });
  forwarder.poll();
  for (auto _ : state) forwarder.poll();
  if (sent != 1) state.SkipWithError("the unchanged policy was sent again");
  state.counters["file_bytes"] = static_cast<double>(forwarder.lastSentBytes()->size());
}
BENCHMARK(BM_PollUnchangedPolicy);

void BM_PolicyMessage(benchmark::State& state) {
  const Date now = SystemClock::shared().now();
  const std::string bytes = dumpJson(busyPolicy(now));
  for (auto _ : state) benchmark::DoNotOptimize(ChromeNativeHost::policyMessage(bytes, now));
}
BENCHMARK(BM_PolicyMessage);

// CPU time of every thread of `pid` so far, in seconds.
double cpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    auto stat = readFileCapped(task.path() / "schedstat", 256);
    if (stat) total += std::stod(*stat.contents) / 1e9;  // first field: ns on the CPU
  }
  return total;
}

// The running host with a current policy that stays the same; real time passes, and the CPU the
// host used meanwhile is reported per second.
void BM_HostAtRest(benchmark::State& state) {
  HostContainer container;
  const double restSeconds = 10;
  for (auto _ : state) {
    test::HostProcess host(kOrigin);
    host.readFrame();
    writePolicy(container.path(), busyPolicy(SystemClock::shared().now()));
    if (!host.readSnapshot()) state.SkipWithError("no policy message");
    const double before = cpuSeconds(host.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(restSeconds));
    const double used = cpuSeconds(host.pid()) - before;
    state.SetIterationTime(restSeconds);
    state.counters["cpu_ms_per_s"] = used * 1000 / restSeconds;
    host.closeInput();
    host.exitStatus();
  }
}
BENCHMARK(BM_HostAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The floor under the figure above: a thread that does nothing but wake up twice a second.
void BM_ThreadWakingTwiceASecond(benchmark::State& state) {
  const double restSeconds = 10;
  for (auto _ : state) {
    double used = 0;
    std::thread sleeper([&] {
      const auto cpu = [] {
        return std::stod(*readFileCapped("/proc/thread-self/schedstat", 256).contents) / 1e9;
      };
      const double before = cpu();
      for (int i = 0; i < restSeconds * 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      used = cpu() - before;
    });
    sleeper.join();
    state.SetIterationTime(restSeconds);
    state.counters["cpu_ms_per_s"] = used * 1000 / restSeconds;
  }
}
BENCHMARK(BM_ThreadWakingTwiceASecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// From writing a changed policy file to reading its message from the host's output; the file is
// written at no particular moment of the host's 0.5 s poll.
void BM_PolicyChangeReachesTheBrowser(benchmark::State& state) {
  HostContainer container;
  test::HostProcess host(kOrigin);
  host.readFrame();
  double longest = 0;
  int written = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    writePolicy(container.path(), busyPolicy(SystemClock::shared().now()));
    if (!host.readSnapshot()) state.SkipWithError("no policy message");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, seconds);
    state.SetIterationTime(seconds);
    // The next write comes at another moment of the poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(++written * 137 % 500));
  }
  state.counters["longest_ms"] = longest * 1000;
}
BENCHMARK(BM_PolicyChangeReachesTheBrowser)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
