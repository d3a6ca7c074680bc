/*
 * Turns loaded wait-time reports and stored user choices into one card, and turns clicks on that
 * card back into stored choices. Every click follows a loop: a control calls back, the card emits
 * a signal, the section's setter stores the value, and its refresh hands the card a complete new
 * state to draw. The card never changes its own state on a click, so what is on screen matches
 * what the section last passed down. A snapshot from the loader enters the same refresh. Loading
 * runs between a real show and a real hide of the section, and a snapshot that no longer fits the
 * inputs hides the card.
 */
#include "ui/statistics/response_history_section.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "base/files.h"
#include "history/response_history_worker.h"
#include "platform/application_scoped.h"
#include "platform/user_defaults.h"
#include "ui/appearance/appearance_state.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/statistics/response_history_controls.h"
#include "ui/statistics/response_history_summary.h"
#include "ui/statistics/response_weekly_trend.h"

namespace qm {

// --- Expansion -----------------------------------------------------------------------------------

// Holds the expanded content and shows a share of its height, so expanding and collapsing can
// grow and shrink the card smoothly; the content keeps its full height and is clipped.
class ResponseHistoryCard::Expansion final : public QWidget {
 public:
  // Takes over the content, which is built without a parent. The fixed vertical policy makes the
  // layout use exactly the height reported below, so the share alone decides how tall this widget
  // is.
  Expansion(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    content_->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  // Called for each animation frame. The content is not resized here: updateGeometry makes the
  // card's layout ask for the new height, and the part that no longer fits is clipped. A content
  // 300 high at share 0.5 gives 150.
  void setShare(double share) {
    if (share == share_) return;
    share_ = share;
    updateGeometry();
  }

  bool hasHeightForWidth() const override { return true; }
  bool event(QEvent* event) override {
    // The content's layout changed (a part shown or hidden): it takes its new height, and the
    // card lays out anew around this share of it.
    if (event->type() == QEvent::LayoutRequest) {
      // This widget has no layout of its own, so nobody else would place the content. The resize
      // event cannot be relied on here, as the rounded share of the height may stay the same.
      content_->setGeometry(0, 0, width(), contentHeight(width()));
      updateGeometry();
      return true;
    }
    return QWidget::event(event);
  }
  int heightForWidth(int width) const override {
    // The content is measured at full height first and scaled after, so its text wraps the same
    // way in every frame. 301 at share 0.5 is 150.5 and rounds to 151.
    return static_cast<int>(std::round(contentHeight(width) * share_));
  }
  QSize sizeHint() const override {
    const QSize hint = content_->sizeHint();
    return QSize(hint.width(), static_cast<int>(std::round(hint.height() * share_)));
  }
  // A minimum height of 0 lets the card shrink all the way; the content's own minimum would stop
  // the collapse early. The width still honours the content.
  QSize minimumSizeHint() const override { return QSize(content_->minimumSizeHint().width(), 0); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    content_->setGeometry(0, 0, width(), contentHeight(width()));
  }

 private:
  // Always the full height, never the share. Wrapped labels make it depend on the width, so the
  // size hint serves just for content that has no such dependence.
  int contentHeight(int width) const {
    return content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                         : content_->sizeHint().height();
  }

  QWidget* content_;
  double share_ = 1;
};

// --- Card ----------------------------------------------------------------------------------------

ResponseHistoryCard::ResponseHistoryCard(Services services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      expansionTransition_([this] { applyExpansionFrame(); }, services.scheduler, services.clock) {
  // The build order below is also the order on screen: header on top, expandable part beneath.
  // Values given to the controls here are placeholders until the refresh at the end.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding,
                             kVerticalPadding);
  column->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(kSpacing);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  title_ =
      new PaletteLabel(QStringLiteral("AI Agent Idle Stats"),
                       systemFont(kTitlePixelSize, QFont::DemiBold), Palette::primaryText, this);
  // Lets a screen reader announce the title as a heading; its name is the visible text.
  setAccessibleElement(title_, QAccessible::Heading);
  title_->setAccessibleName(title_->text());
  subtitle_ = new PaletteLabel(
      QStringLiteral("How long an agent waited for your next message or answer in the same chat."),
      styleFont(TextStyle::caption), Palette::secondaryText, this);
  subtitle_->setWordWrap(true);
  subtitle_->setToolTip(
      QStringLiteral("Same-day waits of up to two hours after a reply and one hour after a "
                     "question."));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);

