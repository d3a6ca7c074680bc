/*
 * Builds the scrolling overview page and keeps it in step with the model. The free functions at
 * the top turn model values into texts, colours and section lists, and the widgets below lay them
 * out and draw them. The page's widgets are built once in the constructor; after that `follow()`
 * reads the model inside the tracker and hands the values to the existing widgets. A tracked
 * change only requests a later `follow()`, whereas `refresh()` runs it directly. An ignore action
 * goes the other way, as a call on the model.
 */
#include "ui/overview/overview_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "platform/scheduler.h"
#include "policy/app_model.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/overview/session_section.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"
#include "ui/usage/provider_usage_section.h"

namespace qm {

// --- Decisions -----------------------------------------------------------------------------------

QString dashboardHeadingMessage(const ObservedSessionSummary& summary) {
  // The order is the priority: with one session needing input and three working, the message is
  // about the input.
  if (summary.needsInput >= 1) return QStringLiteral("An observed session needs your input.");
  if (summary.working >= 1) return QStringLiteral("Your agents are working.");
  if (summary.idle >= 1) return QStringLiteral("All observed sessions are idle.");
  return QStringLiteral("Waiting for live sessions.");
}

// Zero counts are kept, so there are always five parts: 2, 0 and 1 give "2 need input | 0 idle | 1
// working". The first part takes the warning colour from a count of one upwards.
std::vector<SessionCountsPart> sessionCountsParts(const ObservedSessionSummary& summary) {
  auto count = [](std::int64_t value, const char* label) {
    return QString::asprintf("%lld", static_cast<long long>(value)) + QLatin1String(label);
  };
  QString separator = QStringLiteral(" | ");
  return {
      {count(summary.needsInput, " need input"),
       summary.needsInput >= 1 ? Palette::warning : Palette::secondaryText},
      {separator, Palette::secondaryText},
      {count(summary.idle, " idle"), Palette::secondaryText},
      {separator, Palette::secondaryText},
      {count(summary.working, " working"), Palette::success},
  };
}

std::vector<OverviewSectionContent> overviewSections(const std::vector<AgentSession>& sessions,
                                                     Date now) {
  std::map<SessionGroup, std::vector<AgentSession>> groups = groupedSessions(sessions, now);
  std::vector<OverviewSectionContent> sections;
  for (SessionGroup group : {SessionGroup::needsInput, SessionGroup::recentlyWorking,
                             SessionGroup::inactive, SessionGroup::working}) {
    auto found = groups.find(group);
    std::vector<AgentSession> members;
    // Each group is visited once, so its list can be moved out of the local map instead of copied.
    if (found != groups.end()) members = std::move(found->second);
    // The other three groups stay in the result even without members, which keeps their sections
    // visible on the page.
    if (group == SessionGroup::needsInput && members.empty()) continue;
    sections.push_back({group, std::move(members)});
  }
  return sections;
}

SessionSection* sessionSectionOf(const std::vector<SessionSection*>& sections,
                                 SessionGroup group) {
  for (SessionSection* section : sections) {
    if (section->group() == group) return section;
  }
  return nullptr;
}

std::vector<OverviewSectionContent> showSessionSections(
    const std::vector<SessionSection*>& sections, const AppModel& model,
    const std::vector<AgentSession>& sessions, const std::set<std::string>& ignored, Date now) {
  std::vector<OverviewSectionContent> contents = overviewSections(sessions, now);
  // `ignored` is held by reference, and in `OverviewView::follow` that set belongs to a local
  // value, so a section must not keep this callback beyond the call that receives it.
  auto rowInputs = [&model, &ignored](const AgentSession& session) {
    return SessionRowInputs{session, model.accountLabel(session), ignored.contains(session.id)};
  };
  for (SessionSection* section : sections) {
    // Matched by group and not by position: without a session needing input there are three
    // contents for the page's four sections, and the indexes would be off by one.
    auto found = std::find_if(contents.begin(), contents.end(), [section](const auto& content) {
      return content.group == section->group();
    });
    if (found == contents.end()) {
      // Emptied as well as hidden, so that no rows of an earlier reading remain in the section.
      section->setSessions({}, rowInputs);
      section->setVisible(false);
      continue;
    }
    section->setSessions(found->sessions, rowInputs);
    section->setVisible(true);
  }
  return contents;
}

bool safariRefreshKey(const std::set<BlockingChannel>& enabledChannels,
                      const std::vector<std::string>& enabledWebsites) {
  return enabledChannels.contains(BlockingChannel::websites) && !enabledWebsites.empty();
}

bool showsSafariBlockingWarning(const std::set<BlockingChannel>& enabledChannels,
                                const std::vector<std::string>& enabledWebsites,
                                const std::optional<bool>& safariEnabled) {
  // While Safari has not answered, nothing is known to be wrong.
  return safariRefreshKey(enabledChannels, enabledWebsites) && safariEnabled.has_value() &&
         !*safariEnabled;
}

// --- Counts --------------------------------------------------------------------------------------

namespace {

// Measuring and painting both take their font from here; if they differed, the text would no
// longer fit the size hint.
QFont countsFont() { return systemFont(SessionCounts::kPixelSize, QFont::Normal, true); }

}  // namespace

SessionCounts::SessionCounts(const ObservedSessionSummary& summary, QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleElement(this, QAccessible::StaticText);
  setSummary(summary);
}

void SessionCounts::setSummary(const ObservedSessionSummary& summary) {
  std::vector<SessionCountsPart> parts = sessionCountsParts(summary);
  // Compares what would be shown, not the summary itself, so a change that leaves texts and
  // colours alone causes neither a new layout nor a repaint. The constructor's first call always
  // passes, because `parts_` starts empty.
  if (parts == parts_) return;
  parts_ = std::move(parts);
  setAccessibleName(text());
  updateGeometry();
  update();
}

QString SessionCounts::text() const {
  QString whole;
  for (const SessionCountsPart& part : parts_) whole += part.text;
  return whole;
}

QSize SessionCounts::sizeHint() const {
  QFont font = countsFont();
  // Rounded up, because the widget has a fixed size policy and a fraction rounded down could clip
  // the last glyph.
  return ceiledSize(QSizeF(tabularTextWidth(text(), font), QFontMetricsF(font).height()));
}

void SessionCounts::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font = countsFont();
  QFontMetricsF metrics(font);
  qreal x = 0;
  // Centres the line vertically and then steps down to the baseline: a height of 16 with a font
  // height of 14 and an ascent of 11 gives 1 + 11 = 12.
  qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  for (const SessionCountsPart& part : parts_) {
    painter.setPen(part.color());
    drawTabularText(painter, QPointF(x, baseline), part.text, font);
    x += tabularTextWidth(part.text, font);
  }
}

