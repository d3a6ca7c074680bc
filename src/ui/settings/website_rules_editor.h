#pragma once
// Where the user chooses the websites to block: a hint, a domain field with "Add", the message for
// a refused domain, the list of website rules (a checkbox with the site's icon and domain, and a
// remove button that asks first) and a hint while no rule is switched on. Every change goes
// straight to the model's rule operations, which normalise, save and re-run the policy pass; the
// editor redraws when the model's rules change.
//
// The field's text and the error flag belong to the embedding view (`WebsiteRulesEditor::Field`),
// so the typed text survives when the editor is rebuilt. Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/website_rule.h"
#include "ui/controls/website_icon.h"

class QLineEdit;
class QMenu;
class QMessageBox;
class QMouseEvent;
class QVBoxLayout;

namespace qm {

class AppModel;
class GraphiteButton;
class PaletteLabel;

// One rule: a checkbox whose label is the site's icon and domain, and a minus button. The whole
// row takes clicks, and its context menu switches or removes the rule.
class WebsiteRuleRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumHeight = 36;
  static constexpr int kRemoveButtonSize = 32;
  // The checkbox's named accessibility action and the context menu's item.
  static const QString kRemoveAction;

  // "Disable" for a switched-on rule, "Enable" for a switched-off one.
  static QString switchTitle(bool isEnabled);
  // "Remove " + domain: the minus button's accessible name and tooltip.
  static QString removeTitle(const std::string& domain);

  WebsiteRuleRow(std::string domain, bool isEnabled, std::function<void(bool)> setEnabled,
                 std::function<void()> confirmRemoval, WebsiteIconSource icons,
                 QWidget* parent = nullptr);

  const std::string& domain() const { return domain_; }
  bool isEnabled() const;
  void setEnabledState(bool isEnabled);
  QAbstractButton* checkbox() const { return checkbox_; }
  QAbstractButton* removeButton() const { return removeButton_; }
  WebsiteIcon* icon() const { return icon_; }
  // The row's context menu, owned by the caller: switch, then "Remove Website".
  QMenu* makeContextMenu();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool isOnLabelSide(const QMouseEvent& event) const;

  std::string domain_;
  std::function<void(bool)> setEnabled_;
  std::function<void()> confirmRemoval_;
  QAbstractButton* checkbox_;
  WebsiteIcon* icon_;
  QAbstractButton* removeButton_;
};

// The rows, in the stored order, and the confirmation before a rule is removed.
class WebsiteRuleList : public QWidget {
  Q_OBJECT

 public:
  static const QString kConfirmationTitle;
  // "Remove " + domain + " from the website blocking list?".
  static QString confirmationMessage(const std::string& domain);

  WebsiteRuleList(AppModel& model, WebsiteIconSource icons, QWidget* parent = nullptr);

  // Asks whether to remove the rule of `domain`; "Remove" removes it, "Cancel" keeps it.
  void confirmRemoval(const std::string& domain);
  const std::optional<WebsiteRule>& pendingRemoval() const { return pendingRemoval_; }
  // The open confirmation; null while none is.
  QMessageBox* confirmation() const { return confirmation_; }
  std::vector<WebsiteRuleRow*> rows() const { return rows_; }

  // Redraws from the model's rules: rows for the same domains only change their checkboxes.
  void reload();

 private:
  AppModel& model_;
  WebsiteIconSource icons_;
  QVBoxLayout* layout_;
  std::vector<WebsiteRuleRow*> rows_;
  std::optional<WebsiteRule> pendingRemoval_;
  QMessageBox* confirmation_ = nullptr;
};

class WebsiteRulesEditor : public QWidget {
  Q_OBJECT

 public:
  // The embedding view's state: the field's text and whether the refused-domain message shows.
  struct Field {
    std::string domain;
    bool showingError = false;
  };

  static const QString kHint;
  static const QString kErrorText;
  static const QString kNoEnabledWebsiteHint;
  // The reserved documentation domain.
  static const QString kPlaceholder;

  // "Add" is enabled while the text, trimmed of white space and line breaks, is not empty.
  static bool canAdd(std::string_view domain);
  // The add action: hands the text as typed to `addRule`; the error shows when it refused, and
  // an added rule clears the text.
  static void add(Field& field, const std::function<bool(std::string_view)>& addRule);
  // "Check at least one website to use blocking." shows while no rule is switched on.
  static bool showsNoEnabledWebsiteHint(const std::vector<std::string>& enabledWebsites) {
    return enabledWebsites.empty();
  }

  // `model` and `field` must outlive the editor; without `icons` every row shows the globe.
  WebsiteRulesEditor(AppModel& model, Field& field, WebsiteIconSource icons = {},
                     QWidget* parent = nullptr);

  // The add action on the model, from "Add" or Return in the field.
  void runAdd();

  QLineEdit* domainField() const { return domainField_; }
  GraphiteButton* addButton() const { return addButton_; }
  WebsiteRuleList* list() const { return list_; }
  PaletteLabel* errorLabel() const { return errorLabel_; }
  PaletteLabel* noEnabledWebsiteLabel() const { return noEnabledLabel_; }

 private:
  void refresh();

  AppModel& model_;
  Field& field_;
  QLineEdit* domainField_;
  GraphiteButton* addButton_;
  PaletteLabel* errorLabel_;
  WebsiteRuleList* list_;
  PaletteLabel* noEnabledLabel_;
};

}  // namespace qm
