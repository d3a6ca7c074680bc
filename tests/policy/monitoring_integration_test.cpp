// The model with the real session monitor on the observation thread, over a temporary home: an
// agent session on this machine turns into the policy file the browser extensions read.

#include "monitor/monitor_fixtures.h"
#include "platform/qt_scheduler.h"
#include "platform/worker_thread.h"
#include "policy/app_model_fixture.h"
#include "policy/system_session_monitor.h"
#include "support/child_process.h"
#include "support/gui/gui_application.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "web/browsing_policy_file.h"
#include "web/exchange_file.h"

namespace qm::app_model_test {
namespace {

const std::string kSession = "6f1c3a52-7d2e-4b8a-9c41-0b2d5e8f7a13";

class MonitoringIntegrationTest : public PolicyModelTest {
 protected:
  void SetUp() override { test::guiApplication(); }

  // The reason of the policy file as written now; empty without a readable file.
  std::string publishedReason() {
    auto policy = readExchangeFile(container / kBrowsingPolicyFileName);
    if (!policy || !policy->is_object() || !policy->contains("reason")) return {};
    const Json& reason = (*policy)["reason"];
    return reason.is_string() ? reason.get<std::string>() : std::string();
  }

  // Steps the model's own tasks while the real threads deliver, until the policy file gives
  // `reason`.
  bool publishes(const std::string& reason) {
    return test::runEventLoopUntil([&] {
      scheduler.runPending();
      return publishedReason() == reason;
    });
  }

  test::TemporaryDirectory home;
  test::ScopedEnvironment homeVariable{"HOME", home.path().string()};
  test::ScopedEnvironment claudeConfig{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::ScopedEnvironment codexHome{"CODEX_HOME", std::nullopt};
};

TEST_F(MonitoringIntegrationTest, AClaudeSessionOnThisMachineDecidesThePolicyFile) {
  // A live process of the session: a child of this test.
  test::ChildProcess agent;
  const std::filesystem::path config = home / ".claude";
  monitor_test::writeRegistryEntry(config, agent.pid(),
                                   monitor_test::registryEntry(agent.pid(), kSession, "cli", "busy"));

  WorkerThread observation;
  QtScheduler mainThread;
  // The model and its monitor go before the observation thread ends, however the test ends.
  struct Release {
    std::unique_ptr<AppModel>& model;
    WorkerThread& thread;
    ~Release() {
      model.reset();
      thread.stop();
    }
  } release{model, observation};

  // The monitor stamps its observations with the real time, and only fresh ones decide.
  modelClock = &SystemClock::shared();
  auto& m = startReady();
  std::filesystem::path monitoredHome;
  services->monitorFactory = [&](const std::filesystem::path& folder,
                                 SessionMonitorService::Publish publish) {
    monitoredHome = folder;
    return std::make_unique<SystemSessionMonitor>(
        folder, std::move(publish),
        SessionMonitor::Services::system(observation.scheduler(), mainThread, defaults));
  };
  m.start();
  scheduler.runPending();  // the first heartbeat tick makes the monitor
  EXPECT_EQ(monitoredHome, home.path());

  ASSERT_TRUE(publishes("agentsWorking")) << publishedReason();
  const auto& claude = m.observations().at("Claude");
  ASSERT_EQ(claude.sessions.size(), 1u);
  EXPECT_EQ(claude.sessions.front().id, "claude:" + kSession);
  EXPECT_TRUE(m.observations().contains("Codex"));

  // The agent finishes its turn; a wake asks the monitor for a tick at once.
  monitor_test::writeRegistryEntry(config, agent.pid(),
                                   monitor_test::registryEntry(agent.pid(), kSession, "cli", "idle"));
  services->announceDidWake();
  ASSERT_TRUE(publishes("noAgentWorking")) << publishedReason();
  EXPECT_EQ(m.observations().at("Claude").sessions.front().status, SessionStatus::idle);
}

}  // namespace
}  // namespace qm::app_model_test