// --- Heading -------------------------------------------------------------------------------------

DashboardHeading::DashboardHeading(const ObservedSessionSummary& summary, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  titleRow->addWidget(new BrandIcon(32, this), 0, Qt::AlignVCenter);
  title_ = new PaletteLabel(QStringLiteral("Overview"), systemFont(kTitlePixelSize, QFont::DemiBold),
                            Palette::primaryText, this);
  setAccessibleElement(title_, QAccessible::Heading);
  title_->setAccessibleName(title_->text());
  titleRow->addWidget(title_, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  column->addLayout(titleRow);

  message_ = new PaletteLabel({}, styleFont(TextStyle::title3), Palette::secondaryText, this);
  message_->setWordWrap(true);
  column->addWidget(message_);
  counts_ = new SessionCounts(summary, this);
  column->addWidget(counts_, 0, Qt::AlignLeft);
  // Gives the message label its first text, since it was created empty. The counts already hold
  // this summary and return early.
  setSummary(summary);
}

void DashboardHeading::setSummary(const ObservedSessionSummary& summary) {
  message_->setText(dashboardHeadingMessage(summary));
  counts_->setSummary(summary);
}

// --- Safari warning ------------------------------------------------------------------------------

SafariBlockingWarning::SafariBlockingWarning(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new GraphiteDivider(this));
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  QFont font = styleFont(TextStyle::caption);
  auto* symbol = new SymbolTextView(
      SymbolTextLayout{QStringLiteral("exclamationmark.circle"), font, 0, {}, font},
      Palette::warning, this);
  // The symbol adds nothing to the sentence beside it, so assistive technology is given the text
  // alone.
  setAccessibilityHidden(symbol);
  line->addWidget(symbol, 0, Qt::AlignTop);
  label_ = new PaletteLabel(QString::fromUtf8(kSafariBlockingWarningText), font, Palette::warning,
                            this);
  label_->setWordWrap(true);
  line->addWidget(label_, 1);
  column->addLayout(line);
}

