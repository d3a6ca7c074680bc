#pragma once
// The guided setup's last step: it only reports launch at login's status (the setup itself turns
// launch at login on) and leads to the desktop's startup applications. Like the General settings'
// "Startup" block it reads the status again when it appears and whenever the application becomes
// active. Main thread only.

#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "platform/login_item_service.h"
#include "platform/observable.h"
#include "ui/settings/launch_at_login_control.h"

namespace qm {

class GraphiteButton;
class PaletteLabel;
class SymbolTextView;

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
    // "Could not open Startup Applications.": the button's own failure, under the button.
    std::optional<QString> openError;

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
  PaletteLabel* openErrorLabel() const { return openError_; }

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
  PaletteLabel* openError_;
};

}  // namespace qm
