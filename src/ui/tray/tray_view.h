#pragma once
// The tray window's content once setup is complete: one 420 px column that tells the state of
// the agents and of blocking, switches and pauses each channel and mends a channel's issue,
// lists the observed sessions by group (compact rows), and leads to the overview, Settings and
// quitting.
//
// The view reads everything from the central model inside an `ObservationTracker` and draws
// anew once per change, on the main scheduler, like the overview. It keeps no state of its own
// besides the three "menuBar." expansion flags in the user defaults. Each time it comes on screen,
// and again whenever website blocking with an enabled website turns on or off while it is shown,
// it asks the model to check app blocking's access and Safari's extension. Main thread only.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/observable.h"
#include "sessions/agent_session.h"
#include "ui/controls/on_screen_refresh.h"
#include "ui/overview/overview_view.h"
#include "ui/overview/session_section.h"
#include "ui/tray/tray_layout.h"
#include "ui/usage/usage_view_services.h"

namespace qm {

class AppModel;
class ApplicationShell;
class BlockingControl;
class CompanionHost;
class GraphiteButton;
class MobileBlockingControl;
class OverlayScrollView;
class PaletteLabel;
class ProviderUsageSection;
class SetupReadiness;
class SymbolSquareButton;
class TrayQuitControls;
class UpdateAvailableRow;

// One group of the tray window's session list: the session section in its tray form.
class TraySessionGroup : public SessionSection {
  Q_OBJECT

 public:
  TraySessionGroup(SessionGroup group, Services services, QWidget* parent = nullptr)
      : SessionSection(group, std::move(services), SessionSectionForm::tray, parent) {}
};

// What the tray window needs beyond the model and the shell. Unset members leave their part out.
struct TrayViewServices {
  // The session launcher, "now" of the grouping, the main scheduler and the icons.
  UsageViewServices views;
  // The mobile blocking switch under the channels'; absent without a companion host.
  CompanionHost* companion = nullptr;
  // The model's Safari readiness, which the extension-settings issue link asks.
  SetupReadiness* readiness = nullptr;
  // The one Settings window: choosing its section, and opening (or raising) it.
  std::function<void(SettingsSection)> selectSettingsSection = {};
  std::function<void()> openSettingsWindow = {};
  // The version the updater found (null: the update row never shows) and its check, which shows
  // the found update.
  Observable<std::optional<std::string>>* availableVersion = nullptr;
  std::function<void()> checkForUpdates = {};
  // The confirmed quit, which ends the application.
  std::function<void()> quit = {};
  // Runs before the panel opens the overview or Settings (the tray window closes).
  std::function<void()> leave = {};
};

class TrayView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 20;
  static constexpr int kStatusSpacing = 14;
  static constexpr int kControlsSpacing = 12;
  static constexpr int kBrandIconSize = 36;
  static constexpr int kNamePixelSize = 14;
  static constexpr int kStatusPixelSize = 16;
  static constexpr int kSettingsButtonSide = 24;
  static constexpr const char* kName = "Quillmere";
  static constexpr const char* kSettingsTitle = "Settings";
  static constexpr const char* kOpenOverviewTitle = "Open overview";

  // `model`, `shell` and the services must outlive the view.
  TrayView(AppModel& model, ApplicationShell& shell, TrayViewServices services,
           QWidget* parent = nullptr);
  ~TrayView() override;

  // Draws the model's current state now, instead of at the next turn of the scheduler.
  void refresh();

  // The window-opening routes of the issue links and buttons.
  void openOverview();
  void openSettings(SettingsSection section);
  void handleIssueAction(BlockingChannel channel, const BlockingIssue& issue);

  SymbolSquareButton* settingsButton() const { return settings_; }
  UpdateAvailableRow* updateRow() const { return updateRow_; }
  BlockingControl* blockingControl(BlockingChannel channel) const;
  // Null without a companion host.
  MobileBlockingControl* mobileControl() const { return mobile_; }
  PaletteLabel* statusLine() const { return status_; }
  SessionCounts* counts() const { return counts_; }
  ProviderUsageSection* usage() const { return usage_; }
  PaletteLabel* emptyHint() const { return emptyHint_; }
  OverlayScrollView* sessionList() const { return list_; }
  // In the fixed order Needs Input, Recent, Inactive, Working; Needs Input hidden when empty.
  const std::vector<SessionSection*>& groups() const { return groups_; }
  TraySessionGroup* group(SessionGroup group) const;
  TrayQuitControls* quitControls() const { return quit_; }
  GraphiteButton* openOverviewButton() const { return openOverview_; }
  // How often the view asked the model to check access and Safari.
  int refreshes() const { return refreshes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void refreshChecks();
  // Sets the list's height: `listHeight_`, cut back to the end of the last whole row when the
  // list scrolls.
  void fitListToWholeRows();

  AppModel& model_;
  ApplicationShell& shell_;
  TrayViewServices services_;
  tray_layout::TrayNavigation navigation_;
  AppModelUsageSource usageSource_;
  ObservationTracker tracker_;
  CoalescedCall followLater_;
  OnScreenRefresh* checks_;
  int refreshes_ = 0;
  int listHeight_ = 0;
  bool fitPending_ = false;

  SymbolSquareButton* settings_;
  UpdateAvailableRow* updateRow_;
  BlockingControl* websites_;
  BlockingControl* apps_;
  MobileBlockingControl* mobile_ = nullptr;
  PaletteLabel* status_;
  SessionCounts* counts_;
  ProviderUsageSection* usage_;
  QWidget* emptyHintBox_;
  PaletteLabel* emptyHint_;
  OverlayScrollView* list_;
  std::vector<SessionSection*> groups_;
  TrayQuitControls* quit_;
  GraphiteButton* openOverview_;
};

}  // namespace qm