  // Forwards the choice without applying it. The picker shows the new selection once the owner
  // comes back through setState.
  picker_ = new ResponseStatisticPicker(
      state_.statistic, [this](ResponseStatistic statistic) { emit statisticSelected(statistic); },
      this);
  header->addWidget(picker_, 0, Qt::AlignVCenter);
  agentGroup_ = new QWidget(this);
  setAccessibleContainer(agentGroup_, QAccessible::Grouping);
  agentGroup_->setAccessibleName(QStringLiteral("Included agents"));
  auto* agents = new QHBoxLayout(agentGroup_);
  agents->setContentsMargins(0, 0, 0, 0);
  agents->setSpacing(2);
  // The two flags are this tool's own setting and the other tool's, in that order; refresh
  // overwrites both.
  codexButton_ = new ResponseAgentButton(
      QStringLiteral("Codex"), QStringLiteral("Codex"), true, true, [this] { emit codexToggled(); },
      agentGroup_, services.icons, services.scheduler, services.clock);
  claudeButton_ = new ResponseAgentButton(
      QStringLiteral("Claude Code"), QStringLiteral("Claude Code"), true, true,
      [this] { emit claudeToggled(); }, agentGroup_, services.icons, services.scheduler,
      services.clock);
  agents->addWidget(codexButton_, 0, Qt::AlignVCenter);
  agents->addWidget(claudeButton_, 0, Qt::AlignVCenter);
  header->addWidget(agentGroup_, 0, Qt::AlignVCenter);
  // The third argument picks the compact form, shown while collapsed; the full form further down
  // gets false. Both start without a report.
  compactSummary_ = new ResponseHistorySummary(nullptr, state_.statistic, true, this);
  header->addWidget(compactSummary_, 0, Qt::AlignVCenter);
  expandButton_ = new ResponseHistoryExpandButton(false, this);
  connect(expandButton_, &QAbstractButton::clicked, this, [this] { emit expandToggled(); });
  header->addWidget(expandButton_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // Expanded content; the card's spacing above it belongs to it, so it grows in with it.
  expandedContent_ = new QWidget;
  // The content has no parent until Expansion adopts it below, so it must reach that line to be
  // owned.
  expandedLayout_ = new QVBoxLayout(expandedContent_);
  expandedLayout_->setContentsMargins(0, kSpacing, 0, 0);
  expandedLayout_->setSpacing(kSpacing);
  unavailable_ =
      new PaletteLabel(QStringLiteral("Local history is unavailable for the selected agents."),
                       styleFont(TextStyle::body), Palette::secondaryText, expandedContent_);
  unavailable_->setWordWrap(true);
  fullSummary_ = new ResponseHistorySummary(nullptr, state_.statistic, false, expandedContent_);
  rule_ = new ResponseHistoryRule(expandedContent_);
  note_ = new PaletteLabel(QString(), styleFont(TextStyle::caption), Palette::secondaryText,
                           expandedContent_);
  note_->setWordWrap(true);
  expandedLayout_->addWidget(unavailable_);
  expandedLayout_->addWidget(fullSummary_);
  expandedLayout_->addWidget(rule_);
  expandedLayout_->addWidget(note_);
  expansion_ = new Expansion(expandedContent_, this);
  column->addWidget(expansion_);

  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Brings all parts in line with the default state: collapsed, with no reports. Every widget that
  // refresh touches must exist by now, except the chart, which it makes itself.
  refresh(true);
}

ResponseHistoryCard::~ResponseHistoryCard() = default;

QWidget* ResponseHistoryCard::expansion() const { return expansion_; }

void ResponseHistoryCard::setState(State state) {
  // Must be compared before the move below overwrites the old state.
  const bool expansionChanged = state.isExpanded != state_.isExpanded;
  state_ = std::move(state);
  // The new state is drawn before the transition starts, because each frame reads isExpanded from
  // it to know the direction.
  refresh(false);
  if (expansionChanged) {
    // A card that is not on screen yet has nothing to animate from, so it gets a duration of 0, as
    // with reduced motion.
    const bool animate = isVisible() && !AppearanceState::shared().reduceMotion();
    expansionTransition_.start(animate ? kExpansionSeconds : 0);
  }
}

// Pushes the whole state into the parts, whatever changed. With `initial` set it also applies the
// expansion frame, since no transition has been started that would do it.
void ResponseHistoryCard::refresh(bool initial) {
  const State& s = state_;
  // Points into state_.reports, so it holds until the next setState and must not be kept beyond
  // this call.
  const ResponseHistoryReport* report =
      ResponseHistorySection::selectedReport(s.reports, s.includesCodex, s.includesClaude);

  picker_->setSelection(s.statistic);
  // Each button also learns the other's setting, to know whether it is the last one on. With Codex
  // included and Claude Code not, the Codex button guards the last tool and is disabled.
  codexButton_->setIncluded(s.includesCodex, s.includesClaude);
  claudeButton_->setIncluded(s.includesClaude, s.includesCodex);
  // One call yields the contents of both summaries, so they cannot disagree. The compact one is
  // set even without a report; the full one is then hidden and keeps its old content.
  auto [full, compact] = ResponseHistorySummary::contents(report, s.statistic);
  compactSummary_->setContent(std::move(compact));
  expandButton_->setExpanded(s.isExpanded);
  // The header switches at once; only the expanded content grows or shrinks.
  picker_->setVisible(s.isExpanded);
  agentGroup_->setVisible(s.isExpanded);
  compactSummary_->setVisible(!s.isExpanded);

  // The message and the full summary exclude each other. They are set while collapsed too, so the
  // content is right as soon as it opens.
  unavailable_->setVisible(report == nullptr);
  fullSummary_->setVisible(report != nullptr);
  const bool chart = report && ResponseHistorySection::showsChart(*report);
  rule_->setVisible(chart);
  if (report) fullSummary_->setContent(std::move(full));
  if (chart) {
    // Made on first need, later updated in place. The creation passes the same three values that
    // the other branch sets.
    if (!trend_) {
      trend_ = new ResponseWeeklyTrend(
          report->weeks, s.statistic, s.selectedWeek,
          [this](Date start) { emit weekSelected(start); }, expandedContent_, services_.scheduler,
          services_.clock);
      // The chart belongs between rule and note. The rule is at index 2, so the chart goes in at 3
      // and pushes the note to 4.
      expandedLayout_->insertWidget(expandedLayout_->indexOf(rule_) + 1, trend_);
    } else {
      trend_->setWeeks(report->weeks);
      trend_->setStatistic(s.statistic);
      trend_->setSelection(s.selectedWeek);
    }
    // Qt keeps a child added to an already visible parent hidden until it is shown, so a new chart
    // needs this as much as a hidden one.
    trend_->show();
  } else if (trend_) {
    trend_->hide();
  }
  // Without a report the unavailable message already covers it, so the note is left out.
  const std::optional<QString> note = report ? ResponseHistorySection::unavailabilityNote(
                                                   s.reports, s.includesCodex, s.includesClaude)
                                             : std::nullopt;
  note_->setText(note.value_or(QString()));
  note_->setVisible(note.has_value());
  if (initial) applyExpansionFrame();
}

void ResponseHistoryCard::applyExpansionFrame() {
  const double progress = expansionTransition_.progress();
  const double share = state_.isExpanded ? progress : 1 - progress;
  expansion_->setShare(share);
  // Collapsed and still: out of the layout, so it takes no room and no clicks.
  expansion_->setVisible(share > 0);
}

void ResponseHistoryCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::surface());
  painter.drawRoundedRect(shape, kCornerRadius, kCornerRadius);
  // The stroke lies inside the same shape.
  painter.setBrush(Qt::NoBrush);
  // A pen 1 wide is centred on its path. Moving the path in by 0.5 keeps the whole stroke inside
  // the widget, and the radius shrinks alike, from 15 to 14.5, so the curves stay parallel.
  painter.setPen(QPen(Palette::border(), 1));
  painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                          kCornerRadius - 0.5);
}

