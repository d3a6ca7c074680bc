// The overview page with 300 sessions: a delivery that changes one session, and one that changes
// nothing. Both are main-thread work that runs every 3 s while the window is open: the page's
// share (reading the model, grouping, updating the rows, laying out and painting what changed)
// must stay under 2 ms, and an unchanged delivery must paint nothing.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <string>
#include <vector>

#include "offscreen_application.h"
#include "support/overview_world.h"
#include "ui/overview/session_section.h"

namespace {

using namespace qm;

const Date kNow = Date::fromSecondsSince1970(1'780'000'000);

// 10 needing input, 90 recent, 100 inactive and 100 working, half of each tool.
std::vector<AgentSession> threeHundredSessions() {
  std::vector<AgentSession> sessions;
  for (int i = 0; i < 300; ++i) {
    AgentSession session;
    bool codex = i % 2 == 0;
    session.id = (codex ? "codex:" : "claude:") + std::to_string(i);
    session.provider = codex ? "Codex" : "Claude";
    session.observed = true;
    session.title = "Session number " + std::to_string(i) + " of the benchmark";
    session.project = "project-" + std::to_string(i % 7);
    session.origin = codex ? std::optional(SessionOrigin::cli) : std::nullopt;
    double ago = 60 + i;
    if (i < 10) {
      session.status = SessionStatus::needsAttention;
    } else if (i < 100) {
      session.status = SessionStatus::idle;
    } else if (i < 200) {
      session.status = SessionStatus::completed;
      ago = 3 * 86400 + i;
    } else {
      session.status = SessionStatus::working;
    }
    session.lastActivityAt = kNow.addingSeconds(-ago);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

// Counts the paints of the page's widgets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  std::int64_t paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    for (auto* widget = qobject_cast<QWidget*>(watched); widget; widget = widget->parentWidget()) {
      if (widget == root_) {
        ++paints;
        break;
      }
    }
    return false;
  }

 private:
  QWidget* root_;
};

// A shown page (offscreen, so updates are painted) over 300 sessions; with `expanded` every
// group shows all its rows.
struct Page {
  explicit Page(bool expanded) : world(kNow), sessions(threeHundredSessions()) {
    for (SessionGroup group : {SessionGroup::recentlyWorking, SessionGroup::inactive,
                               SessionGroup::working}) {
      world.defaults().set(overviewExpansionKey(group), expanded);
    }
    world.deliver(sessions);
    view = std::make_unique<OverviewView>(world.model(), world.viewServices());
    view->resize(1100, 900);
    view->show();
    // The first show's layout, exposure and painting settle before anything is measured; the
    // offscreen platform exposes the window a little later.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 300) {
      update();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

  // The page's share of a delivery: its update, layout and painting.
  void update() {
    world.scheduler().runPending();
    QCoreApplication::processEvents();
  }

  test::OverviewWorld world;
  std::vector<AgentSession> sessions;
  std::unique_ptr<OverviewView> view;
};

void BM_DeliveryChangingOneSessionOf300(benchmark::State& state) {
  bench::offscreenApplication();
  Page page(state.range(0) != 0);
  std::int64_t rows = 0;
  for (SessionSection* section : page.view->sections()) rows += section->rows().size();
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A session's title changes, as an agent renaming its task does; its row is on screen.
    page.sessions[5].title = "Renamed " + std::to_string(++turn);
    page.world.deliver(page.sessions);
    state.ResumeTiming();
    page.update();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DeliveryChangingOneSessionOf300)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_UnchangedDeliveryOf300(benchmark::State& state) {
  bench::offscreenApplication();
  Page page(state.range(0) != 0);
  PaintCounter counter(page.view.get());
  for (auto _ : state) {
    state.PauseTiming();
    page.world.deliver(page.sessions);
    state.ResumeTiming();
    page.update();
  }
  state.counters["paints"] = static_cast<double>(counter.paints);
  if (counter.paints != 0) state.SkipWithError("an unchanged delivery painted");
}
BENCHMARK(BM_UnchangedDeliveryOf300)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole delivery on the main thread, the model's policy pass included.
void BM_DeliveryWithModelOf300(benchmark::State& state) {
  bench::offscreenApplication();
  Page page(true);
  int turn = 0;
  for (auto _ : state) {
    page.sessions[5].title = "Renamed " + std::to_string(++turn);
    page.world.deliver(page.sessions);
    page.update();
  }
}
BENCHMARK(BM_DeliveryWithModelOf300)->Unit(benchmark::kMicrosecond);

}  // namespace
