// Every open control of a session follows the agent's tool coming to, and leaving, $PATH the way a
// Nix profile switch does it: the folder on $PATH is a link that the next generation's link is
// renamed over. The main window's overview (its row) and the tray window (its row and its usage
// card's list of the account's sessions) are open, the shields are handed what the policy pass
// decided, and the session launcher is the application's own (through the model's opener) over
// real folders in a temporary home. The model's heartbeat runs on a hand-driven scheduler; the
// kernel queues the link's inotify events while the rename runs, so the next pass finds them.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/linux_app_model_services.h"
#include "base/files.h"
#include "launch/launch_fixtures.h"
#include "launch/open_error.h"
#include "launch/session_launcher.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model.h"
#include "policy/app_model_settings.h"
#include "support/fake_application_shell.h"
#include "support/fake_process_table.h"
#include "support/inert_app_model_services.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/main_window/content_view.h"
#include "ui/overview/overview_view.h"
#include "ui/overview/session_row.h"
#include "ui/overview/session_section.h"
#include "ui/shield/app_blocking_overlay.h"
#include "ui/tray/tray_window.h"
#include "ui/ui_test.h"
#include "ui/usage/provider_usage_card.h"
#include "ui/usage/provider_usage_section.h"
#include "ui/usage/usage_account_sessions_popover.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kThread = "01a282f2-44d2-7ec2-a4c1-2ebf0d0dbabd";
const std::string kSessionID = "codex:" + std::string(kThread);

// What one open control shows of the session's choice: whether it opens, and where it opens or
// why it cannot.
struct Shown {
  bool enabled = false;
  QString text;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::string describe(const std::optional<Shown>& shown) {
  if (!shown) return "not shown";
  return (shown->enabled ? "enabled, " : "disabled, ") + shown->text.toStdString();
}

class SessionOpenChoicesFollowTest : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (firstExecutable({"/usr/local/bin/codex", "/usr/bin/codex"})) {
      GTEST_SKIP() << "the Codex tool is installed system-wide";
    }
    // Two generations of the profile, with the tool and without it; the profile starts without.
    launch_test::writeFile(withTool_ / "bin/codex", "#!/bin/sh\n", 0700);
    fs::create_directories(withoutTool_ / "bin");
    fs::create_directory_symlink(withoutTool_, profile_);

    defaults_.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults_.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    AppBlockingRule::save({{"org.videolan.VLC", "VLC", true, std::nullopt}}, defaults_);
    auto services = std::make_unique<test::InertAppModelServices>();
    services->opener = &opener_;
    services_ = services.get();
    model_ = std::make_unique<AppModel>(defaults_, std::move(services), scheduler_, clock_);
    model_->start();
    deliver();

