// What one layout pass of the app blocker costs on a real X11 desktop: a private Xvfb managed by
// Openbox with 60 windows, 10 of them of a blocked application, each covered by its shield. The
// steady pass reads the window list, finds every shield in place and touches nothing; the
// counters give the X round trips per pass.

#include <QEventLoop>
#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "appblock/app_blocking_controller.h"
#include "appblock/shield_panel_window.h"
#include "platform/desktop_running_applications.h"
#include "platform/manual_scheduler.h"
#include "platform/process_table.h"
#include "platform/x11_window_system.h"
#include "support/temporary_directory.h"
#include "support/x11_desktop.h"
#include "support/x11_test_client.h"

namespace {

namespace fs = std::filesystem;

// Builds one desktop, with its X server, window manager, client windows, Qt application and
// controller, on the first call to desktop() and shares it across benchmark calls. The constructor
// sets the environment, opens the windows, then runs refresh() by hand until the shields should
// stand. The benchmark checks the shield count before it times further refresh() calls on that
// settled desktop. Round trips are the difference of a running counter on the window system's
// connection, so setup traffic stays out of the result.
constexpr int kBlockedWindows = 10;
// Five clients with ten windows each, plus the ten blocked ones, make up the 60 windows.
constexpr int kOtherClients = 5;
constexpr int kWindowsPerOtherClient = 10;

// Trust is the display itself here.
class Trusted final : public qm::AccessibilityTrust {
 public:
  bool isProcessTrusted() override { return true; }
};

// Lays windows out five to a row, 190 apart across and 130 down, as "x,y,WxH". With top 20, window
// 7 gets column 2 and row 1, so "400,150,160x90". The fifth column ends at 940, inside the 1024
// wide screen.
std::vector<std::string> grid(int count, int top) {
  std::vector<std::string> geometries;
  for (int i = 0; i < count; ++i) {
    geometries.push_back(std::to_string(20 + (i % 5) * 190) + "," +
                         std::to_string(top + (i / 5) * 130) + ",160x90");
  }
  return geometries;
}

class Desktop {
 public:
  Desktop() : server_("1024x1400x24"), openbox_(server_.displayName()) {
    ::setenv("DISPLAY", server_.displayName().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    fs::create_directories(data_ / "applications");
    // StartupWMClass equals the class given to the blocked client below, and the file name without
    // its suffix is the ID passed to update(); change them together. The temporary stream closes
    // at the end of the statement, so the entry is complete before anything reads it.
    std::ofstream(data_ / "applications" / "org.example.Blocked.desktop")
        << "[Desktop Entry]\nType=Application\nName=Blocked\nStartupWMClass=QuillmereBlocked\n";
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data_ / "none").c_str(), 1);
    // QApplication keeps references to argc and argv, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "appblock_bench";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);

    blocked_ = std::make_unique<qm::test::X11TestClient>(
        QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked", grid(kBlockedWindows, 20));
    for (int i = 0; i < kOtherClients; ++i) {
      others_.push_back(std::make_unique<qm::test::X11TestClient>(
          QM_X11_INPUT_CLIENT, "other", "Other",
          grid(kWindowsPerOtherClient, 300 + i * 200)));
    }
    windows_ = std::make_unique<qm::X11WindowSystem>();
    running_ = std::make_unique<qm::DesktopRunningApplications>(*windows_,
                                                                qm::ProcessTable::system());
    controller_ = std::make_unique<qm::AppBlockingController>(qm::AppBlockingController::Services{
        *windows_, *running_, trust_, [this] { return windows_->makeInputFilter(); },
        qm::shieldPanels(*windows_, nullptr), scheduler_, scheduler_.clock(), nullptr});
    qm::AppBlockingPresentation presentation;
    presentation.reason = "noAgentWorking";
    controller_->update({"org.example.Blocked"}, presentation);
    // Passes a little apart, as the 0.5 s timer runs them, until every blocked window has its
    // shield and the manager has stacked them all.
    for (int pass = 0; pass < 40; ++pass) {
      // Spinning an event loop lets Qt handle the X events that the previous pass caused; a plain
      // sleep would leave them queued.
      QEventLoop loop;
      QTimer::singleShot(25, &loop, &QEventLoop::quit);
      loop.exec();
      controller_->refresh();
    }
  }
  ~Desktop() {
    // The controller goes first because it was handed references to the window system and the
    // running applications. The QApplication goes last, while the X server, a member, is still up.
    controller_.reset();
    running_.reset();
    windows_.reset();
    others_.clear();
    blocked_.reset();
    application_.reset();
  }

  qm::AppBlockingController& controller() { return *controller_; }
  qm::X11WindowSystem& windows() { return *windows_; }
  qm::test::X11TestClient& blocked() { return *blocked_; }

 private:
  qm::test::TemporaryDirectory data_;
  qm::test::PrivateXServer server_;
  qm::test::OpenboxSession openbox_;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<qm::test::X11TestClient> blocked_;
  std::vector<std::unique_ptr<qm::test::X11TestClient>> others_;
  Trusted trust_;
  qm::ManualScheduler scheduler_;
  std::unique_ptr<qm::X11WindowSystem> windows_;
  std::unique_ptr<qm::DesktopRunningApplications> running_;
  std::unique_ptr<qm::AppBlockingController> controller_;
};

Desktop& desktop() {
  static Desktop shared;
  return shared;
}

void BM_SteadyLayoutPass(benchmark::State& state) {
  Desktop& d = desktop();
  // A missing shield would make the timed pass a different one, so the run stops here.
  if (d.controller().panels().size() != kBlockedWindows) {
    state.SkipWithError("not every blocked window got its shield");
    return;
  }
  const std::uint64_t before = d.windows().connection()->roundTrips;
  for (auto _ : state) d.controller().refresh();
  // Already divided by the iterations, so it is a plain counter: 30 round trips over 10 passes
  // give 3.
  state.counters["round_trips_per_pass"] = benchmark::Counter(
      static_cast<double>(d.windows().connection()->roundTrips - before) /
      static_cast<double>(state.iterations()));
  state.counters["shields"] = static_cast<double>(d.controller().panels().size());
}
BENCHMARK(BM_SteadyLayoutPass)->Unit(benchmark::kMicrosecond);

}  // namespace