// --- Section -------------------------------------------------------------------------------------

Scheduler& ResponseHistorySection::sharedWorker() {
  return applicationScoped<ResponseHistoryWorker>();
}

// Supplies the user's home folder and the default cache location to the actual load. It is the
// loader's default when the services bring no load function.
CancellableResult<ResponseHistoryReports> ResponseHistorySection::loadReports(
    const Request& request, Date now, const Calendar& calendar, const std::stop_token& stop) {
  return loadResponseHistoryReports(request, now, calendar, stop, homeDirectory(),
                                    ResponseHistoryCache::defaultLocation());
}

const ResponseHistoryReport* ResponseHistorySection::selectedReport(
    const ResponseHistoryReports& reports, bool includesCodex, bool includesClaude) {
  // The result points into `reports` and lives no longer than it. Null means either that nothing
  // is included or that the wanted report is absent; callers treat both alike.
  if (!includesCodex && !includesClaude) return nullptr;
  if (includesCodex && includesClaude) {
    return reports.combined ? &*reports.combined : nullptr;
  }
  const auto tool =
      includesCodex ? UsageLimitProbeProvider::codex : UsageLimitProbeProvider::claude;
  const auto found = reports.individual.find(tool);
  return found == reports.individual.end() ? nullptr : &found->second;
}