    ContentViewServices windowServices{.overview = {viewServices(), history()}};
    windowServices.setup.scheduler = &scheduler_;
    mainWindow_ = std::make_unique<ContentView>(*model_, shell_, std::move(windowServices));
    test::showOffscreen(*mainWindow_, ContentView::kMinimumSize);
    trayWindow_ = std::make_unique<TrayWindow>(*model_, shell_,
                                               TrayViewServices{.views = viewServices()});
    trayWindow_->open(std::nullopt);
    scheduler_.runPending();
    QCoreApplication::processEvents();
    // The usage card's list of the account's sessions, opened in the tray window (a popover of
    // the main window would take the focus from the tray window, which closes then).
    ASSERT_NE(trayWindow_->trayView(), nullptr);
    ASSERT_NE(usageCards(), nullptr);
    ASSERT_EQ(usageCards()->cards().size(), 1u);
    usageCards()->cards()[0]->statusButton()->setShowingSessions(true);
    QCoreApplication::processEvents();
  }

  void TearDown() override {
    trayWindow_.reset();
    mainWindow_.reset();
    model_.reset();
  }

  UsageViewServices viewServices() { return {launcher_, clock_, scheduler_, &icons_}; }
  ResponseHistorySection::Services history() {
    return {{scheduler_, scheduler_, scheduler_, clock_, {},
             [](const ResponseHistoryRequest&, Date, const Calendar&, const std::stop_token&) {
               return CancellableResult<ResponseHistoryReports>::none();
             }},
            defaults_,
            &icons_};
  }

  // A Codex thread that needs the user, served by the daemon the terminal interface runs, last
  // opened in the terminal and run under the account "acct".
  AgentSession session() const {
    AgentSession made;
    made.id = kSessionID;
    made.provider = "Codex CLI";
    made.project = "proj";
    made.title = "Please wait a while";
    made.status = SessionStatus::needsAttention;
    made.observed = true;
    made.origin = SessionOrigin::cli;
    made.lastActivityAt = clock_.now().addingSeconds(-60);
    made.usageAccountID = "acct";
    made.usageAccountAttributionVerified = true;
    made.navigation.directory = "/home/user/proj";
    made.navigation.resumeID = kThread;
    made.navigation.daemonSocket = (home_.path() / "codex-daemon-1000/daemon.sock").string();
    made.navigation.lastKnownTarget = SessionOpenTarget::terminal;
    return made;
  }

  // A delivery of the monitor, as fresh as the clock.
  void deliver() {
    ProviderObservation codex;
    codex.provider = "Codex";
    codex.healthy = true;
    codex.observedAt = clock_.now();
    codex.usageAccountsResolved = true;
    ProviderUsageAccount account;
    account.id = "acct";
    account.windows = {{"primary", 300, 40, clock_.now().addingSeconds(3600)}};
    account.sampledAt = clock_.now();
    codex.usageAccounts = {account};
    codex.sessions = {session()};
    ProviderObservation claude;
    claude.provider = "Claude";
    claude.healthy = true;
    claude.observedAt = clock_.now();
    model_->receive({std::move(claude), std::move(codex)}, 0);
  }

  // Switches the profile to `generation` as Nix does: a new link renamed over the old one.
  void switchProfile(const fs::path& generation) {
    const fs::path next = profile_.parent_path() / "profile.new";
    fs::create_directory_symlink(generation, next);
    fs::rename(next, profile_);
  }

  OverviewView* overview() const { return mainWindow_->overview(); }
  MenuUsagePages* usageCards() const { return trayWindow_->trayView()->usage()->pages(); }

  SessionOpenControl* openControl(const std::vector<SessionSection*>& sections) const {
    SessionSection* section = sessionSectionOf(sections, SessionGroup::needsInput);
    SessionRow* row = section ? section->row(kSessionID) : nullptr;
    return row ? row->openControl() : nullptr;
  }

  // Each open control's state by where it is shown; absent where the session is not shown.
  std::vector<std::pair<std::string, std::optional<Shown>>> shown() const {
    std::vector<std::pair<std::string, std::optional<Shown>>> all;
    auto rowButton = [](SessionOpenControl* control) -> std::optional<Shown> {
      if (!control) return std::nullopt;
      return Shown{control->mainButton()->isEnabled(), control->mainButton()->toolTip()};
    };
    all.emplace_back("main window row", rowButton(openControl(overview()->sections())));
    all.emplace_back("tray window row", rowButton(openControl(trayWindow_->trayView()->groups())));

    std::optional<Shown> usageRow;
    UsageAccountSessionsPopover* popover = usageCards()->cards()[0]->statusButton()->popover();
    if (popover && popover->rows().size() == 1) {
      UsageAccountSessionButton* row = popover->rows()[0];
      usageRow = Shown{row->isEnabled(),
                       QString::fromStdString(row->unavailableReason().value_or(
                           openTargetTitle(row->target(), row->session().provider)))};
    }
    all.emplace_back("usage card's session row", usageRow);

    std::optional<Shown> shield;
    if (services_->shields) {
      for (const auto& section : services_->shields->sections) {
        for (const auto& card : section.cards) {
          if (card.id != kSessionID) continue;
          ShieldSessionRow::OpenButtonContent button = ShieldSessionRow::openButtonContent(card);
          shield = Shown{button.enabled, button.enabled ? button.title : button.toolTip};
        }
      }
    }
    all.emplace_back("shield", shield);
    return all;
  }

  // Whether every control shows `expected` within `seconds` of heartbeats.
  ::testing::AssertionResult allFollowWithin(double seconds, const Shown& expected) {
    const Date deadline = clock_.now().addingSeconds(seconds);
    for (;;) {
      QCoreApplication::processEvents();
      bool all = true;
      for (const auto& [where, state] : shown()) all = all && state == expected;
      if (all) return ::testing::AssertionSuccess();
      if (clock_.now() >= deadline) break;
      scheduler_.advance(1);
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const auto& [where, state] : shown()) {
      failure << "\n  " << where << ": " << describe(state);
    }
    return failure;
  }

  test::TemporaryDirectory home_;
  fs::path profile_ = home_.path() / "profile";
  fs::path withTool_ = home_.path() / "store/generation-2";
  fs::path withoutTool_ = home_.path() / "store/generation-1";
  test::ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
  test::ScopedEnvironment path_{"PATH", (profile_ / "bin").string()};
  ManualClock clock_;
  ManualScheduler scheduler_{clock_};
  InMemoryUserDefaults defaults_;
  XdgWorkspace workspace_{{home_.path() / "share"}, {home_.path() / "config"}};
  test::FakeProcessTable processes_;
  SessionLauncher launcher_{{defaults_, workspace_, processes_, scheduler_,
                             home_.path() / "launchers", home_.path() / "focus"}};
  LauncherSessionOpener opener_{launcher_};
  ApplicationIcons icons_{workspace_};
  test::InertAppModelServices* services_ = nullptr;
  std::unique_ptr<AppModel> model_;
  test::FakeApplicationShell shell_;
  std::unique_ptr<ContentView> mainWindow_;
  std::unique_ptr<TrayWindow> trayWindow_;
};

TEST_F(SessionOpenChoicesFollowTest, EveryOpenControlFollowsTheToolThroughARepointedProfile) {
  const Shown unavailable{false, QString::fromUtf8(open_text::kResumeUnavailable)};
  const Shown available{true, QStringLiteral("Open in Terminal")};
  ASSERT_TRUE(allFollowWithin(0, unavailable));
  ASSERT_TRUE(trayWindow_->isVisible());
  ASSERT_TRUE(mainWindow_->isVisible());

  switchProfile(withTool_);
  EXPECT_TRUE(allFollowWithin(AppModel::kHeartbeatInterval, available)) << "the tool appeared";

  // A delivery of the same session keeps the shields listing it and leaves the rows as drawn.
  deliver();
  switchProfile(withoutTool_);
  EXPECT_TRUE(allFollowWithin(AppModel::kHeartbeatInterval, unavailable)) << "the tool left";

  deliver();
  switchProfile(withTool_);
  EXPECT_TRUE(allFollowWithin(AppModel::kHeartbeatInterval, available)) << "and came back";
  EXPECT_TRUE(trayWindow_->isVisible());
}

}  // namespace
}  // namespace qm
