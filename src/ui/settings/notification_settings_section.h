#pragma once
// The notification settings: three switches (an agent needs input, an agent finishes, usage
// limits reset), the state of the desktop's notification permission, a note on finished
// responses, a way into the desktop's notification settings and, where the embedding asks for
// it, a permission request and a test notification. It keeps no state: everything shown is read
// from the notification center and every change goes through it, and it redraws whenever one of
// the center's values it shows changes. It asks the center to refresh the permission each time it
// is shown. Main thread only.
//
// The settings window shows it without heading, with the test block, and asking for permission
// when a kind is switched on; the guided setup shows it with its heading and without either, and
// places `kSetupPermissionHint` under it while the center can request authorization.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observable.h"
#include "ui/controls/view_building.h"

namespace qm {

class CheckboxToggle;
class GraphiteButton;
class GraphiteDivider;
class PaletteLabel;
class SessionNotificationCenter;

class NotificationSettingsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  // Which agents' sessions notify on Linux; see docs/linux.md.
  static constexpr std::string_view kNote =
      "Needs-input notifications come for Claude Code sessions, and for Codex desktop-app "
      "sessions where that app exists. Finished responses require a confirmed Codex Desktop "
      "turn. Codex CLI sessions show in Overview, the tray and shields, without notifications.";
  static constexpr std::string_view kSetupPermissionHint =
      "Next asks for this computer’s permission. You can also allow notifications later in "
      "Settings.";

  struct Options {
    bool showsTitle = false;
    bool showsTest = false;
    // Passed to the center with every switch change as its request-permission argument.
    bool requestsPermissionOnToggle = false;

    // The settings window's and the guided setup's choices.
    static Options settings() { return {false, true, true}; }
    static Options setup() { return {true, false, false}; }

    friend bool operator==(const Options&, const Options&) = default;
  };

  // What the section shows of the center.
  struct State {
    bool needsInput = false;
    bool finishes = false;
    bool usageResets = false;
    std::string authorizationDescription;
    bool canRequestAuthorization = false;
    bool sendingTest = false;
    std::optional<std::string> testMessage;
    std::optional<std::string> errorMessage;

    static State of(SessionNotificationCenter& center);

    friend bool operator==(const State&, const State&) = default;
  };

  // Which of the optional items are shown, and whether the test button takes clicks.
  struct Visibility {
    bool heading = false;
    bool testBlock = false;  // the divider and the test button
    bool permissionButton = false;
    bool testButtonEnabled = false;
    bool testResult = false;
    bool error = false;

    friend bool operator==(const Visibility&, const Visibility&) = default;
  };
  static Visibility visibility(const Options& options, const State& state);

  // `center` must outlive the section.
  NotificationSettingsSection(SessionNotificationCenter& center, Options options,
                              QWidget* parent = nullptr);

  const Options& options() const { return options_; }
  const State& shownState() const { return state_; }

  // "Allow Notifications": starts one permission request unless one runs.
  void allowNotifications();
  // "Send test notification".
  void sendTestNotification();

  // Null without a heading.
  PaletteLabel* heading() const { return heading_; }
  CheckboxToggle* needsInputSwitch() const { return needsInput_; }
  CheckboxToggle* finishesSwitch() const { return finishes_; }
  CheckboxToggle* usageResetsSwitch() const { return usageResets_; }
  PaletteLabel* authorizationLabel() const { return authorization_; }
  PaletteLabel* note() const { return note_; }
  GraphiteButton* settingsButton() const { return settingsButton_; }
  // Null without the test block.
  GraphiteDivider* testDivider() const { return divider_; }
  GraphiteButton* permissionButton() const { return permission_; }
  GraphiteButton* testButton() const { return test_; }
  PaletteLabel* testResultLabel() const { return testResult_; }
  PaletteLabel* errorLabel() const { return error_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();
  void redraw(State state);

  SessionNotificationCenter& center_;
  Options options_;
  State state_;
  PaletteLabel* heading_ = nullptr;
  CheckboxToggle* needsInput_;
  CheckboxToggle* finishes_;
  CheckboxToggle* usageResets_;
  PaletteLabel* authorization_;
  PaletteLabel* note_;
  GraphiteButton* settingsButton_;
  GraphiteDivider* divider_ = nullptr;
  GraphiteButton* permission_ = nullptr;
  GraphiteButton* test_ = nullptr;
  PaletteLabel* testResult_ = nullptr;
  PaletteLabel* error_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
  // Counts the times the section was shown; an answer to an earlier showing is dropped.
  std::uint64_t showing_ = 0;
  bool shown_ = false;
};

}  // namespace qm
