#pragma once
// Everything an overview page needs around it, for pictures and benchmarks: a hand-driven clock
// and scheduler, a store in memory, a session launcher over a fake desktop (the Codex desktop app
// installed), a central model over quiet services, and deliveries as the monitor makes them.
// Header-only, without GoogleTest.

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "launch/session_launcher.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "support/fake_process_table.h"
#include "support/fake_workspace.h"
#include "support/inert_app_model_services.h"
#include "ui/overview/overview_view.h"
#include "ui/controls/provider_app_icon.h"

namespace qm::test {

class OverviewWorld {
 public:
  // `firstBlock` becomes the model's comparison date; `load` answers the idle stats card's loads
  // (none: nothing to show).
  explicit OverviewWorld(Date now, std::optional<Date> firstBlock = std::nullopt,
                         ResponseHistoryLoader::Load load = {})
      : clock_(now),
        scheduler_(clock_),
        launcher_(SessionLauncher::Services{defaults_, workspace_, processes_, scheduler_,
                                            std::filesystem::temp_directory_path() /
                                                "quillmere-overview-launchers",
                                            std::filesystem::path("/nonexistent")}),
        icons_(workspace_),
        load_(load ? std::move(load)
                   : [](const ResponseHistoryRequest&, Date, const Calendar&,
                        const std::stop_token&) {
                       return CancellableResult<ResponseHistoryReports>::none();
                     }) {
    workspace_.add({"app.codex", "", "Codex", "", "codex %u"});
    workspace_.setHandler("codex", "app.codex");
    startModel(firstBlock);
  }

  // A new model over the same store, as a new start of the application makes it.
  void startModel(std::optional<Date> firstBlock = std::nullopt) {
    model_.reset();
    auto services = std::make_unique<InertAppModelServices>();
    services->firstBlock = firstBlock;
    inert_ = services.get();
    model_ = std::make_unique<AppModel>(defaults_, std::move(services), scheduler_, clock_);
  }

  ManualClock& clock() { return clock_; }
  ManualScheduler& scheduler() { return scheduler_; }
  InMemoryUserDefaults& defaults() { return defaults_; }
  AppModel& model() { return *model_; }
  InertSafariReadiness& readiness() { return *inert_->readiness; }

  OverviewView::Services viewServices() {
    return {{launcher_, clock_, scheduler_, &icons_},
            {{scheduler_, scheduler_, scheduler_, clock_, {}, load_}, defaults_, &icons_}};
  }

  // A page over the model, shown without a screen at `size`, with its first update run.
  std::unique_ptr<OverviewView> shownView(QSize size) {
    auto view = std::make_unique<OverviewView>(*model_, viewServices());
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    view->resize(size);
    scheduler_.runPending();
    QCoreApplication::processEvents();
    return view;
  }

  // One delivery of both tools' observations; the page follows at the scheduler's next turn.
  void deliver(const std::vector<AgentSession>& sessions,
               std::vector<ProviderUsageAccount> codexAccounts = {},
               std::vector<ProviderUsageAccount> claudeAccounts = {}) {
    ProviderObservation claude;
    claude.provider = "Claude";
    claude.observedAt = clock_.now();
    claude.usageAccounts = std::move(claudeAccounts);
    ProviderObservation codex;
    codex.provider = "Codex";
    codex.observedAt = clock_.now();
    codex.usageAccounts = std::move(codexAccounts);
    for (const AgentSession& session : sessions) {
      (session.provider.starts_with("Codex") ? codex : claude).sessions.push_back(session);
    }
    model_->receive({std::move(claude), std::move(codex)}, 0);
  }

 private:
  ManualClock clock_;
  ManualScheduler scheduler_;
  InMemoryUserDefaults defaults_;
  FakeWorkspace workspace_;
  FakeProcessTable processes_;
  SessionLauncher launcher_;
  ApplicationIcons icons_;
  ResponseHistoryLoader::Load load_;
  InertAppModelServices* inert_ = nullptr;
  std::unique_ptr<AppModel> model_;
};

}  // namespace qm::test
