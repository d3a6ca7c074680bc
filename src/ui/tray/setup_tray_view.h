#pragma once
// The tray window's panel while setup is unfinished: the name, "Finish setup to start
// blocking." and the quit controls, led by "Finish Setup", which opens the main window (and with
// it the guided setup). Main thread only.

#include <QWidget>

#include <functional>

namespace qm {

class ApplicationShell;
class GraphiteButton;

class SetupTrayView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 24;
  static constexpr int kSpacing = 16;
  static constexpr int kWidth = 420;
  static constexpr const char* kTitle = "Quillmere";
  static constexpr const char* kNote = "Finish setup to start blocking.";
  static constexpr const char* kFinishTitle = "Finish Setup";

  // Makes the panel's bottom row: `leading` on the left and the confirmed quit, which runs
  // `quit`; `monitoringEnabled` tells whether the confirmation warns that monitoring stops.
  using QuitControls = std::function<QWidget*(QWidget* leading, std::function<void()> quit,
                                              bool monitoringEnabled)>;

  // `shell` must outlive the view. Without `quitControls` the row holds "Finish Setup" alone.
  SetupTrayView(ApplicationShell& shell, std::function<void()> quit, QuitControls quitControls = {},
                QWidget* parent = nullptr);

  GraphiteButton* finishButton() const { return finish_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GraphiteButton* finish_;
};

}  // namespace qm
