#pragma once
// The bottom row of both tray panels: a caller's leading control on the left and "Quit" on
// the right, which first asks for confirmation in place. Quitting from here is the only user
// action that really ends the application. Main thread only.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace qm {

class GraphiteButton;
class PaletteLabel;

// What the row shows, apart from the widgets: the plain row or the confirmation, and whether the
// confirmation warns that monitoring stops.
class QuitConfirmationState {
 public:
  enum class Event { quitPressed, cancelPressed, escapePressed, confirmPressed, hidden };
  // What an event asks of the owner besides the new layout.
  enum class Effect { none, quit };

  explicit QuitConfirmationState(bool monitoringEnabled) : monitoringEnabled_(monitoringEnabled) {}

  bool showingConfirmation() const { return showingConfirmation_; }
  // The monitoring note is part of the confirmation only while monitoring is enabled.
  bool showsMonitoringNote() const { return showingConfirmation_ && monitoringEnabled_; }

  Effect handle(Event event);

 private:
  bool monitoringEnabled_;
  bool showingConfirmation_ = false;
};

class TrayQuitControls : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kQuitTitle = "Quit";
  static constexpr const char* kConfirmTitle = "Quit Quillmere?";
  static constexpr const char* kMonitoringNote =
      "Session monitoring will stop. Your agents will keep running.";
  static constexpr const char* kCancelTitle = "Cancel";
  static constexpr int kConfirmationSpacing = 10;
  static constexpr int kTitlePixelSize = 14;

  // Takes `leading` (may be null); `quit` runs on the confirmed "Quit".
  TrayQuitControls(QWidget* leading, std::function<void()> quit, bool monitoringEnabled,
                   QWidget* parent = nullptr);

  // Makes the controls for a panel that hands over its leading control, as the setup panel's
  // `QuitControls` seam asks.
  static std::function<QWidget*(QWidget* leading, std::function<void()> quit,
                                bool monitoringEnabled)>
  maker();

  // The confirmation's "Cancel" is the primary button of the panel it shows in. Where the
  // window's own primary button stays in view beside it (the setup sheet's), it is a plain one:
  // a dialog has one primary button.
  void setCancelProminent(bool prominent) { cancelProminent_ = prominent; }

  bool showingConfirmation() const { return state_.showingConfirmation(); }
  // What "Quit" does: shows the confirmation (Ctrl+Q where no tray holds these controls).
  void askForConfirmation() { apply(QuitConfirmationState::Event::quitPressed); }

  // The plain row's "Quit"; the confirmation's "Cancel" and "Quit" (null while not shown).
  GraphiteButton* quitButton() const { return quit_; }
  GraphiteButton* cancelButton() const { return cancel_; }
  GraphiteButton* confirmButton() const { return confirm_; }
  // The monitoring note; null unless the confirmation shows it.
  PaletteLabel* monitoringNote() const { return note_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void apply(QuitConfirmationState::Event event);
  void rebuild();

  QuitConfirmationState state_;
  std::function<void()> quitAction_;
  QWidget* leading_;
  QWidget* plain_;
  GraphiteButton* quit_;
  QWidget* confirmation_ = nullptr;
  GraphiteButton* cancel_ = nullptr;
  GraphiteButton* confirm_ = nullptr;
  PaletteLabel* note_ = nullptr;
  bool cancelProminent_ = true;
};

}  // namespace qm
