/*
 * Shows the state of the Safari extension and lets the user check blocking on one chosen website.
 * The settings section holds the selected domain and shares it with the test section it contains.
 * Both sections rebuild their changing widgets in render(), run through a tracker whose callback
 * requests a redraw. While shown, the settings section refreshes the readiness state in a loop
 * that waits between looks; hiding it ends that loop, and hiding the test section cancels the
 * test. Starting or cancelling a test changes the readiness state first and then has the model
 * apply its policy.
 */
#include "ui/browsers/safari_settings_section.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/qt_scheduler.h"
#include "policy/app_model.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/controls/date_text.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"
#include "web/safari_extension_messenger.h"
#include "web/setup_readiness.h"

namespace qm {

const QString SafariBlockingTestSection::kTitle = QStringLiteral("Check that it works");
const QString SafariBlockingTestSection::kExplanation = QStringLiteral(
    "Open a test page in Safari. Only that test link is temporarily blocked, for up to 30 "
    "seconds. Other tabs keep following your normal rules.");
const QString SafariBlockingTestSection::kChooseWebsite = QStringLiteral("Choose a website");
const QString SafariBlockingTestSection::kVerifiedNote = QStringLiteral(
    "This result covers that test page at that time. Each website may need its own Safari "
    "permission; rerun after changing permissions.");
const QString SafariBlockingTestSection::kNoWebsiteHint =
    QStringLiteral("Turn on blocking for a website in Settings → Websites before testing.");

const QString SafariSettingsSection::kAccessExplanation = QStringLiteral(
    "Website access is managed separately in Safari. Test a selected website below to check its "
    "permission and blocking.");
const QString SafariSettingsSection::kEnableExplanation = QStringLiteral(
    "Enable Quillmere in Safari and allow access to your selected websites. Automatic website "
    "blocking follows your agent sessions. Pause it from the menu bar when needed.");

namespace {

// Compares whole strings exactly, so a subdomain or another letter case does not count as the same
// website.
bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// ---- The blocking test.

bool SafariBlockingTestSection::canStartTest(bool isSetupComplete,
                                             const std::string& selectedDomain,
                                             const std::vector<std::string>& enabledWebsites,
                                             bool testActive) {
  // A selection left over from a website since turned off fails here, as does any selection while
  // the list is empty.
  return isSetupComplete && contains(enabledWebsites, selectedDomain) && !testActive;
}

std::string SafariBlockingTestSection::correctedSelection(
    const std::string& selectedDomain, const std::vector<std::string>& enabledWebsites) {
  // With A and B enabled, B stays B and C becomes A, the first in the list. An empty list gives an
  // empty string, which canStartTest() then refuses.
  if (contains(enabledWebsites, selectedDomain)) return selectedDomain;
  return enabledWebsites.empty() ? std::string() : enabledWebsites.front();
}

QString SafariBlockingTestSection::verifiedText(const std::string& domain, Date verifiedAt,
                                                std::string_view localeID,
                                                std::string_view timeZoneID) {
  // The skeleton's j lets the locale choose between 12-hour and 24-hour time; no date is asked
  // for, so the text gives the time alone.
  return QStringLiteral("Blocking verified on ") + qText(domain) + QStringLiteral(" at ") +
         qText(skeletonDateText(verifiedAt, u"jmm", localeID, timeZoneID));
}

// The selection belongs to the caller, must outlive this widget and may be changed by the
// constructor itself. Until the first show, shownWebsites_ is absent, so render() does not correct
// the selection on its own.
SafariBlockingTestSection::SafariBlockingTestSection(AppModel& model, SetupReadiness& readiness,
                                                     std::string& selectedDomain,
                                                     QWidget* parent)
    : QWidget(parent),
      model_(model),
      readiness_(readiness),
      selectedDomain_(selectedDomain),
      layout_(new QVBoxLayout(this)),
      redraw_(this, [this] { render(); }),
      self_(std::make_shared<SafariBlockingTestSection*>(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);
  // Corrected now as well as when shown, so the first show finds nothing to redraw.
  selectedDomain_ = correctedSelection(selectedDomain_, model_.enabledWebsites());
  render();
}

// Callbacks hold only a weak pointer to this shared slot. Nulling it covers the time while the
// members are being destroyed, when locking the slot can still succeed.
SafariBlockingTestSection::~SafariBlockingTestSection() { *self_ = nullptr; }

void SafariBlockingTestSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  auto enabled = model_.enabledWebsites();
  std::string corrected = correctedSelection(selectedDomain_, enabled);
  // Set before the render below, so that render() compares the list with this one and does not
  // take it for a change. From here until hideEvent, render() corrects the selection itself.
  shownWebsites_ = std::move(enabled);
  if (corrected == selectedDomain_) return;
  selectedDomain_ = std::move(corrected);
  render();
}

void SafariBlockingTestSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  shownWebsites_.reset();
  // A test runs only while its section is on screen.
  stopTest();
}

