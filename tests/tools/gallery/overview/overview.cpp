// The overview page with sessions in every group, the usage cards and the idle stats card, wide
// and at its narrowest (720 px), and session rows on their own: regular, compact and ignored.

#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "gallery/statistics/response_history_fixture.h"
#include "gallery/session_fixture.h"
#include "support/overview_world.h"
#include "ui/overview/overview_view.h"
#include "ui/overview/session_row.h"

namespace {

using namespace qm;

// The page and its world; the world goes after the page that uses it.
class OverviewPicture : public QWidget {
 public:
  explicit OverviewPicture(int width)
      : world_(gallery::responseNow(), gallery::responseComparisonDate(),
               [](const ResponseHistoryRequest&, Date, const Calendar&, const std::stop_token&) {
                 return CancellableResult<ResponseHistoryReports>::of(
                     gallery::responseFixtureReports());
               }) {
    world_.deliver(gallery::fixtureSessions(), gallery::codexAccounts(),
                   gallery::claudeAccounts());
    world_.model().setIgnoredWorkingSessionIDs({"claude:w3"});
    view_ = new OverviewView(world_.model(), world_.viewServices(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setFixedSize(width, 1500);
    // The idle stats card loads once on screen: the loads, deliveries and the card's first
    // drawing happen before the picture is taken.
    setAttribute(Qt::WA_DontShowOnScreen);
    show();
    world_.scheduler().runPending();
    world_.scheduler().advance(1);
    setAttribute(Qt::WA_DontShowOnScreen, false);
  }
  ~OverviewPicture() override { delete view_; }

 private:
  test::OverviewWorld world_;
  OverviewView* view_;
};

// Rows alone, over their own world.
class RowsPicture : public QWidget {
 public:
  explicit RowsPicture(bool compact) : world_(gallery::responseNow()) {
    world_.deliver({});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    OverviewView::Services services = world_.viewServices();
    SessionRow::Services rows{services.views.launcher, services.views.icons};
    std::vector<AgentSession> sessions = gallery::fixtureSessions();
    for (const AgentSession* session : {&sessions[0], &sessions[2], &sessions[6], &sessions[8]}) {
      bool ignored = session->id == "claude:w3";
      layout->addWidget(new SessionRow(*session, std::string("dev@example.com"), compact,
                                       ignored, {}, rows));
    }
    setFixedWidth(compact ? 380 : 760);
  }

 private:
  test::OverviewWorld world_;
};

std::vector<gallery::Control> overviewControls(gallery::Context&) {
  return {
      {"overview-page", [] { return new OverviewPicture(1120); }},
      {"overview-page-narrow", [] { return new OverviewPicture(720); }},
      {"overview-session-rows", [] { return new RowsPicture(false); }},
      {"overview-session-rows-compact", [] { return new RowsPicture(true); }},
  };
}

const gallery::Registration registration("overview", overviewControls);

}  // namespace
