#pragma once
// The menu-bar window's notice that an update is available: "Update available" and a button that
// shows it. The row hides itself while the updater knows no newer version. Main thread only.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "platform/observable.h"

namespace qm {

class GraphiteButton;

class UpdateAvailableRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Update available";
  static constexpr const char* kSymbol = "arrow.down.circle";
  static constexpr const char* kButtonTitle = "Update";
  static constexpr const char* kButtonHelp = "Open the available update";

  // `availableVersion` (may be null: never shown) must outlive the row. `showUpdate` activates the
  // application and asks the updater to check, which shows the found update.
  UpdateAvailableRow(Observable<std::optional<std::string>>* availableVersion,
                     std::function<void()> showUpdate, QWidget* parent = nullptr);

  // Whether an update is known, so the row is part of the panel.
  bool isAvailable() const { return available_; }
  GraphiteButton* button() const { return button_; }

 private:
  void follow();

  Observable<std::optional<std::string>>* availableVersion_;
  bool available_ = false;
  GraphiteButton* button_;
  ObservationToken subscription_;
};

}  // namespace qm
