#include "ui/tray/tray_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/scheduler.h"
#include "policy/app_model.h"
#include "ui/blocking/blocking_control.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/main_window/application_shell.h"
#include "ui/overview/session_row.h"
#include "ui/settings/app_rules_editor.h"
#include "ui/settings/settings_blocking_columns.h"
#include "ui/tray/tray_quit_controls.h"
#include "ui/update/update_available_row.h"
#include "ui/usage/provider_usage_section.h"
#include "web/setup_readiness.h"

namespace qm {

namespace {

QWidget* padded(QWidget* content, int left, int top, int right, int bottom) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(content);
  return box;
}

}  // namespace

TrayView::TrayView(AppModel& model, ApplicationShell& shell, TrayViewServices services,
                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      shell_(shell),
      services_(std::move(services)),
      navigation_{shell_, services_.selectSettingsSection, services_.openSettingsWindow,
                  services_.leave},
      usageSource_(model),
      followLater_(this, [this] { follow(); }, &services_.views.scheduler),
      checks_(new OnScreenRefresh(this, [this] { refreshChecks(); })) {
  setFixedWidth(tray_layout::kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // --- Status block.
  auto* status = new QWidget(this);
  auto* statusColumn = new QVBoxLayout(status);
  statusColumn->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  statusColumn->setSpacing(kStatusSpacing);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->addWidget(new BrandIcon(kBrandIconSize, status), 0, Qt::AlignVCenter);
  header->addWidget(new PaletteLabel(QString::fromLatin1(kName),
                                     systemFont(kNamePixelSize, QFont::Medium),
                                     Palette::primaryText, status),
                    0, Qt::AlignVCenter);
  header->addStretch(1);
  settings_ = new SymbolSquareButton(QStringLiteral("gearshape"), kSettingsButtonSide, status);
  settings_->setAccessibleName(QString::fromLatin1(kSettingsTitle));
  settings_->setToolTip(QString::fromLatin1(kSettingsTitle));
  // The section last chosen stays: the gear opens Settings where the user left it.
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    if (services_.leave) services_.leave();
    ensureRegularPolicy(shell_);
    if (services_.openSettingsWindow) services_.openSettingsWindow();
    shell_.activate();
  });
  header->addWidget(settings_, 0, Qt::AlignVCenter);
  statusColumn->addLayout(header);

  updateRow_ = new UpdateAvailableRow(services_.availableVersion, [this] {
    shell_.activate();
    if (services_.checkForUpdates) services_.checkForUpdates();
  });
  statusColumn->addWidget(updateRow_);

  auto* controls = new QVBoxLayout;
  controls->setSpacing(kControlsSpacing);
  auto* channels = new QHBoxLayout;
  channels->setSpacing(kControlsSpacing);
  auto issueLink = [this](BlockingChannel channel) {
    return [this, channel](const BlockingIssue& issue) { handleIssueAction(channel, issue); };
  };
  websites_ = new BlockingControl(model_, BlockingChannel::websites,
                                  issueLink(BlockingChannel::websites), status);
  apps_ = new BlockingControl(model_, BlockingChannel::apps, issueLink(BlockingChannel::apps),
                              status);
  channels->addWidget(websites_, 1, Qt::AlignTop);
  channels->addWidget(apps_, 1, Qt::AlignTop);
  controls->addLayout(channels);
  if (services_.companion) {
    mobile_ = new MobileBlockingControl(*services_.companion, services_.views.clock,
                                        services_.views.scheduler, status);
    // The panel's half column is too narrow for "Block on iPhone & iPad" at the desktop's usual
    // font: the control takes the whole row under the two channels.
    if (QWidget* filler = mobile_->columns()->placeholder()) filler->hide();
    controls->addWidget(mobile_);
  }
  statusColumn->addLayout(controls);

  status_ = new PaletteLabel({}, systemFont(kStatusPixelSize, QFont::Medium),
                             Palette::primaryText, status);
  status_->setWordWrap(true);
  statusColumn->addWidget(status_);
  counts_ = new SessionCounts(model_.sessionSummary(), status);
  statusColumn->addWidget(counts_, 0, Qt::AlignLeft);
  usage_ = new ProviderUsageSection(usageSource_, /*compact=*/true, services_.views, status);
  statusColumn->addWidget(usage_);
  column->addWidget(status);

  column->addWidget(new GraphiteDivider(this));

  // --- The hint while nothing is observed.
  emptyHint_ = new PaletteLabel(QString::fromUtf8(kOverviewEmptyHint),
                                styleFont(TextStyle::callout), Palette::secondaryText);
  emptyHint_->setWordWrap(true);
  emptyHintBox_ = padded(emptyHint_, kPadding, kPadding, kPadding, kPadding);
  emptyHintBox_->setParent(this);
  column->addWidget(emptyHintBox_);

  // --- The session list.
  auto* listContent = new QWidget;
  auto* listColumn = new QVBoxLayout(listContent);
  listColumn->setContentsMargins(kPadding, 0, kPadding, 0);
  listColumn->setSpacing(0);
  SessionSection::Services groupServices{
      {services_.views.launcher, services_.views.icons},
      model_.defaults(),
      [this](const AgentSession& session) { model_.toggleIgnoredSession(session); }};
  for (SessionGroup group : {SessionGroup::needsInput, SessionGroup::recentlyWorking,
                             SessionGroup::inactive, SessionGroup::working}) {
    auto* entry = new TraySessionGroup(group, groupServices, listContent);
    connect(entry, &SessionSection::expansionChanged, this, &TrayView::refresh);
    groups_.push_back(entry);
    listColumn->addWidget(entry);
  }
  listColumn->addStretch(1);
  list_ = new OverlayScrollView(Qt::Vertical, listContent, this, &services_.views.scheduler);
  // Laid out anew: the height may be cut short to end after a whole row.
  listContent->installEventFilter(this);
  // The list is capped in height: what goes on below shows that it does.
  list_->setOverflowCue(OverlayScrollView::OverflowCue::fade);
  column->addWidget(list_);

  // --- The quit row.
  openOverview_ = new GraphiteButton(QString::fromLatin1(kOpenOverviewTitle), true);
  connect(openOverview_, &QAbstractButton::clicked, this, [this] { openOverview(); });
  quit_ = new TrayQuitControls(openOverview_, services_.quit, /*monitoringEnabled=*/true);
  QWidget* quitBox = padded(quit_, kPadding, kPadding, kPadding, kPadding);
  quitBox->setParent(this);
  column->addWidget(quitBox);

  follow();
}

