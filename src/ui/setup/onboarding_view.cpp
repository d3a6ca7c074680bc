#include "ui/setup/onboarding_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

#include "companion/companion_host.h"
#include "notify/session_notification_center.h"
#include "platform/login_item_service.h"
#include "platform/workspace.h"
#include "policy/app_model.h"
#include "ui/browsers/browser_path_texts.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/browsers/safari_settings_section.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/settings/notification_settings_section.h"
#include "ui/setup/launch_at_login_setup_section.h"
#include "ui/setup/setup_agents_section.h"
#include "ui/setup/setup_apps_section.h"
#include "ui/setup/setup_safari_section.h"
#include "ui/setup/setup_step_header.h"
#include "ui/setup/setup_websites_section.h"
#include "web/chrome_browser.h"
#include "web/setup_readiness.h"

namespace qm {

// The navigation's view of the central model, the browsers, the notification center and the
// sheet's login control.
class OnboardingView::Environment final : public SetupFlowEnvironment {
 public:
  Environment(AppModel& model, SessionNotificationCenter* notifications,
              LaunchAtLoginControl& login, bool safariAvailable, bool chromeConfigured,
              bool chromeBrowserFound, std::function<void()> onClose)
      : model_(model),
        notifications_(notifications),
        login_(login),
        safariAvailable_(safariAvailable),
        chromeConfigured_(chromeConfigured),
        chromeBrowserFound_(chromeBrowserFound),
        onClose_(std::move(onClose)) {}

  void startModel() override { model_.start(); }
  void refreshReadiness(std::function<void()> done) override {
    model_.setup().refresh(std::move(done));
  }
  void refreshSafariConnectionCheck() override { model_.refreshSafariConnectionCheck(); }
  void resetSafariConnectionCheck() override { model_.resetSafariConnectionCheck(); }
  WebsiteStepState websiteStep() const override {
    return {.safariAvailable = safariAvailable_,
            .safariEnabled = model_.setup().safariEnabled(),
            .safariConnection = model_.setup().safariConnection().kind(),
            .chromeConfigured = chromeConfigured_,
            .chromeBrowserFound = chromeBrowserFound_.get(),
            .chromeConnected = model_.chromeConnected()};
  }
  // Google Chrome or Chromium, as the website step's Chrome section last found it.
  Observable<bool>& chromeBrowserFound() { return chromeBrowserFound_; }
  bool notificationsRequesting() const override {
    return notifications_ && notifications_->requesting();
  }
  void setNotificationsRequesting(bool requesting) override {
    if (notifications_) notifications_->setRequesting(requesting);
  }
  void requestNotificationAuthorization() override {
    if (notifications_) notifications_->requestAuthorization();
  }
  void refreshNotificationAuthorization(std::function<void()> done) override {
    if (notifications_) {
      notifications_->refreshAuthorization(std::move(done));
    } else if (done) {
      done();
    }
  }
  void enableLaunchAtLogin() override { login_.setEnabled(true); }
  bool loginItemUpdating() const override { return login_.isUpdating(); }
  void close() override {
    if (onClose_) onClose_();
  }

 private:
  AppModel& model_;
  SessionNotificationCenter* notifications_;
  LaunchAtLoginControl& login_;
  bool safariAvailable_;
  bool chromeConfigured_;
  Observable<bool> chromeBrowserFound_;
  std::function<void()> onClose_;
};

namespace {

// "Next asks for … permission": shown only while the center could ask, following it.
class SetupPermissionHint final : public PaletteLabel {
 public:
  explicit SetupPermissionHint(SessionNotificationCenter& center)
      : PaletteLabel(qText(NotificationSettingsSection::kSetupPermissionHint),
                     styleFont(TextStyle::callout), Palette::secondaryText),
        center_(center),
        refollow_(this, [this] { follow(); }),
        self_(std::make_shared<SetupPermissionHint*>(this)) {
    setObjectName(QStringLiteral("setupPermissionHint"));
    setWordWrap(true);
    follow();
  }
  ~SetupPermissionHint() override { *self_ = nullptr; }

 private:
  void follow() {
    setVisible(tracker_.track([this] { return center_.canRequestAuthorization(); },
                              [self = std::weak_ptr(self_)] {
                                if (auto hint = self.lock(); hint && *hint) (*hint)->refollow_.request();
                              }));
  }

