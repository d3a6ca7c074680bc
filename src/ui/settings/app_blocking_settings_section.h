#pragma once
// The apps page of the settings: the app channel's blocking control, the button that explains
// what app blocking needs while it cannot work on this desktop, and the app rules editor.
//
// App blocking covers other applications' windows with X11 windows of our own, so it works in an
// X11 session and not under Wayland (GNOME's Wayland session aside, through our Shell extension);
// no permission can be granted for that. The access button therefore opens nothing: pressing it
// shows why access is missing and asks again. Where the extension waits for the next login, is
// turned off or failed, the page says so at once, in place of the X11 explanation; while it is
// turned off the button turns it on. The app channel's status line above says so too whenever its
// issue is the missing access: the line under the button then stays hidden, not said twice.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility_trust.h"
#include "ui/settings/app_rule_adder.h"

namespace qm {

class AppModel;
class AppRulesEditor;
class BlockingControl;
class GraphiteButton;
class PaletteLabel;

class AppBlockingSettingsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr std::string_view kAccessTitle = "Allow Accessibility Access";
  static constexpr std::string_view kTurnOnExtensionTitle = "Turn On Extension";
  static constexpr std::string_view kAccessExplanation =
      "App blocking needs an X11 session. Under Wayland, Quillmere can’t cover other apps’ "
      "windows; choose an X11 session when you log in.";

  // `blockingControls` is the app channel's switch and pause control, placed first (none: the
  // page starts with the access button); the section takes it over. `scan` is handed to the
  // adder.
  AppBlockingSettingsSection(AppModel& model, QWidget* blockingControls = nullptr,
                             QWidget* parent = nullptr, AppRuleAdder::CatalogScan scan = {});

  // The access button shows while the model says app blocking has no access.
  static bool showsAccessButton(bool hasAccessibility) { return !hasAccessibility; }
  // What the line under the access button says, while it shows: what our GNOME Shell extension
  // waits for (at once), or why this desktop cannot block apps (once the button was pressed).
  static std::optional<std::string_view> accessExplanationText(MissingAccess missing,
                                                               bool explanationRequested);
  // The access button's title: it turns on a turned-off extension.
  static std::string_view accessButtonTitle(MissingAccess missing);
  // The access button's action, here and in the setup's apps step: turns the extension on where
  // it is off; else asks the model again and sets `explanationRequested`.
  static void pressAccessButton(AppModel& model, bool& explanationRequested);
  // Shows or hides the button and the line under it for the model's state. `saidAbove` is what
  // the view already says above the button, which the line does not repeat.
  static void refreshAccess(const AppModel& model, bool shows, bool explanationRequested,
                            GraphiteButton& button, PaletteLabel& explanation,
                            const QString& saidAbove = {});

  QWidget* blockingControls() const { return blockingControls_; }
  GraphiteButton* accessButton() const { return accessButton_; }
  PaletteLabel* accessExplanation() const { return accessExplanation_; }
  AppRulesEditor* editor() const { return editor_; }

  // What the access button does: shows the explanation and asks the model again.
  void requestAccessibilityAccess();

 protected:
  // Each appearance asks again, so a session that became able to block is picked up.
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  QWidget* blockingControls_;
  // The app channel's control among the blocking controls, whose status line the page shows.
  BlockingControl* appsControl_ = nullptr;
  GraphiteButton* accessButton_;
  PaletteLabel* accessExplanation_;
  bool explanationRequested_ = false;
  AppRulesEditor* editor_;
};

}  // namespace qm
