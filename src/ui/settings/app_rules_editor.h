#pragma once
// The list of applications the user chose to block, with the adder above it: one row per rule,
// sorted by name, each with a checkbox that switches the rule, the application's icon and name,
// and a button that removes it after a confirmation. Shown by the apps page of the settings and
// by the guided setup. Every change goes straight to the model's rule operations, which save the
// rules and re-run the policy pass; the list redraws from the model.

#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "policy/app_blocking_rule.h"
#include "ui/controls/accessibility.h"
#include "ui/settings/app_rule_adder.h"

class QMenu;
class QVBoxLayout;

namespace qm {

class AppModel;
class ApplicationIcons;
class GraphiteDivider;

// The row's checkbox: the box, then the application's icon and name as its label. It never
// changes its own state: a click asks the row's binding to flip it, and the row redraws it.
class AppRuleToggle : public QAbstractButton, public AccessibleToggle {
  Q_OBJECT

 public:
  static constexpr int kBoxSize = 16;
  static constexpr int kLabelIndent = 4;  // between the box and the label, after the box's gap
  static constexpr int kBoxGap = 4;
  static constexpr int kLabelSpacing = 4;
  static constexpr int kIconSize = 20;

  explicit AppRuleToggle(QWidget* parent = nullptr);

  void setContent(const QString& name, const std::optional<QIcon>& icon, bool isOn);
  bool isOn() const { return isOn_; }
  const std::optional<QIcon>& icon() const { return icon_; }
  // Runs on every click and accessibility toggle.
  void setOnToggle(std::function<void()> toggle) { onToggle_ = std::move(toggle); }
  // Runs for the accessibility action "Remove App".
  void setOnRemove(std::function<void()> remove) { onRemove_ = std::move(remove); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  bool accessibilityChecked() const override { return isOn_; }
  void accessibilityToggle() override;
  QStringList accessibilityActionNames() const override;
  void accessibilityAction(const QString& action) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isOn_ = false;
  std::optional<QIcon> icon_;
  std::function<void()> onToggle_;
  std::function<void()> onRemove_;
};

// A borderless square button showing one symbol in the secondary text colour; the whole square
// takes the click.
class SymbolSquareButton : public QAbstractButton {
  Q_OBJECT

 public:
  SymbolSquareButton(QString symbol, int side, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  QSize sizeHint() const override { return QSize(side_, side_); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  int side_;
};

class AppBlockingRuleRow : public QWidget {
  Q_OBJECT

 public:
  // The row's two-way binding to the rule's switch.
  struct Binding {
    std::function<bool()> get;
    std::function<void(bool)> set;
  };

  static constexpr int kMinimumHeight = 36;
  static constexpr int kSpacing = 12;
  static constexpr int kRemoveButtonSize = 32;
  static constexpr std::string_view kRemoveAppTitle = "Remove App";
  static constexpr std::string_view kEnableTitle = "Enable";
  static constexpr std::string_view kDisableTitle = "Disable";

  AppBlockingRuleRow(AppBlockingRule rule, Binding isEnabled, std::function<void()> confirmRemoval,
                     QWidget* parent = nullptr);

  // The context menu's items: "Disable" or "Enable" by the switch, then "Remove App".
  static std::vector<std::string_view> contextMenuTitles(bool isEnabled);
  // "Remove " and the name: the remove button's tooltip and accessible name.
  static QString removeButtonLabel(const std::string& name);
  // The icon of the rule's application: that of the entry at its stored path when that entry is
  // still the rule's application, else that of the installed application with the rule's id;
  // absent when neither gives one (the row then shows the "app" symbol).
  static std::optional<QIcon> loadIcon(const AppBlockingRule& rule, const ApplicationIcons& icons);

  const AppBlockingRule& rule() const { return rule_; }
  // A new value of the rule; the icon is loaded again when its path changed.
  void setRule(AppBlockingRule rule);
  // Redraws the switch from the binding.
  void refresh();

  AppRuleToggle* toggle() const { return toggle_; }
  SymbolSquareButton* removeButton() const { return removeButton_; }
  // The row's context menu, made afresh; the caller owns it.
  QMenu* makeContextMenu();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void loadIcon();

  AppBlockingRule rule_;
  Binding isEnabled_;
  std::function<void()> confirmRemoval_;
  std::optional<QIcon> icon_;
  AppRuleToggle* toggle_;
  SymbolSquareButton* removeButton_;
};

class AppRulesEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr std::string_view kRemovalTitle = "Remove App?";
  static constexpr std::string_view kCancelTitle = "Cancel";
  static constexpr std::string_view kRemoveTitle = "Remove";

  // `scan` is handed to the adder (its default scans the desktop's application folders).
  explicit AppRulesEditor(AppModel& model, QWidget* parent = nullptr,
                          AppRuleAdder::CatalogScan scan = {});

  // The rules in the order they are listed: by name as a file manager sorts (letter case
  // ignored, digits by value), equal names by id. The stored order is left alone.
  static std::vector<AppBlockingRule> sortedRules(std::vector<AppBlockingRule> rules,
                                                  const LocalizedStandardComparison& order);
  // The confirmation's message: "Remove <name> from the app blocking list?".
  static QString removalMessage(const std::string& name);

  AppRuleAdder* adder() const { return adder_; }
  GraphiteDivider* divider() const { return divider_; }
  // The rows in the order shown.
  std::vector<AppBlockingRuleRow*> rows() const;
  const std::optional<AppBlockingRule>& pendingRemoval() const { return pendingRemoval_; }
  // The open confirmation; null while none is shown.
  QMessageBox* removalAlert() const { return alert_; }

  // Asks whether to remove the rule; "Remove" removes it through the model.
  void confirmRemoval(const AppBlockingRule& rule);

 private:
  // Brings the rows in line with the model's rules.
  void refresh();

  AppModel& model_;
  LocalizedStandardComparison order_;
  std::optional<AppBlockingRule> pendingRemoval_;
  AppRuleAdder* adder_;
  GraphiteDivider* divider_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  std::map<std::string, AppBlockingRuleRow*> rows_;  // by rule id
  QPointer<QMessageBox> alert_;
};

}  // namespace qm
