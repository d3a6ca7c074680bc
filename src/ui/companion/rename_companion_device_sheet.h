#pragma once
// The sheet in which the user gives a paired device a new name: a title, the name field, a
// failure caption once saving failed, and "Cancel" and "Rename". "Rename" hands the text exactly
// as typed to the save action (the host trims it); the sheet closes on success and otherwise
// shows the failure until it closes. Main thread only.

#include <QDialog>
#include <QString>

#include <functional>
#include <string_view>

class QLineEdit;

namespace qm {

class GraphiteButton;
class PaletteLabel;

class RenameCompanionDeviceSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 390;
  static constexpr int kMargin = 24;
  static constexpr int kSpacing = 16;
  static constexpr std::string_view kTitle = "Rename Device";
  static constexpr std::string_view kPlaceholder = "Device Name";
  static constexpr std::string_view kFailureText = "Could not save the device name. Try again.";

  // Takes the entered text; true when it was saved.
  using Save = std::function<bool(const QString& name)>;

  // "Rename" is enabled while `name` holds more than white space and line breaks.
  static bool canRename(const QString& name);

  RenameCompanionDeviceSheet(const QString& name, Save save, QWidget* parent = nullptr);

  QString name() const;
  bool saveFailed() const { return saveFailed_; }
  QLineEdit* nameField() const { return field_; }
  GraphiteButton* renameButton() const { return rename_; }
  GraphiteButton* cancelButton() const { return cancel_; }
  PaletteLabel* failureLabel() const { return failure_; }

  // What "Rename" does: saves, then closes or shows the failure.
  void submit();

 protected:
  void showEvent(QShowEvent* event) override;
  // Return renames while that is enabled; Escape cancels.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Save save_;
  bool saveFailed_ = false;
  QLineEdit* field_;
  PaletteLabel* failure_;
  GraphiteButton* cancel_;
  GraphiteButton* rename_;
};

}  // namespace qm
