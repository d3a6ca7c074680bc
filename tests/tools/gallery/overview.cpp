// The overview page with sessions in every group, the usage cards and the idle stats card, wide
// and at its narrowest (720 px), and session rows on their own: regular, compact and ignored.

#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "gallery/response_history_fixture.h"
#include "support/overview_world.h"
#include "ui/overview_view.h"
#include "ui/session_row.h"

namespace {

using namespace qm;

// Counts the activity time back from the fixture's fixed "now", so the ages drawn are the same on
// any day. Without an origin the session keeps none.
AgentSession fixtureSession(std::string id, std::string provider, std::string title,
                            SessionStatus status, double minutesAgo,
                            std::optional<SessionOrigin> origin = std::nullopt) {
  AgentSession session;
  session.id = std::move(id);
  session.provider = std::move(provider);
  session.title = std::move(title);
  session.project = "quillmere";
  session.status = status;
  session.observed = true;
  session.origin = origin;
  // Minutes become negative seconds: 95 gives -5700, and 60 * 26 (26 hours) gives -93600.
  session.lastActivityAt = gallery::responseNow().addingSeconds(-60 * minutesAgo);
  // Tests the member because the parameter was moved from above. The match is exact, so the "Codex
  // CLI" session gets neither a desktop ID nor a usage account.
  if (session.provider == "Codex") {
    session.navigation.desktopID = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    // Must equal the id in codexAccounts(), or the session would name an account that is not
    // delivered.
    session.usageAccountID = "codex:team";
    session.usageAccountAttributionVerified = true;
  }
  return session;
}

// Needs Input 1, Recent 3, Inactive 2, Working 3 (one of them ignored).
std::vector<AgentSession> fixtureSessions() {
  using enum SessionStatus;
  // Order and ids both matter: RowsPicture picks rows by index (0, 2, 6, 8), and "claude:w3" is
  // named again where a session is ignored. Insert new sessions at the end or adjust those places.
  return {
      fixtureSession("codex:ask", "Codex", "Approve the database migration plan", needsAttention,
                     1, SessionOrigin::desktop),
      fixtureSession("claude:r1", "Claude", "Refactor the settings window", completed, 12),
      fixtureSession("codex:r2", "Codex CLI", "Write release notes for 1.4", idle, 40,
                     SessionOrigin::cli),
      fixtureSession("claude:r3", "Claude", "Investigate the flaky upload test", idle, 95),
      fixtureSession("claude:i1", "Claude", "Sketch the onboarding copy", idle, 60 * 26),
      fixtureSession("codex:i2", "Codex", "Port the icon cache to the new folder layout", idle,
                     60 * 50, SessionOrigin::desktop),
      fixtureSession("claude:w1", "Claude", "Add keyboard navigation to the overview", working, 0),
      fixtureSession("codex:w2", "Codex", "Speed up the history loader", working, 2,
                     SessionOrigin::ide),
      fixtureSession("claude:w3", "Claude", "Background indexing experiment", working, 5),
  };
}

// Both reset times are offsets from the fixed "now": 7200 seconds for the first window, 259200 for
// the second.
std::vector<ProviderUsageAccount> codexAccounts() {
  ProviderUsageAccount account;
  account.id = "codex:team";
  account.email = "dev@example.com";
  account.sampledAt = gallery::responseNow();
  account.windows = {{"primary", 300, 38, gallery::responseNow().addingSeconds(2 * 3600)},
                     {"secondary", 10080, 71, gallery::responseNow().addingSeconds(3 * 86400)}};
  return {account};
}

std::vector<ProviderUsageAccount> claudeAccounts() {
  ProviderUsageAccount account;
  // The id is computed from the address and organisation, unlike the literal one of the Codex
  // account.
  account.id = claudeUsageAccountID("dev@example.com", "org");
  account.email = "dev@example.com";
  account.sampledAt = gallery::responseNow();
  account.windows = {{"five_hour", 300, 64, gallery::responseNow().addingSeconds(3600)}};
  return {account};
}

// The page and its world; the world goes after the page that uses it.
class OverviewPicture : public QWidget {
 public:
  // The loader given to the world ignores its request, dates and stop token and returns the same
  // reports each time, so the stats card does not depend on what it asks for.
  explicit OverviewPicture(int width)
      : world_(gallery::responseNow(), gallery::responseComparisonDate(),
               [](const ResponseHistoryRequest&, Date, const Calendar&, const std::stop_token&) {
                 return CancellableResult<ResponseHistoryReports>::of(
                     gallery::responseFixtureReports());
               }) {
    world_.deliver(fixtureSessions(), codexAccounts(), claudeAccounts());
    world_.model().setIgnoredWorkingSessionIDs({"claude:w3"});
    view_ = new OverviewView(world_.model(), world_.viewServices(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The size is set before show(), so the first layout and drawing already happen at the final
    // width.
    setFixedSize(width, 1500);
    // The idle stats card loads once on screen: the loads, deliveries and the card's first
    // drawing happen before the picture is taken.
    setAttribute(Qt::WA_DontShowOnScreen);
    // With the attribute set, Qt treats the widget as shown without putting a window on the
    // screen. Work that waits for visibility can then start, and the two scheduler calls below
    // carry it out.
    show();
    world_.scheduler().runPending();
    world_.scheduler().advance(1);
    setAttribute(Qt::WA_DontShowOnScreen, false);
  }
  // The members are destroyed after this body but before QWidget deletes its children. Left to
  // QWidget, the view would outlive world_; deleted here, it also leaves the parent's child list,
  // so it is not deleted twice.
  ~OverviewPicture() override { delete view_; }

 private:
  test::OverviewWorld world_;
  OverviewView* view_;
};

// Rows alone, over their own world.
class RowsPicture : public QWidget {
 public:
  // Delivers no sessions to the world: the rows get theirs directly, and the world supplies the
  // launcher and icons.
  explicit RowsPicture(bool compact) : world_(gallery::responseNow()) {
    world_.deliver({});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    OverviewView::Services services = world_.viewServices();
    SessionRow::Services rows{services.views.launcher, services.views.icons};
    std::vector<AgentSession> sessions = fixtureSessions();
    for (const AgentSession* session : {&sessions[0], &sessions[2], &sessions[6], &sessions[8]}) {
      // True for the last of the four rows alone, index 8.
      bool ignored = session->id == "claude:w3";
      layout->addWidget(new SessionRow(*session, std::string("dev@example.com"), compact,
                                       ignored, {}, rows));
    }
    // The height stays free and follows from the rows in the layout.
    setFixedWidth(compact ? 380 : 760);
  }

 private:
  test::OverviewWorld world_;
};

// Each entry builds a new widget when called. The context goes unused because both pictures bring
// a world with its own scheduler.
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