ResponseHistorySection::Inclusion ResponseHistorySection::normalizedInclusion(Inclusion inclusion) {
  // Switching off the last tool therefore switches both on: {false, false} becomes {true, true},
  // while {true, false} stays as it is.
  if (!inclusion.codex && !inclusion.claude) return Inclusion{true, true};
  return inclusion;
}

std::optional<QString> ResponseHistorySection::unavailabilityNote(
    const ResponseHistoryReports& reports, bool includesCodex, bool includesClaude) {
  // With one tool included there is no gap to explain next to the shown report. Codex is tested
  // first, so if both were absent the note would name Codex.
  if (!includesCodex || !includesClaude) return std::nullopt;
  if (!reports.individual.contains(UsageLimitProbeProvider::codex)) {
    return QStringLiteral("Codex history is unavailable.");
  }
  if (!reports.individual.contains(UsageLimitProbeProvider::claude)) {
    return QStringLiteral("Claude Code history is unavailable.");
  }
  return std::nullopt;
}

bool ResponseHistorySection::showsChart(const ResponseHistoryReport& report) {
  // One wait on either side is enough: 0 before and 1 after shows the chart, 0 and 0 does not.
  return report.before.count + report.after.count >= 1;
}

ResponseHistorySection::Inclusion ResponseHistorySection::storedInclusion(
    const UserDefaults& defaults) {
  // A key that was never set counts as included. Both may come back false, since normalizing is
  // left to applyInclusion.
  return Inclusion{defaults.boolValue(kIncludeCodexKey).value_or(true),
                   defaults.boolValue(kIncludeClaudeKey).value_or(true)};
}

ResponseStatistic ResponseHistorySection::storedStatistic(const UserDefaults& defaults) {
  // A missing value and a text that names no known statistic both end up as the median.
  const std::optional<std::string> stored = defaults.stringValue(kStatisticKey);
  return stored ? responseStatisticFromString(*stored).value_or(ResponseStatistic::median)
                : ResponseStatistic::median;
}

ResponseHistorySection::ResponseHistorySection(std::optional<Date> comparisonDate,
                                               std::vector<UsageProfile> profiles,
                                               std::optional<Uuid> overviewRequest,
                                               Services services, QWidget* parent)
    : QWidget(parent),
      defaults_(services.defaults),
      comparisonDate_(comparisonDate),
      profiles_(std::move(profiles)),
      overviewRequest_(overviewRequest) {
  // A copy, because it is moved into the loader while services.loading is still read for the
  // card's timers and clock.
  ResponseHistoryLoader::Services loading = services.loading;
  if (!loading.load) loading.load = &ResponseHistorySection::loadReports;
  loader_ = std::make_unique<ResponseHistoryLoader>(std::move(loading));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  card_ = new ResponseHistoryCard(
      {&services.loading.timers, &services.loading.clock, services.icons}, this);
  layout_->addWidget(card_);
  // Stays hidden until refresh finds a current snapshot that has something to show.
  card_->hide();
  // The toggles negate the section's present value, not the button's look, so the stored setting
  // decides.
  connect(card_, &ResponseHistoryCard::expandToggled, this, [this] { setExpanded(!isExpanded_); });
  connect(card_, &ResponseHistoryCard::statisticSelected, this,
          [this](ResponseStatistic statistic) { setStatistic(statistic); });
  connect(card_, &ResponseHistoryCard::codexToggled, this,
          [this] { setIncludesCodex(!includesCodex()); });
  connect(card_, &ResponseHistoryCard::claudeToggled, this,
          [this] { setIncludesClaude(!includesClaude()); });
  connect(card_, &ResponseHistoryCard::weekSelected, this,
          [this](Date start) { setSelectedWeek(start); });
  // The handler uses the card and the layout, so both are made first. It is set before the first
  // request, so that a snapshot change from then on is heard.
  loader_->setSnapshotHandler([this] { refresh(); });
  loader_->setRequest(Request::make(comparisonDate_, profiles_, overviewRequest_));
  refresh();
}