void SafariBlockingTestSection::select(const std::string& domain) {
  if (domain == selectedDomain_) return;
  selectedDomain_ = domain;
  // Goes through redraw_ rather than calling render() directly, because this runs inside the
  // picker's own signal and render() clears the layout that holds the picker.
  redraw_.request();
}

void SafariBlockingTestSection::startTest() {
  std::string domain = selectedDomain_;
  // The button's enabled state dates from the last render, so setup and the website's rule are
  // checked again at the click; if either fails, nothing starts.
  if (!model_.isSetupComplete() || !model_.hasEnabledWebsiteRule(domain)) return;
  readiness_.startTest(domain);
  // The policy file must carry the test before Safari loads its link.
  model_.applyPolicy();
  readiness_.openTestPage({});
}

void SafariBlockingTestSection::stopTest() {
  // Cancelled before the policy is applied, so that the policy applied next is made from the state
  // without the test. hideEvent calls this whether or not a test is active.
  readiness_.cancelTest();
  model_.applyPolicy();
}

void SafariBlockingTestSection::render() {
  tracker_.track(
      [this] {
        std::vector<std::string> enabled = model_.enabledWebsites();
        // A changed list while shown moves the selection to a website that can be tested.
        if (shownWebsites_ && *shownWebsites_ != enabled) {
          // Happens before canStart and the picker are worked out, so both use the corrected
          // value: if B was selected and only A remains, this same pass shows A and judges whether
          // A can be tested.
          selectedDomain_ = correctedSelection(selectedDomain_, enabled);
          shownWebsites_ = enabled;
        }
        bool testActive = readiness_.activeTest().has_value();
        const auto& message = readiness_.testMessage();
        const auto& verifiedDomain = readiness_.verifiedDomain();
        const auto& verifiedAt = readiness_.verifiedAt();
        const auto& bridgeError = model_.browserBridgeError();
        bool canStart =
            canStartTest(model_.isSetupComplete(), selectedDomain_, enabled, testActive);

        // Everything below is created anew on each pass, so no pointer to one of these widgets may
        // be kept beyond the next render.
        clearLayout(*layout_);
        layout_->addWidget(symbolTextLabel(QStringLiteral("checklist"), kTitle, TextStyle::headline,
                                           Palette::primaryText),
                           0, Qt::AlignLeft);
        layout_->addWidget(wrappingLabel(kExplanation, TextStyle::body, Palette::secondaryText));

        auto* pickerRow = new QWidget;
        auto* pickerLayout = new QHBoxLayout(pickerRow);
        pickerLayout->setContentsMargins(0, 0, 0, 0);
        auto* pickerLabel = new PaletteLabel(QStringLiteral("Test website"),
                                             styleFont(TextStyle::body), Palette::primaryText);
        auto* picker = new QComboBox;
        picker->setAccessibleName(QStringLiteral("Test website"));
        // Row 0 carries an empty string as its data, so choosing it clears the selection and
        // leaves the start button disabled after the redraw.
        picker->addItem(kChooseWebsite, QString());
        for (const auto& domain : enabled) picker->addItem(qText(domain), qText(domain));
        int index = picker->findData(qText(selectedDomain_));
        // Websites begin at row 1, so with A and B enabled, B is row 2. A selection not in the
        // list gives -1 and falls back to row 0.
        picker->setCurrentIndex(index < 0 ? 0 : index);
        picker->setEnabled(!testActive);
        // Connected only after the picker is filled and set. Adding the first item already changes
        // the current index, which would otherwise call select() with the empty data and lose the
        // selection.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, picker](int chosen) {
          select(picker->itemData(chosen).toString().toStdString());
        });
        pickerLabel->setBuddy(picker);
        pickerLayout->addWidget(pickerLabel);
        pickerLayout->addWidget(picker, 1);
        layout_->addWidget(pickerRow);

        auto* buttonRow = new QWidget;
        auto* buttons = new QHBoxLayout(buttonRow);
        buttons->setContentsMargins(0, 0, 0, 0);
        auto* start = new GraphiteButton(QStringLiteral("Test Safari blocking"), true);
        start->setEnabled(canStart);
        connect(start, &QAbstractButton::clicked, this, [this] { startTest(); });
        buttons->addWidget(start);
        // During a test the start button stays in place but disabled, through canStart, and the
        // picker is locked, so stopping is the one action offered.
        if (testActive) {
          auto* stop = new GraphiteButton(QStringLiteral("Stop test"));
          connect(stop, &QAbstractButton::clicked, this, [this] { stopTest(); });
          buttons->addWidget(stop);
        }
        buttons->addStretch(1);
        layout_->addWidget(buttonRow);

        if (message) {
          layout_->addWidget(wrappingLabel(qText(*message), TextStyle::callout,
                                           Palette::secondaryText));
        }
        // Both values are needed, since verifiedText() is given the domain and the time together.
        if (verifiedDomain && verifiedAt) {
          layout_->addWidget(symbolTextLabel(QStringLiteral("checkmark.circle.fill"),
                                             verifiedText(*verifiedDomain, *verifiedAt),
                                             TextStyle::body, Palette::success),
                             0, Qt::AlignLeft);
          layout_->addWidget(
              wrappingLabel(kVerifiedNote, TextStyle::caption, Palette::secondaryText));
        }
        if (bridgeError) {
          layout_->addWidget(wrappingLabel(qText(*bridgeError), TextStyle::body,
                                           Palette::warning));
        }
        if (enabled.empty()) {
          layout_->addWidget(wrappingLabel(kNoWebsiteHint, TextStyle::caption,
                                           Palette::secondaryText));
        }
      },
      [self = std::weak_ptr(self_)] {
        // May arrive while the section is being destroyed, hence the check of the slot's content
        // as well as of the lock.
        if (auto section = self.lock(); section && *section) (*section)->redraw_.request();
      });
}

