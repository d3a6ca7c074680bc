#pragma once
// The two views of launch at login. `LaunchAtLoginSection` is the "Startup" block of the General
// settings: a switch, a note on the status, a button to the desktop's startup applications and
// the last failure. `LaunchAtLoginSetupSection` is the guided setup's last step, which only
// reports the status (the setup itself turns launch at login on). Both read the status again when
// they appear and whenever the application becomes active, so that a change made in the desktop's
// settings shows as soon as the user comes back. Main thread only.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "platform/login_item_service.h"
#include "platform/observable.h"
#include "ui/settings/launch_at_login_control.h"
#include "ui/controls/palette.h"

class QAbstractButton;

namespace qm {

class CheckboxToggle;
class GraphiteButton;
class PaletteLabel;
class SymbolTextView;

// A line of text in a palette colour.
struct LaunchAtLoginNote {
  QString text;
  DynamicColor color;

  friend bool operator==(const LaunchAtLoginNote&, const LaunchAtLoginNote&) = default;
};

class LaunchAtLoginSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;

  struct Content {
    // An item waiting for approval counts as on.
    bool switchOn = false;
    bool switchEnabled = true;
    bool showsProgress = false;
    std::optional<LaunchAtLoginNote> statusNote;
    std::optional<QString> error;

    friend bool operator==(const Content&, const Content&) = default;
  };
  static Content content(LoginItemStatus status, bool isUpdating,
                         const std::optional<std::string>& errorMessage);

  // Makes its own control over `service`, which must outlive the section.
  explicit LaunchAtLoginSection(LoginItemService& service, QWidget* parent = nullptr);
  ~LaunchAtLoginSection() override;

  LaunchAtLoginControl& control() { return *control_; }
  CheckboxToggle* launchSwitch() const { return switch_; }
  QWidget* progress() const { return progress_; }
  PaletteLabel* statusNote() const { return note_; }
  GraphiteButton* openButton() const { return openButton_; }
  PaletteLabel* errorLabel() const { return error_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();

  std::unique_ptr<LaunchAtLoginControl> control_;
  ObservationToken subscription_;
  CheckboxToggle* switch_;
  QWidget* progress_;
  PaletteLabel* note_;
  GraphiteButton* openButton_;
  PaletteLabel* error_;
};

class LaunchAtLoginSetupSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 16;

  struct Content {
    enum class Status { none, enabled, approvalNeeded };
    Status status = Status::none;
    bool showsProgress = false;
    std::optional<QString> error;
    // "Launch at login is off": only when not registered, no change runs and no error shows.
    bool showsOffLabel = false;
    bool buttonEnabled = true;

    friend bool operator==(const Content&, const Content&) = default;
  };
  static Content content(LoginItemStatus status, bool isUpdating,
                         const std::optional<std::string>& errorMessage);

  // Shows `control`, which the guided setup keeps for the life of its sheet.
  explicit LaunchAtLoginSetupSection(LaunchAtLoginControl& control, QWidget* parent = nullptr);

  SymbolTextView* enabledLabel() const { return enabled_; }
  PaletteLabel* approvalNote() const { return approval_; }
  QWidget* progress() const { return progress_; }
  PaletteLabel* errorLabel() const { return error_; }
  SymbolTextView* offLabel() const { return off_; }
  GraphiteButton* settingsButton() const { return settingsButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();

  LaunchAtLoginControl& control_;
  ObservationToken subscription_;
  SymbolTextView* enabled_;
  PaletteLabel* approval_;
  QWidget* progress_;
  PaletteLabel* error_;
  SymbolTextView* off_;
  GraphiteButton* settingsButton_;
};

}  // namespace qm
