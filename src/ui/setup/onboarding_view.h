#pragma once
// The guided setup: a fixed 660 × 620 sheet over the main window that walks a new user through
// seven steps, one at a time: the heading, the step's content in a scroll area that starts at the
// top for each step, and the button row ("Back", "Skip", and the primary button, which Return
// presses, also from an empty text field; a step's own action that takes the focused control
// away leaves the focus on the primary button). The navigation itself is `SetupNavigation`; this view hands it the central model and
// shows what it decides. While shown, the setup keeps the readiness checks running on the
// scheduler; leaving the screen stops them and returns the Safari check to waiting.
//
// The website step shows the browser path this build and computer offer: the Chrome extension's
// section where the build names one, with the privacy notice while Google Chrome or Chromium is
// installed (else a line saying the user may go on), or a statement that websites are not blocked
// in a browser. Safari's part shows only where Safari is installed, which Linux never is.
//
// The half-typed website domain and its error flag live here, so they survive leaving the
// websites step. Nothing here writes setup state: "Done" runs the presenter's close action.
// Main thread only.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle_info.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "ui/browsers/chrome_settings_section.h"
#include "ui/controls/view_building.h"
#include "ui/controls/website_icon.h"
#include "ui/settings/app_rule_adder.h"
#include "ui/settings/launch_at_login_control.h"
#include "ui/settings/website_rules_editor.h"
#include "ui/setup/setup_mobile_section.h"
#include "ui/setup/setup_navigation.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qm {

class AppModel;
class CompanionHost;
class GraphiteButton;
class LoginItemService;
class OverlayScrollView;
class SafariServices;
class SessionNotificationCenter;
class SetupReadiness;
class SetupStepHeader;

// What the steps need beyond the model. A step whose service is missing shows without that part.
struct OnboardingServices {
  // The website step's Safari part: the model's readiness, and the Safari services that tell
  // whether Safari is installed; shown only with both and where Safari is installed (never on
  // Linux).
  SetupReadiness* readiness = nullptr;
  const SafariServices* safari = nullptr;
  // The notifications step and the permission request.
  SessionNotificationCenter* notifications = nullptr;
  // The iPhone & iPad step.
  CompanionHost* companion = nullptr;
  // The autostart entry; required.
  LoginItemService* loginItems = nullptr;
  // The build's Chrome extension. Where it can be set up (Google Chrome or Chromium is
  // installed), the website step waits for its connection; otherwise the user goes on at once.
  std::optional<std::string> chromeExtensionID = BundleInfo::validChromeExtensionID();
  // Finds the browser (its workspace, the system's when null) and watches it on the step.
  ChromeSectionServices chrome;
  SetupMobileOptions mobile = {.appStoreAddress = companionAppStoreAddress()};
  WebsiteIconSource websiteIcons;
  AppRuleAdder::CatalogScan appCatalog;
  // Times the polling; the model's main scheduler when null.
  Scheduler* scheduler = nullptr;
};

class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{660, 620};
  static constexpr int kContentPadding = 24;
  static constexpr int kContentSpacing = 20;
  static constexpr int kBarPadding = 20;
  static constexpr int kBarSpacing = 12;

  // `model` and the services must outlive the view; `onClose` is the presenter's close action.
  OnboardingView(AppModel& model, std::function<void()> onClose, OnboardingServices services = {},
                 QWidget* parent = nullptr);
  ~OnboardingView() override;

  SetupNavigation& navigation() { return *navigation_; }
  LaunchAtLoginControl& loginControl() { return *loginControl_; }
  const WebsiteRulesEditor::Field& domainField() const { return domainField_; }

  SetupStepHeader* header() const { return header_; }
  OverlayScrollView* scrollArea() const { return scroll_; }
  // The current step's content.
  QWidget* stepContent() const { return content_; }
  QWidget* navigationBar() const { return bar_; }
  // Null where the step has none.
  GraphiteButton* backButton() const { return back_; }
  GraphiteButton* skipButton() const { return skip_; }
  GraphiteButton* primaryButton() const { return primary_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class Environment;

  void showStep();
  QWidget* makeStepContent(SetupStep step);
  void addWebsiteStep(QVBoxLayout& pieces);
  void rebuildBar();
  void redrawBar();
  void pressPrimary();
  // Where the focus goes when it moved from `old` to `now`.
  void followFocus(QWidget* old, QWidget* now);

  AppModel& model_;
  OnboardingServices services_;
  std::unique_ptr<LaunchAtLoginControl> loginControl_;
  std::unique_ptr<Environment> environment_;
  std::unique_ptr<SetupNavigation> navigation_;
  WebsiteRulesEditor::Field domainField_;
  SetupStepHeader* header_;
  QVBoxLayout* layout_;
  OverlayScrollView* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* bar_;
  QHBoxLayout* barLayout_;
  GraphiteButton* back_ = nullptr;
  GraphiteButton* skip_ = nullptr;
  GraphiteButton* primary_ = nullptr;
  ObservationToken stepSubscription_;
  ObservationToken loginSubscription_;
  // The website step's pieces that follow whether the browser is installed.
  ObservationToken browserSubscription_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
  bool changingStep_ = false;
  std::shared_ptr<OnboardingView*> self_;
};

}  // namespace qm
