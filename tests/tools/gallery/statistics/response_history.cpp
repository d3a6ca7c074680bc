// The idle stats card: collapsed, expanded, and expanded with one agent left out.

#include "gallery/gallery.h"
#include "gallery/statistics/response_history_fixture.h"
#include "ui/statistics/response_history_section.h"

namespace {

using namespace qm;

// Wide enough for eight columns of the chart.
constexpr int kCardWidth = 620;

std::vector<gallery::Control> responseHistoryControls(gallery::Context& context) {
  Scheduler& scheduler = context.scheduler;
  const Clock& clock = context.clock;
  // Captures the scheduler and clock themselves by reference, so copies of this lambda stay valid
  // after the function returns, as long as the context lives.
  auto card = [&scheduler, &clock](bool expanded, bool includesCodex, bool includesClaude) {
    auto* view = new ResponseHistoryCard({&scheduler, &clock, nullptr});
    // The reports come from fixed dates, so their figures do not depend on the day the picture is
    // drawn.
    view->setState({gallery::responseFixtureReports(), includesCodex, includesClaude,
                    ResponseStatistic::median, expanded, std::nullopt});
    view->setFixedWidth(kCardWidth);
    return view;
  };
  // Of the fixture's seven waits only one is Codex's, 100 seconds in week +3, so the last picture
  // leaves out the other six.
  return {
      {"response-history-card-collapsed", [card] { return card(false, true, true); }},
      {"response-history-card-expanded", [card] { return card(true, true, true); }},
      {"response-history-card-codex-only", [card] { return card(true, true, false); }},
  };
}

const gallery::Registration registration("response-history", responseHistoryControls);

}  // namespace
