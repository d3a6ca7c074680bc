#pragma once
// The "Startup" block of the General settings: a switch, a note on the status, a button to the
// desktop's startup applications and the last failure. It reads the status again when it appears
// and whenever the application becomes active, so that a change made in the desktop's settings
// shows as soon as the user comes back; the guided setup's step (`LaunchAtLoginSetupSection`)
// does the same with the pieces below. Main thread only.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "platform/login_item_service.h"
#include "platform/observable.h"
#include "ui/controls/palette.h"
#include "ui/controls/text_styles.h"
#include "ui/settings/launch_at_login_control.h"

class QAbstractButton;

namespace qm {

class CheckboxToggle;
class GraphiteButton;
class PaletteLabel;

// Pieces both views of launch at login draw with.
// A text that wraps, aligned to the top left.
PaletteLabel* launchAtLoginText(const QString& text, TextStyle style, DynamicColor color,
                                QWidget* parent);
// The small progress line: an open circle beside the text, in the secondary colour.
QWidget* launchAtLoginProgressLine(const QString& text);
// Reads `control`'s status again when the application becomes active, while `owner` lives.
void refreshLaunchAtLoginOnActivation(QWidget* owner, LaunchAtLoginControl& control);
// The control's failure as shown text.
std::optional<QString> launchAtLoginErrorText(const std::optional<std::string>& message);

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

}  // namespace qm
