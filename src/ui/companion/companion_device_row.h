#pragma once
// One paired device in the settings' device list: a checkbox that includes the device in
// automatic blocking, labelled with the device's symbol, name and connection state; a "Test
// Blocking" button; a remove button; a context menu with the same actions; and, while the device
// is disconnected, a hint on keeping the companion app open. The connection state depends on the
// passing of time, so the row redraws every second while it is shown. Main thread only.

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "companion/companion_host.h"
#include "platform/scheduler.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/view_building.h"

class QMenu;

namespace qm {

class CompanionDeviceStatus;
class GraphiteButton;
class PaletteLabel;
class SymbolSquareButton;

// The row's checkbox: the box, then the device's symbol, its name and its connection state. It
// never changes its own state: a click asks the row's binding to flip it, and the row redraws it.
// Assistive technology reads it as a checkbox with the actions "Rename Device" and "Remove
// Device".
class CompanionDeviceToggle : public QAbstractButton, public AccessibleToggle {
  Q_OBJECT

 public:
  static constexpr int kBoxSize = 16;
  static constexpr int kBoxGap = 6;
  static constexpr int kLabelIndent = 4;
  static constexpr int kLabelSpacing = 4;
  static constexpr int kSymbolSize = 20;
  static constexpr std::string_view kRenameAction = "Rename Device";
  static constexpr std::string_view kRemoveAction = "Remove Device";
  static constexpr std::string_view kHint = "Include this device in automatic blocking";

  explicit CompanionDeviceToggle(CompanionHost::ConnectionStatus status,
                                 QWidget* parent = nullptr);

  void setContent(const QString& name, const QString& symbol, bool isOn,
                  CompanionHost::ConnectionStatus status);
  bool isOn() const { return isOn_; }
  QString symbol() const { return symbol_; }
  CompanionDeviceStatus* status() const { return status_; }
  PaletteLabel* nameLabel() const { return name_; }

  void setOnToggle(std::function<void()> toggle) { onToggle_ = std::move(toggle); }
  void setOnRename(std::function<void()> rename) { onRename_ = std::move(rename); }
  void setOnRemove(std::function<void()> remove) { onRemove_ = std::move(remove); }

  bool accessibilityChecked() const override { return isOn_; }
  void accessibilityToggle() override;
  QStringList accessibilityActionNames() const override;
  void accessibilityAction(const QString& action) override;

 protected:
  bool hitButton(const QPoint& position) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isOn_ = false;
  QString symbol_;
  PaletteLabel* name_;
  CompanionDeviceStatus* status_;
  std::function<void()> onToggle_;
  std::function<void()> onRename_;
  std::function<void()> onRemove_;
};

class CompanionDeviceRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 4;
  static constexpr int kLineSpacing = 12;
  static constexpr int kMinimumLineHeight = 36;
  static constexpr int kRemoveButtonSize = 32;
  static constexpr int kHintIndent = 28;
  static constexpr int kHintBottom = 6;
  static constexpr std::string_view kDisconnectedHint =
      "Open Quillmere on this device. It can stay in the background. Leave it in the App "
      "Switcher.";
  static constexpr std::string_view kTestBlockingTitle = "Test Blocking";

  // The row's two-way binding to the device's blocking switch, read from the host's current
  // devices at the moment it is read.
  struct Binding {
    std::function<bool()> get;
    std::function<void(bool)> set;
  };
  struct Actions {
    std::function<void()> testBlocking;
    std::function<void()> rename;
    std::function<void()> confirmRemoval;
  };

  // The symbol of a device kind: "iphone", "ipad.landscape", or both for an unknown kind.
  static QString symbol(const std::optional<CompanionProtocol::DeviceKind>& kind);
  // A test can start now: setup is complete, the device can test and it is not disconnected.
  static bool canTestNow(bool isSetupComplete, bool canTest,
                         CompanionHost::ConnectionStatus status);
  // "Remove " and the name: the remove button's tooltip and accessible name.
  static QString removeButtonLabel(const std::string& name);

  // One entry of the context menu.
  struct MenuEntry {
    enum class Action { toggleBlocking, rename, testBlocking, remove };
    QString title;
    Action action;
    bool enabled = true;
    bool destructive = false;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
  };
  // "Disable Blocking" or "Enable Blocking", "Rename…", "Test Blocking", "Remove Device".
  static std::vector<MenuEntry> contextMenuEntries(bool isBlockingEnabled, bool canTestNow);

  // `device` is the host's device as the list was built; `clock` and `scheduler` must outlive
  // the row.
  CompanionDeviceRow(CompanionHost::Device device, bool isSetupComplete, Binding isBlockingEnabled,
                     Actions actions, const Clock& clock, Scheduler& scheduler,
                     QWidget* parent = nullptr);

  const CompanionHost::Device& device() const { return device_; }
  // A new copy of the device and of the setup state.
  void setDevice(CompanionHost::Device device, bool isSetupComplete);
  // Redraws from the binding and the time now.
  void refresh();

  CompanionHost::ConnectionStatus status() const { return status_; }
  bool canTestNow() const { return canTestNow_; }
  CompanionDeviceToggle* toggle() const { return toggle_; }
  GraphiteButton* testButton() const { return testButton_; }
  SymbolSquareButton* removeButton() const { return removeButton_; }
  // Shown only while disconnected.
  PaletteLabel* hint() const { return hint_; }
  // The row's context menu, made afresh; the caller owns it.
  QMenu* makeContextMenu();
  // Whether the once-a-second redraw runs.
  bool isTicking() const { return ticker_.isRunning(); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  CompanionHost::Device device_;
  bool isSetupComplete_;
  Binding isBlockingEnabled_;
  Actions actions_;
  const Clock& clock_;
  CompanionHost::ConnectionStatus status_ = CompanionHost::ConnectionStatus::disconnected;
  bool canTestNow_ = false;
  QWidget* line_;
  CompanionDeviceToggle* toggle_;
  GraphiteButton* testButton_;
  SymbolSquareButton* removeButton_;
  PaletteLabel* hint_;
  ScheduledRepeat ticker_;
};

}  // namespace qm