TrayView::~TrayView() = default;

BlockingControl* TrayView::blockingControl(BlockingChannel channel) const {
  return channel == BlockingChannel::websites ? websites_ : apps_;
}

TraySessionGroup* TrayView::group(SessionGroup group) const {
  return static_cast<TraySessionGroup*>(sessionSectionOf(groups_, group));
}

void TrayView::openOverview() { tray_layout::openOverview(navigation_); }

void TrayView::openSettings(SettingsSection section) {
  tray_layout::openSettings(navigation_, section);
}

void TrayView::handleIssueAction(BlockingChannel channel, const BlockingIssue& issue) {
  tray_layout::IssueHandlers handlers;
  handlers.enableBlocking = [this](BlockingChannel which) { model_.enableBlocking(which); };
  if (SetupReadiness* readiness = services_.readiness) {
    handlers.openExtensionSettings = [readiness](std::function<void(bool)> done) {
      // The readiness runs this only while it exists, so it may be read again here.
      readiness->openSafariExtensionSettings(
          [readiness, done = std::move(done)] { done(readiness->settingsError().has_value()); });
    };
  }
  tray_layout::handleIssueAction(navigation_, handlers, channel, issue);
}

void TrayView::refresh() { follow(); }

void TrayView::follow() {
  struct Reading {
    ObservedSessionSummary summary;
    std::vector<AgentSession> sessions;
    std::set<std::string> ignored;
    bool usageShown = false;
    bool checksKey = false;
  };
  // Everything the panel shows is read here, so that a change of any of it draws it again.
  Reading reading = tracker_.track(
      [this] {
        Reading read;
        read.summary = model_.sessionSummary();
        read.sessions = model_.sessions();
        read.ignored = model_.ignoredWorkingSessionIDs();
        read.usageShown = !model_.usageObservations().empty();
        read.checksKey = safariRefreshKey(model_.enabledChannels(), model_.enabledWebsites());
        return read;
      },
      [this] { followLater_.request(); });

  status_->setText(dashboardHeadingMessage(reading.summary));
  counts_->setSummary(reading.summary);

  std::vector<OverviewSectionContent> contents = showSessionSections(
      groups_, model_, reading.sessions, reading.ignored, services_.views.clock.now());
  // Every group empty: nothing is observed at all.
  bool nothingObserved = std::all_of(contents.begin(), contents.end(),
                                     [](const auto& content) { return content.sessions.empty(); });
  emptyHintBox_->setVisible(nothingObserved);
  int visibleRows = 0;
  for (const OverviewSectionContent& content : contents) {
    visibleRows += static_cast<int>(visibleSessionCount(
        content.group, content.sessions.size(), group(content.group)->isExpanded()));
  }
  const int displayed = static_cast<int>(contents.size());
  listHeight_ = tray_layout::listHeight(visibleRows, displayed, reading.usageShown);
  fitListToWholeRows();

  checks_->follow(reading.checksKey);
}

void TrayView::fitListToWholeRows() {
  QWidget* content = list_->widget();
  // Ends where a caption line or a row (with its divider) ends, so that a list that scrolls never
  // shows half a row; nothing to cut while it all fits.
  std::vector<int> ends;
  for (SessionSection* section : groups_) {
    if (section->isHidden()) continue;
    ends.push_back(section->mapTo(content, QPoint(0, 0)).y());
    // The caption line alone still tells the group and its count.
    ends.push_back(section->rowsBlock()->mapTo(content, QPoint(0, 0)).y());
    for (SessionRow* row : section->rows()) {
      ends.push_back(row->mapTo(content, QPoint(0, row->height())).y() + 1);
    }
  }
  list_->setFixedHeight(tray_layout::wholeRowsHeight(listHeight_, content->height(), ends));
}

bool TrayView::eventFilter(QObject* watched, QEvent* event) {
  // The rows are placed once the content's layout has handled its new size, after this filter:
  // the fit waits for the next turn of the event loop.
  if (watched == list_->widget() && event->type() == QEvent::Resize && !fitPending_) {
    fitPending_ = true;
    QTimer::singleShot(0, this, [this] {
      fitPending_ = false;
      fitListToWholeRows();
    });
  }
  return QWidget::eventFilter(watched, event);
}

void TrayView::refreshChecks() {
  ++refreshes_;
  model_.refreshAccessibility();
  // Nothing waits for Safari's answer: it arrives through the readiness's values.
  model_.refreshSafariExtension();
}

void TrayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

}  // namespace qm
