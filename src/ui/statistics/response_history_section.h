#pragma once
// The "AI Agent Idle Stats" card of the overview: since the program first blocked something, do
// the agents wait less for the user than before? The section owns the statistics on screen: it
// has them loaded (`ResponseHistoryLoader`: not before a day after the comparison date, on the
// statistics worker, again every 300 s until there is something to show), keeps the user's
// choices (which agents, median or average) in the user defaults, and draws the card only while
// the combined report is available. The card shows a header with a before/change/after summary
// and, expanded, the full summary and the weekly chart. Main thread only.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/date.h"
#include "base/uuid.h"
#include "history/response_history.h"
#include "history/response_history_loader.h"
#include "history/response_statistic.h"
#include "sessions/usage_model.h"
#include "ui/controls/transition.h"

class QVBoxLayout;

namespace qm {

class ApplicationIcons;
class PaletteLabel;
class ResponseAgentButton;
class ResponseHistoryExpandButton;
class ResponseHistorySummary;
class ResponseStatisticPicker;
class ResponseWeeklyTrend;
class UserDefaults;

// The card itself, drawn from plain values; every click goes to its owner.
class ResponseHistoryCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kVerticalPadding = 16;
  static constexpr int kHorizontalPadding = 18;
  static constexpr int kSpacing = 14;
  static constexpr qreal kCornerRadius = 15;
  static constexpr int kTitlePixelSize = 16;
  static constexpr double kExpansionSeconds = 0.2;

  struct State {
    ResponseHistoryReports reports;
    bool includesCodex = true;
    bool includesClaude = true;
    ResponseStatistic statistic = ResponseStatistic::median;
    bool isExpanded = false;
    std::optional<Date> selectedWeek;
  };

  struct Services {
    Scheduler* scheduler = nullptr;  // times the animations; the calling thread's when null
    const Clock* clock = nullptr;    // the system clock when null
    ApplicationIcons* icons = nullptr;
  };

  explicit ResponseHistoryCard(Services services, QWidget* parent = nullptr);
  ~ResponseHistoryCard() override;

  const State& state() const { return state_; }
  // Draws `state`; a change of `isExpanded` animates unless motion is reduced.
  void setState(State state);

  // The parts, for tests.
  PaletteLabel* title() const { return title_; }
  PaletteLabel* subtitle() const { return subtitle_; }
  ResponseStatisticPicker* picker() const { return picker_; }
  ResponseAgentButton* codexButton() const { return codexButton_; }
  ResponseAgentButton* claudeButton() const { return claudeButton_; }
  QWidget* agentGroup() const { return agentGroup_; }
  ResponseHistorySummary* compactSummary() const { return compactSummary_; }
  ResponseHistoryExpandButton* expandButton() const { return expandButton_; }
  QWidget* expansion() const;
  PaletteLabel* unavailableText() const { return unavailable_; }
  ResponseHistorySummary* fullSummary() const { return fullSummary_; }
  QWidget* rule() const { return rule_; }
  // Made when the chart is first shown.
  ResponseWeeklyTrend* trend() const { return trend_; }
  PaletteLabel* note() const { return note_; }
  const Transition& expansionTransition() const { return expansionTransition_; }

 signals:
  void expandToggled();
  void statisticSelected(qm::ResponseStatistic statistic);
  void codexToggled();
  void claudeToggled();
  void weekSelected(qm::Date start);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Expansion;

  void refresh(bool expansionChanged);
  void applyExpansionFrame();

  Services services_;
  State state_;
  PaletteLabel* title_;
  PaletteLabel* subtitle_;
  QWidget* agentGroup_;
  ResponseStatisticPicker* picker_;
  ResponseAgentButton* codexButton_;
  ResponseAgentButton* claudeButton_;
  ResponseHistorySummary* compactSummary_;
  ResponseHistoryExpandButton* expandButton_;
  Expansion* expansion_;
  QWidget* expandedContent_;
  QVBoxLayout* expandedLayout_;
  PaletteLabel* unavailable_;
  ResponseHistorySummary* fullSummary_;
  QWidget* rule_;
  ResponseWeeklyTrend* trend_ = nullptr;
  PaletteLabel* note_;
  Transition expansionTransition_;
};