  SessionNotificationCenter& center_;
  ObservationTracker tracker_;
  CoalescedCall refollow_;
  std::shared_ptr<SetupPermissionHint*> self_;
};

}  // namespace

OnboardingView::OnboardingView(AppModel& model, std::function<void()> onClose,
                               OnboardingServices services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      loginControl_(std::make_unique<LaunchAtLoginControl>(*services_.loginItems)),
      environment_(std::make_unique<Environment>(
          model, services_.notifications, *loginControl_,
          SafariSettingsSection::isOffered(services_.readiness, services_.safari),
          services_.chromeExtensionID.has_value(),
          services_.chromeExtensionID &&
              findChromeBrowser(services_.chrome.workspace ? *services_.chrome.workspace
                                                           : Workspace::system()),
          std::move(onClose))),
      navigation_(std::make_unique<SetupNavigation>(
          *environment_, services_.scheduler ? *services_.scheduler : model.mainScheduler())),
      redraw_(this, [this] { redrawBar(); }),
      self_(std::make_shared<OnboardingView*>(this)) {
  setFixedSize(kSize);
  setAutoFillBackground(false);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  header_ = new SetupStepHeader(navigation_->step());
  layout_->addWidget(header_);
  layout_->addWidget(new GraphiteDivider);
  // The scroll area of the step goes between the two dividers (index 2).
  layout_->addWidget(new GraphiteDivider);
  bar_ = new QWidget;
  barLayout_ = new QHBoxLayout(bar_);
  barLayout_->setContentsMargins(kBarPadding, kBarPadding, kBarPadding, kBarPadding);
  barLayout_->setSpacing(kBarSpacing);
  layout_->addWidget(bar_);

  // A step's own action that hides or disables the focused control (the mobile step's "Pair
  // Device", a website's "Add") lets Qt pass the focus on to the next control, often "Back",
  // while Return goes to the primary button: the focus goes to that button instead. A text field
  // that takes the focus is watched for Return while it is empty.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget* old, QWidget* now) { followFocus(old, now); });
  stepSubscription_ = navigation_->subscribe([this](SetupStep) { showStep(); });
  loginSubscription_ = loginControl_->subscribe([this] { redraw_.request(); });
  connect(&model_, &AppModel::chromeConnectedChanged, this, [this] { redraw_.request(); });
  showStep();
}

OnboardingView::~OnboardingView() {
  *self_ = nullptr;
  // The controls go below, and with them the focus.
  QObject::disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  stepSubscription_.reset();
  browserSubscription_.reset();
  // The step views (also those of earlier steps awaiting deletion) watch the login control and
  // the navigation, which are members: they go first.
  const QObjectList children = this->children();
  for (QObject* child : children) {
    if (child->isWidgetType()) delete child;
  }
  navigation_.reset();
}

void OnboardingView::showStep() {
  const SetupStep step = navigation_->step();
  // The old step's controls leave with the focus: that is no action of the step's.
  QScopedValueRollback changing(changingStep_, true);
  browserSubscription_.reset();
  header_->setStep(step);
  // A new scroll area for each step, so that the step starts scrolled to the top.
  if (scroll_) {
    layout_->removeWidget(scroll_);
    scroll_->hide();
    scroll_->deleteLater();
  }
  auto* column = new QWidget;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(kContentPadding, kContentPadding, kContentPadding,
                                   kContentPadding);
  columnLayout->setSpacing(kContentSpacing);
  content_ = makeStepContent(step);
  columnLayout->addWidget(content_);
  columnLayout->addStretch();
  scroll_ = new OverlayScrollView(Qt::Vertical, column, nullptr, services_.scheduler);
  layout_->insertWidget(2, scroll_, 1);
  rebuildBar();
  // The old step's widgets leave with the keyboard focus when one of them had it (the button
  // just pressed): the sheet keeps it, so that Return still reaches the primary button.
  QWidget* focus = window()->focusWidget();
  if (!focus || (focus != this && !isAncestorOf(focus))) setFocus(Qt::OtherFocusReason);
}

QWidget* OnboardingView::makeStepContent(SetupStep step) {
  // The pieces of one step are siblings spaced like the column around them.
  auto* content = new QWidget;
  auto* pieces = new QVBoxLayout(content);
  pieces->setContentsMargins(0, 0, 0, 0);
  pieces->setSpacing(kContentSpacing);
  switch (step) {
    case SetupStep::agents:
      pieces->addWidget(new SetupAgentsSection(model_));
      break;
    case SetupStep::browsers:
      addWebsiteStep(*pieces);
      break;
    case SetupStep::websites:
      pieces->addWidget(new SetupWebsitesSection(model_, domainField_, services_.websiteIcons));
      break;
    case SetupStep::apps:
      pieces->addWidget(new SetupAppsSection(model_, nullptr, services_.appCatalog));
      break;
    case SetupStep::mobile:
      if (services_.companion) {
        pieces->addWidget(new SetupMobileSection(
            *services_.companion, model_.clock(),
            services_.scheduler ? *services_.scheduler : model_.mainScheduler(),
            services_.mobile));
      }
      break;
    case SetupStep::notifications:
      if (services_.notifications) {
        SessionNotificationCenter& center = *services_.notifications;
        pieces->addWidget(
            new NotificationSettingsSection(center, NotificationSettingsSection::Options::setup()));
        pieces->addWidget(new SetupPermissionHint(center));
      }
      break;
    case SetupStep::startup:
      pieces->addWidget(new LaunchAtLoginSetupSection(*loginControl_));
      break;
  }
  return content;
}

void OnboardingView::addWebsiteStep(QVBoxLayout& pieces) {
  const bool safari = environment_->websiteStep().safariAvailable;
  if (safari) {
    pieces.addWidget(new SetupSafariSection(
        *services_.readiness, [this] { return model_.browserBridgeError(); },
        [this] {
          model_.resetSafariConnectionCheck();
          model_.refreshSafariConnectionCheck();
        },
        nullptr, services_.chrome.workspace));
  }
  if (!services_.chromeExtensionID) {
    // Nothing to set up but Safari, which Linux lacks: the step says so and lets the user go on.
    if (!safari) {
      pieces.addWidget(wrappingLabel(qText(kNoBrowserExtensionText), TextStyle::body,
                                     Palette::secondaryText));
    } else {
      pieces.addWidget(new PrivacyNotice);
    }
    return;
  }
  if (safari) pieces.addWidget(new GraphiteDivider);
  auto* chrome = new ChromeSettingsSection(*services_.chromeExtensionID, model_.chromeConnected(),
                                           true, services_.chrome);
  connect(&model_, &AppModel::chromeConnectedChanged, chrome,
          [this, chrome] { chrome->setConnected(model_.chromeConnected()); });
  connect(chrome, &ChromeSettingsSection::browserFoundChanged, this,
          [this](bool found) { environment_->chromeBrowserFound().set(found); });
  pieces.addWidget(chrome);
  // Without Google Chrome or Chromium the section says what is missing; the user may go on.
  PaletteLabel* later =
      wrappingLabel(qText(kSetUpBrowserLaterText), TextStyle::body, Palette::secondaryText);
  pieces.addWidget(later);
  auto* privacy = new PrivacyNotice;
  pieces.addWidget(privacy);
  auto follow = [safari, later, privacy](bool found) {
    later->setVisible(!found && !safari);
    privacy->setVisible(found || safari);
  };
  follow(environment_->chromeBrowserFound().get());
  browserSubscription_ = environment_->chromeBrowserFound().subscribe(follow);
}

void OnboardingView::rebuildBar() {
  clearLayout(*barLayout_);
  const SetupStep step = navigation_->step();
  barLayout_->addStretch();
  back_ = nullptr;
  skip_ = nullptr;
  if (setupShowsBack(step)) {
    back_ = new GraphiteButton(QStringLiteral("Back"));
    connect(back_, &QAbstractButton::clicked, this, [this] { navigation_->back(); });
    barLayout_->addWidget(back_, 0, Qt::AlignVCenter);
  }
  if (setupShowsSkip(step)) {
    skip_ = new GraphiteButton(QStringLiteral("Skip"));
    connect(skip_, &QAbstractButton::clicked, this, [this] { navigation_->skip(); });
    barLayout_->addWidget(skip_, 0, Qt::AlignVCenter);
  }
  primary_ = new GraphiteButton(qText(setupPrimaryButtonTitle(step)), true);
  connect(primary_, &QAbstractButton::clicked, this, [this] { navigation_->advance(); });
  barLayout_->addWidget(primary_, 0, Qt::AlignVCenter);
  redrawBar();
}

void OnboardingView::redrawBar() {
  const auto [barEnabled, primaryEnabled] = tracker_.track(
      [this] {
        return std::pair(navigation_->isBarEnabled(), navigation_->isPrimaryEnabled());
      },
      [self = std::weak_ptr(self_)] {
        if (auto view = self.lock(); view && *view) (*view)->redraw_.request();
      });
  bar_->setEnabled(barEnabled);
  if (primary_) primary_->setEnabled(primaryEnabled);
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) navigation_->appear();
}

void OnboardingView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) navigation_->disappear();
}