// Members are destroyed before QWidget deletes its children, so the loader, whose handler
// refreshes the card, is gone before the card is.
ResponseHistorySection::~ResponseHistorySection() = default;

void ResponseHistorySection::setInputs(std::optional<Date> comparisonDate,
                                       std::vector<UsageProfile> profiles,
                                       std::optional<Uuid> overviewRequest) {
  // The fields are updated before the request and the refresh, as currentSnapshot compares against
  // them. A new date or other profiles can thus hide an outdated card at once; the overview
  // request takes no part in that comparison.
  comparisonDate_ = comparisonDate;
  profiles_ = std::move(profiles);
  overviewRequest_ = overviewRequest;
  loader_->setRequest(Request::make(comparisonDate_, profiles_, overviewRequest_));
  refresh();
}

void ResponseHistorySection::applyInclusion(Inclusion inclusion) {
  // Compared with the raw stored values, so that a stored pair of false is repaired too. With
  // Codex alone on, switching it off gives {true, true} against {true, false}, and just the Claude
  // Code key is written.
  const Inclusion before = storedInclusion(defaults_);
  const Inclusion after = normalizedInclusion(inclusion);
  if (after.codex != before.codex) defaults_.set(kIncludeCodexKey, after.codex);
  if (after.claude != before.claude) defaults_.set(kIncludeClaudeKey, after.claude);
  // Another set of agents has other weeks: the chosen one no longer applies.
  if (after != before) selectedWeek_.reset();
  refresh();
}

void ResponseHistorySection::setIncludesCodex(bool included) {
  // Pairs the new value with the other tool's stored one, so both pass through normalizing
  // together.
  applyInclusion(Inclusion{included, includesClaude()});
}

void ResponseHistorySection::setIncludesClaude(bool included) {
  applyInclusion(Inclusion{includesCodex(), included});
}

void ResponseHistorySection::setStatistic(ResponseStatistic statistic) {
  // Stored as text that storedStatistic parses again. The selected week survives, since the weeks
  // do not depend on the statistic.
  defaults_.set(kStatisticKey, std::string(toString(statistic)));
  refresh();
}

void ResponseHistorySection::setExpanded(bool expanded) {
  // Kept in memory, not in the defaults, so a newly made section starts collapsed.
  isExpanded_ = expanded;
  refresh();
}

void ResponseHistorySection::setSelectedWeek(std::optional<Date> week) {
  selectedWeek_ = week;
  refresh();
}

// The pointer leads into the loader's own snapshot; use it at once and do not store it.
const ResponseHistorySection::Snapshot* ResponseHistorySection::currentSnapshot() const {
  const std::optional<Snapshot>& snapshot = loader_->snapshot();
  if (!snapshot || !snapshot->isCurrent(comparisonDate_, profiles_)) return nullptr;
  return &*snapshot;
}

bool ResponseHistorySection::showsCard() const {
  const Snapshot* snapshot = currentSnapshot();
  return snapshot && snapshot->showsCard();
}

// Has to run after any change to inputs, settings, expansion or selected week, and does so from
// each setter here.
void ResponseHistorySection::refresh() {
  const Snapshot* snapshot = currentSnapshot();
  const bool shows = snapshot && snapshot->showsCard();
  if (shows) {
    const Inclusion inclusion = storedInclusion(defaults_);
    // The values follow the field order of State. The reports are copied, so the card does not
    // depend on the loader keeping its snapshot. While nothing is shown the card keeps its old
    // state and catches up here later.
    card_->setState({snapshot->reports, inclusion.codex, inclusion.claude,
                     storedStatistic(defaults_), isExpanded_, selectedWeek_});
  }
  // Nothing to show takes no room at all.
  layout_->setContentsMargins(0, shows ? kTopPadding : 0, 0, 0);
  // Comes after setState, so a card that appears already expanded does so without animation, as it
  // was still invisible then.
  card_->setVisible(shows);
}

// Spontaneous events come from the window system; the others from the program, such as a switch to
// this page. Settings are normalized before loading starts, and applyInclusion also refreshes when
// nothing changed.
void ResponseHistorySection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window that is only minimised or covered keeps its task.
  if (event->spontaneous()) return;
  // Stored settings with both tools off come back as both on.
  applyInclusion(storedInclusion(defaults_));
  loader_->start();
}

// The counterpart of showEvent: it passes over the same spontaneous events, so start and stop stay
// paired.
void ResponseHistorySection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  loader_->stop();
}

}  // namespace qm