class ResponseHistorySection : public QWidget {
  Q_OBJECT

 public:
  using Request = ResponseHistoryRequest;
  using Snapshot = ResponseHistorySnapshot;

  static constexpr const char* kIncludeCodexKey = "responseHistory.includeCodex";
  static constexpr const char* kIncludeClaudeKey = "responseHistory.includeClaude";
  static constexpr const char* kStatisticKey = "responseHistory.statistic";
  static constexpr int kTopPadding = 18;

  struct Services {
    ResponseHistoryLoader::Services loading;
    UserDefaults& defaults;
    ApplicationIcons* icons = nullptr;
  };

  struct Inclusion {
    bool codex = true;
    bool claude = true;
    friend bool operator==(const Inclusion&, const Inclusion&) = default;
  };

  // The statistics worker (`ResponseHistoryWorker`), made on first use and joined when the
  // application goes; the sections, which go first, have cancelled their loads by then.
  static Scheduler& sharedWorker();

  // One whole load on the statistics worker: the user's folders, cache and profiles.
  static CancellableResult<ResponseHistoryReports> loadReports(const Request& request, Date now,
                                                               const Calendar& calendar,
                                                               const std::stop_token& stop);
  // The report the summary and chart show: the combined one with both tools included, the
  // included tool's own otherwise (none when it has no history), none with neither.
  static const ResponseHistoryReport* selectedReport(const ResponseHistoryReports& reports,
                                                     bool includesCodex, bool includesClaude);
  // Both tools come back when neither is included; one alone may be left out.
  static Inclusion normalizedInclusion(Inclusion inclusion);
  // With both tools included, the first tool without history: "Codex history is unavailable."
  // or "Claude Code history is unavailable."; none otherwise.
  static std::optional<QString> unavailabilityNote(const ResponseHistoryReports& reports,
                                                   bool includesCodex, bool includesClaude);
  // The chart shows when the report has a wait before or after the comparison date.
  static bool showsChart(const ResponseHistoryReport& report);
  // The stored settings with their defaults: both tools included, the median.
  static Inclusion storedInclusion(const UserDefaults& defaults);
  static ResponseStatistic storedStatistic(const UserDefaults& defaults);

  ResponseHistorySection(std::optional<Date> comparisonDate, std::vector<UsageProfile> profiles,
                         std::optional<Uuid> overviewRequest, Services services,
                         QWidget* parent = nullptr);
  ~ResponseHistorySection() override;

  // New inputs from the overview; a changed request reloads (see `ResponseHistoryLoader`).
  void setInputs(std::optional<Date> comparisonDate, std::vector<UsageProfile> profiles,
                 std::optional<Uuid> overviewRequest);

  bool includesCodex() const { return storedInclusion(defaults_).codex; }
  bool includesClaude() const { return storedInclusion(defaults_).claude; }
  ResponseStatistic statistic() const { return storedStatistic(defaults_); }
  // Store a setting. Changing the included tools clears the selected week; neither included
  // brings both back.
  void setIncludesCodex(bool included);
  void setIncludesClaude(bool included);
  void setStatistic(ResponseStatistic statistic);

  bool isExpanded() const { return isExpanded_; }
  void setExpanded(bool expanded);
  std::optional<Date> selectedWeek() const { return selectedWeek_; }
  void setSelectedWeek(std::optional<Date> week);

  // The last loaded reports when they still fit the inputs (comparison date and profiles).
  const Snapshot* currentSnapshot() const;
  // Whether the card is drawn.
  bool showsCard() const;
  const ResponseHistoryLoader& loader() const { return *loader_; }
  ResponseHistoryCard* card() const { return card_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void applyInclusion(Inclusion inclusion);
  void refresh();

  UserDefaults& defaults_;
  std::optional<Date> comparisonDate_;
  std::vector<UsageProfile> profiles_;
  std::optional<Uuid> overviewRequest_;
  bool isExpanded_ = false;
  std::optional<Date> selectedWeek_;
  std::unique_ptr<ResponseHistoryLoader> loader_;
  QVBoxLayout* layout_;
  ResponseHistoryCard* card_;
};

}  // namespace qm