namespace {

bool isPlainReturn(const QKeyEvent& event) {
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void OnboardingView::pressPrimary() {
  // A disabled button (or row) ignores the click.
  if (primary_ && primary_->isEnabled()) primary_->click();
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
  // A text field with text keeps its own Return (the websites step adds the typed domain with
  // it); an empty one is handled by `eventFilter`.
  if (isPlainReturn(*event) && !qobject_cast<QLineEdit*>(focusWidget())) {
    pressPrimary();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field && field->text().isEmpty() && isAncestorOf(field) &&
        isPlainReturn(*static_cast<QKeyEvent*>(event))) {
      pressPrimary();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void OnboardingView::followFocus(QWidget* old, QWidget* now) {
  if (auto* field = qobject_cast<QLineEdit*>(now); field && isAncestorOf(field)) {
    // Installing it again only moves it to the front.
    field->installEventFilter(this);
  }
  if (changingStep_ || !isVisible() || !old || !primary_ || old == primary_ || !isAncestorOf(old)) {
    return;
  }
  // Only a control that went away or off passes the focus on by itself; a Tab or a click moves
  // it from a control that stays.
  if (old->isVisible() && old->isEnabled()) return;
  // Focus that left the sheet (to a dialog the action opened) stays there.
  if (now && now != this && !isAncestorOf(now)) return;
  if (now == primary_) return;
  if (primary_->isEnabled()) {
    primary_->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

void OnboardingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

}  // namespace qm