// ---- The settings section.

SafariSettingsSection::StatusAppearance SafariSettingsSection::status(
    std::optional<bool> safariEnabled) {
  // Absent is a third state, apart from disabled, and must be ruled out before the value is read
  // below. It shares the disabled state's symbol and colour, so only the text tells them apart.
  if (!safariEnabled) {
    return {QStringLiteral("Extension status unconfirmed"), QStringLiteral("circle.dotted"),
            Palette::secondaryText};
  }
  if (*safariEnabled) {
    return {QStringLiteral("Extension enabled"), QStringLiteral("checkmark.circle.fill"),
            Palette::success};
  }
  return {QStringLiteral("Extension disabled"), QStringLiteral("circle.dotted"),
          Palette::secondaryText};
}

bool SafariSettingsSection::isAvailable(const SafariServices& services) {
  // Asks only whether the Safari application is found by its bundle identifier; whether the
  // extension is enabled is the matter of status().
  return services.application(kSafariBundleIdentifier).has_value();
}

SafariSettingsSection::SafariSettingsSection(AppModel& model, SetupReadiness& readiness,
                                             Scheduler* scheduler, QWidget* parent)
    : QWidget(parent),
      model_(model),
      readiness_(readiness),
      scheduler_(scheduler),
      redraw_(this, [this] { render(); }),
      self_(std::make_shared<SafariSettingsSection*>(this)) {
  // A scheduler passed in stays the caller's and must outlive the section, whose destructor may
  // cancel a timer on it. Without one, the section makes and owns a Qt scheduler.
  if (!scheduler_) {
    ownScheduler_ = std::make_unique<QtScheduler>();
    scheduler_ = ownScheduler_.get();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  // The changing rows have a container of their own, so render() can clear them without touching
  // the privacy notice or the test section, which would lose a running test.
  auto* rows = new QWidget;
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(16);
  layout->addWidget(rows);
  layout->addWidget(new PrivacyNotice);
  layout->addWidget(new GraphiteDivider);
  testSection_ = new SafariBlockingTestSection(model_, readiness_, selectedDomain_);
  layout->addWidget(testSection_);
  render();
}

SafariSettingsSection::~SafariSettingsSection() {
  *self_ = nullptr;
  // A scheduler from outside can live on after the section, so the waiting refresh is taken back
  // here.
  if (pause_) scheduler_->cancel(*pause_);
}

void SafariSettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A second show without a hide between them must not start a second loop beside the first.
  if (refreshing_) return;
  refreshing_ = true;
  refreshLoop(++loop_);
}

void SafariSettingsSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refreshing_ = false;
  // Makes a refresh still under way stale: shown as loop 5, the section moves to 6 on hiding and 7
  // on the next show, so a late answer to 5 matches neither and posts no timer.
  ++loop_;
  if (pause_) scheduler_->cancel(*pause_);
  pause_.reset();
}

void SafariSettingsSection::refreshLoop(std::uint64_t loop) {
  // The timer that led here has fired, so its id is dropped and hideEvent cannot cancel a spent
  // one.
  pause_.reset();
  // The interval is counted from the end of a refresh, not its start, so a slow answer delays the
  // next look instead of overlapping with it. If the completion is not called, the loop rests
  // until the section is hidden and shown again.
  readiness_.refresh([self = std::weak_ptr(self_), loop] {
    auto section = self.lock();
    if (!section || !*section || (*section)->loop_ != loop) return;
    SafariSettingsSection& owner = **section;
    // The id is kept so that hiding or destroying the section can cancel the wait.
    owner.pause_ = owner.scheduler_->postAfter(kRefreshInterval, [self, loop] {
      auto again = self.lock();
      if (again && *again && (*again)->loop_ == loop) (*again)->refreshLoop(loop);
    });
  });
}

void SafariSettingsSection::render() {
  tracker_.track(
      [this] {
        StatusAppearance shown = status(readiness_.safariEnabled());
        const auto& bridgeError = model_.browserBridgeError();
        const auto& settingsError = readiness_.settingsError();

        // Clears only the upper rows; the test section below redraws itself through its own
        // tracker.
        clearLayout(*rows_);
        rows_->addWidget(symbolTextLabel(shown.symbol, shown.text, TextStyle::body, shown.color), 0,
                         Qt::AlignLeft);
        rows_->addWidget(
            wrappingLabel(kAccessExplanation, TextStyle::callout, Palette::secondaryText));
        rows_->addWidget(wrappingLabel(kEnableExplanation, TextStyle::callout,
                                       Palette::secondaryText));
        auto* open = new GraphiteButton(QStringLiteral("Open Safari extension settings"), true);
        connect(open, &QAbstractButton::clicked, this,
                [this] { readiness_.openSafariExtensionSettings({}); });
        rows_->addWidget(open, 0, Qt::AlignLeft);
        // The two errors are independent, so both can show at once, the bridge error first.
        if (bridgeError) {
          rows_->addWidget(wrappingLabel(qText(*bridgeError), TextStyle::callout,
                                         Palette::warning));
        }
        if (settingsError) {
          rows_->addWidget(wrappingLabel(qText(*settingsError), TextStyle::callout,
                                         Palette::warning));
        }
      },
      [self = std::weak_ptr(self_)] {
        // Only requests a redraw, and does nothing once the destructor has nulled the slot.
        if (auto section = self.lock(); section && *section) (*section)->redraw_.request();
      });
}

}  // namespace qm