// --- Overview ------------------------------------------------------------------------------------

// The scrolled content: the column at most its maximum width, centred in the whole width.
class OverviewView::CentredColumn : public QWidget {
 public:
  void setColumn(QWidget* column) {
    column_ = column;
    // The column is placed by hand and not by a layout of this widget, so its layout requests have
    // to be caught with a filter.
    column->installEventFilter(this);
  }
  int columnWidth(int width) const { return std::min(width, kMaximumColumnWidth); }

  QSize sizeHint() const override { return column_ ? column_->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override {
    return column_ ? column_->minimumSizeHint() : QSize();
  }
  bool hasHeightForWidth() const override { return column_ && column_->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    // Asks for the height at the width the column will really get. In a view 1400 wide the text
    // wraps at 1060, and a height taken for 1400 could be too small for it.
    return column_ ? column_->heightForWidth(columnWidth(width)) : 0;
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The column's contents changed: the scroll view sizes this content anew.
    if (watched == column_ && event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      // Posted and not sent: the filter runs before the column has handled its own request, and
      // the placement should follow that. The event reaches `event()` below, which places the
      // column again.
      QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
    // The event must go on to the column, whose own layout still has to act on it.
    return false;
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
  }

 private:
  void place() {
    if (!column_) return;
    // A width of 1400 gives a column of 1060 at x = 170; a width of 800 gives the full 800 at x =
    // 0. The column takes the whole height in both cases.
    int width = columnWidth(this->width());
    column_->setGeometry((this->width() - width) / 2, 0, width, height());
  }

  QWidget* column_ = nullptr;
};

std::vector<ProviderObservation> AppModelUsageSource::usageObservations() const {
  return model_.usageObservations();
}

// Members are initialised in the order of their declaration, so `services_` must stay declared
// before `followLater_`, which takes the scheduler from it.
OverviewView::OverviewView(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      usageSource_(model),
      followLater_(this, [this] { follow(); }, &services_.views.scheduler),
      safariRefresh_(new OnScreenRefresh(this, [this] { refreshSafari(); })) {
  auto* content = new CentredColumn;
  column_ = new QWidget(content);
  content->setColumn(column_);

  auto* stack = new QVBoxLayout(column_);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(kSpacing);

  // Heading and history share one block with no spacing of its own, so the page's gap of 22 does
  // not fall between them.
  auto* headingBlock = new QWidget(column_);
  auto* headingColumn = new QVBoxLayout(headingBlock);
  headingColumn->setContentsMargins(0, 0, 0, 0);
  headingColumn->setSpacing(0);
  heading_ = new DashboardHeading(model_.sessionSummary(), headingBlock);
  headingColumn->addWidget(heading_);
  // Recorded before the section is made from the same values, so that the first `follow()` finds
  // them unchanged and does not make the new card reload.
  historyInputs_ = {model_.responseComparisonDate(), model_.usageProfiles(),
                    model_.overviewRequest()};
  responseHistory_ = new ResponseHistorySection(historyInputs_.comparisonDate,
                                                historyInputs_.profiles,
                                                historyInputs_.overviewRequest, services_.history,
                                                headingBlock);
  headingColumn->addWidget(responseHistory_);
  stack->addWidget(headingBlock);

  usage_ = new ProviderUsageSection(usageSource_, /*compact=*/false, services_.views, column_);
  stack->addWidget(usage_);
  stack->addWidget(new GraphiteDivider(column_));

  // The hint sits in a box of its own so that hiding the box also removes the padding above and
  // below the text.
  emptyHintBox_ = new QWidget(column_);
  auto* hintBox = new QVBoxLayout(emptyHintBox_);
  hintBox->setContentsMargins(0, kEmptyHintPadding, 0, kEmptyHintPadding);
  emptyHint_ = new PaletteLabel(QString::fromUtf8(kOverviewEmptyHint), styleFont(TextStyle::body),
                                Palette::secondaryText, emptyHintBox_);
  emptyHint_->setWordWrap(true);
  hintBox->addWidget(emptyHint_);
  stack->addWidget(emptyHintBox_);

  SessionSection::Services sectionServices{
      {services_.views.launcher, services_.views.icons},
      model_.defaults(),
      [this](const AgentSession& session) { model_.toggleIgnoredSession(session); }};
  // The same groups in the same order as in `overviewSections`. A group added there but not here
  // would be listed in the result and have no section to show it.
  for (SessionGroup group : {SessionGroup::needsInput, SessionGroup::recentlyWorking,
                             SessionGroup::inactive, SessionGroup::working}) {
    auto* section =
        new SessionSection(group, sectionServices, SessionSectionForm::overview, column_);
    // Expanding or collapsing updates the page directly, without waiting for the scheduler.
    connect(section, &SessionSection::expansionChanged, this, &OverviewView::refresh);
    sections_.push_back(section);
    stack->addWidget(section);
  }

  safariWarning_ = new SafariBlockingWarning(column_);
  stack->addWidget(safariWarning_);
  // A window taller than the page leaves the room below it.
  stack->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scrollView_ = new OverlayScrollView(Qt::Vertical, content, this, &services_.views.scheduler);
  outer->addWidget(scrollView_);

  // Besides filling the page for the first time, this starts the tracking; until it runs, no
  // change in the model reaches the view.
  follow();
}

OverviewView::~OverviewView() = default;

SessionSection* OverviewView::section(SessionGroup group) const {
  return sessionSectionOf(sections_, group);
}

void OverviewView::refresh() { follow(); }

// Takes one complete reading and then applies it. The reading holds its own copies, so the widgets
// are all updated from the same state even if the model changes meanwhile. A later change of a
// tracked value requests another run, which tracks again. A new model value shown on the page
// belongs inside the tracked function, since one read outside it would not bring about an update.
void OverviewView::follow() {
  struct Reading {
    ObservedSessionSummary summary;
    std::vector<AgentSession> sessions;
    std::set<std::string> ignored;
    bool safariKey = false;
    bool showsWarning = false;
    std::optional<Date> comparisonDate;
    std::vector<UsageProfile> profiles;
    std::optional<Uuid> overviewRequest;
  };
  // Everything the page shows is read here, so that a change of any of it draws the page again.
  Reading reading = tracker_.track(
      [this] {
        Reading read;
        read.summary = model_.sessionSummary();
        read.sessions = model_.sessions();
        read.ignored = model_.ignoredWorkingSessionIDs();
        const std::set<BlockingChannel>& channels = model_.enabledChannels();
        std::vector<std::string> websites = model_.enabledWebsites();
        // Computed whether or not Safari is installed; only the warning depends on that.
        read.safariKey = safariRefreshKey(channels, websites);
        read.showsWarning =
            services_.safariInstalled &&
            showsSafariBlockingWarning(channels, websites, model_.setup().safariEnabled());
        read.comparisonDate = model_.responseComparisonDate();
        read.profiles = model_.usageProfiles();
        read.overviewRequest = model_.overviewRequest();
        return read;
      },
      [this] { followLater_.request(); });

  heading_->setSummary(reading.summary);
  // The card reloads on a new request, so it hears only of changes.
  if (reading.comparisonDate != historyInputs_.comparisonDate ||
      reading.profiles != historyInputs_.profiles ||
      reading.overviewRequest != historyInputs_.overviewRequest) {
    // The profiles are copied here before the next statement moves them away; in the opposite
    // order an empty list could be remembered and the next run would see a change that never
    // happened.
    historyInputs_ = {reading.comparisonDate, reading.profiles, reading.overviewRequest};
    responseHistory_->setInputs(reading.comparisonDate, std::move(reading.profiles),
                                reading.overviewRequest);
  }
  // Depends on all sessions, not on the visible sections, since three of those are shown even when
  // empty.
  emptyHintBox_->setVisible(reading.sessions.empty());

  showSessionSections(sections_, model_, reading.sessions, reading.ignored,
                      services_.views.clock.now());

  safariWarning_->setVisible(reading.showsWarning);
  // Comes from the same reading as the warning, so both judge the same channels and websites.
  safariRefresh_->follow(reading.safariKey);
}

void OverviewView::refreshSafari() {
  // Counts requests made, not answers received.
  ++safariRefreshes_;
  // Nothing waits for the answer: a new one arrives through the readiness's values.
  model_.refreshSafariExtension();
}



}  // namespace qm
