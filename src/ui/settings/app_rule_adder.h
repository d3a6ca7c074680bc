#pragma once
// The control at the top of the app rules editor with which the user chooses applications to
// block: a search field whose live results come from the installed-application catalog, "Add",
// and "Browse…", which opens a file dialog on the application folders. Every way of adding hands
// desktop entry files to the model's `addAppRules`.
//
// The catalog is scanned on a worker thread each time the control appears, and the result is
// posted back to the main thread; the scan is cancelled when the control disappears first.

#include <QAbstractButton>
#include <QFileDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/installed_application.h"
#include "policy/app_blocking_rule.h"
#include "ui/controls/accessibility.h"

class QLineEdit;
class QVBoxLayout;

namespace qm {

class AppModel;
class GraphiteButton;
class PaletteLabel;

// One search result: the application's icon and name on a rounded highlight when selected.
class AppMatchButton : public QAbstractButton, public AccessibleButton {
  Q_OBJECT

 public:
  static constexpr int kIconSize = 20;
  static constexpr int kSpacing = 8;
  static constexpr int kHorizontalPadding = 8;
  static constexpr int kVerticalPadding = 4;
  static constexpr qreal kCornerRadius = 6;
  static constexpr qreal kSelectedOpacity = 0.25;  // of the accent colour

  AppMatchButton(const InstalledApplication& application, std::optional<QIcon> icon, bool selected,
                 QWidget* parent = nullptr);

  const std::string& applicationID() const { return id_; }
  bool isSelected() const { return selected_; }
  const std::optional<QIcon>& icon() const { return icon_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QString accessibilityLabel() const override { return text(); }
  QString accessibilityValue() const override { return {}; }
  bool accessibilitySelected() const override { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string id_;
  std::optional<QIcon> icon_;
  bool selected_;
};

class AppRuleAdder : public QWidget {
  Q_OBJECT

 public:
  // The scan the control runs on its worker: the catalog without the excluded ids, or an empty
  // list once `stop` is requested.
  using CatalogScan = std::function<std::vector<InstalledApplication>(
      const std::set<std::string>& excluding, const std::stop_token& stop)>;

  static constexpr std::size_t kMaxMatches = 5;
  static constexpr int kSpacing = 12;
  static constexpr int kMatchSpacing = 2;

  static constexpr std::string_view kPlaceholder = "Search installed apps";
  static constexpr std::string_view kAddTitle = "Add";
  static constexpr std::string_view kBrowseTitle = "Browse…";
  static constexpr std::string_view kBrowseHint = "Choose apps using the system picker";
  static constexpr std::string_view kNoMatchesText = "No matching apps to add.";
  static constexpr std::string_view kRefusedText =
      "Some selected apps are required for system controls or opening agent sessions.";
  static constexpr std::string_view kUnreadableText = "The selected apps could not be read.";
  // The file dialog's filter: desktop entries stand for applications here.
  static constexpr std::string_view kPickerFilter = "Applications (*.desktop)";

  // `scan` defaults to `InstalledApplication::scan` over the desktop's application folders.
  explicit AppRuleAdder(AppModel& model, QWidget* parent = nullptr, CatalogScan scan = {});
  ~AppRuleAdder() override;

  // ---- Decisions, without a window.
  // The applications never offered: those no rule may name, and this application itself.
  static std::set<std::string> excludedApplications();
  // An application prepared for searching: its name and its desktop file name without the
  // extension.
  struct SearchKeys {
    LocalizedStandardSearch::Key name;
    LocalizedStandardSearch::Key fileName;
  };
  // The keys of every catalog entry, in catalog order: made once per catalog, so that a
  // keystroke only compares weights.
  static std::vector<SearchKeys> searchKeys(const std::vector<InstalledApplication>& catalog,
                                            const LocalizedStandardSearch& search);
  // Indices into `catalog` of what the trimmed `query` finds, at most `kMaxMatches`: names that
  // begin with it, then names or desktop file names that contain it, each group in catalog
  // order, leaving out every application some rule names. None for a blank query. `keys` are
  // the catalog's `searchKeys`.
  static std::vector<std::size_t> matches(const std::vector<InstalledApplication>& catalog,
                                          const std::vector<SearchKeys>& keys,
                                          std::string_view query,
                                          const std::vector<AppBlockingRule>& rules,
                                          const LocalizedStandardSearch& search);
  // The same, preparing the keys first.
  static std::vector<std::size_t> matches(const std::vector<InstalledApplication>& catalog,
                                          std::string_view query,
                                          const std::vector<AppBlockingRule>& rules,
                                          const LocalizedStandardSearch& search);
  // The match the index highlights: itself when in range, else the first; none without matches.
  static std::optional<std::size_t> selectedMatch(int selectedIndex, std::size_t matchCount);
  // The index after the up and the down arrow; the arrows act only while there are matches.
  static int indexAfterUpArrow(int selectedIndex, std::size_t matchCount);
  static int indexAfterDownArrow(int selectedIndex, std::size_t matchCount);
  // "No matching apps to add." shows only once the catalog is there, with no error shown and a
  // query that is not blank.
  static bool showsNoMatches(std::size_t matchCount, bool catalogLoaded, bool hasError,
                             std::string_view query);

  // ---- State.
  const std::optional<std::vector<InstalledApplication>>& catalog() const { return catalog_; }
  QString query() const;
  int selectedIndex() const { return selectedIndex_; }
  const std::optional<QString>& selectionError() const { return selectionError_; }
  bool showingPicker() const { return picker_ != nullptr; }
  // Indices into the catalog of the shown results.
  const std::vector<std::size_t>& currentMatches() const { return matches_; }
  // The highlighted application; none without matches.
  const InstalledApplication* selectedApplication() const;

  QLineEdit* searchField() const { return field_; }
  GraphiteButton* addButton() const { return addButton_; }
  GraphiteButton* browseButton() const { return browseButton_; }
  std::vector<AppMatchButton*> matchButtons() const;
  PaletteLabel* noMatchesLabel() const { return noMatchesLabel_; }
  PaletteLabel* errorLabel() const { return errorLabel_; }
  // The open file dialog; null while none is shown.
  QFileDialog* picker() const { return picker_; }

  // ---- Actions.
  // Adds the files as rules: on success the search field empties and the error goes; when the
  // model refused some, the error says so (the others are added all the same).
  void addApplications(const std::vector<std::filesystem::path>& urls);
  // What the file dialog chose: the entries that read as applications are added; when some did
  // not, the error says they could not be read.
  void addPickedApplications(const std::vector<std::filesystem::path>& urls);
  // Opens the file dialog on the application folders, for any number of ".desktop" files.
  void browse();
  // The result of a scan; views show it at once.
  void setCatalog(std::vector<InstalledApplication> catalog);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startCatalogLoad();
  void cancelCatalogLoad();
  void queryChanged();
  void setSelectionError(std::optional<QString> error);
  void addSelected();
  // Recomputes the matches and redraws the results, the button states and the messages.
  void refresh();
  std::optional<QIcon> iconFor(const InstalledApplication& application);

  AppModel& model_;
  CatalogScan scan_;
  LocalizedStandardSearch search_;
  std::optional<std::vector<InstalledApplication>> catalog_;
  std::vector<SearchKeys> keys_;  // of the catalog
  int selectedIndex_ = 0;
  std::optional<QString> selectionError_;
  std::vector<std::size_t> matches_;
  // The running scan's cancellation; null when none runs.
  std::shared_ptr<std::stop_source> load_;
  // Icons of the desktop entry files shown so far, by path.
  std::map<std::filesystem::path, std::optional<QIcon>> icons_;

  QLineEdit* field_;
  GraphiteButton* addButton_;
  GraphiteButton* browseButton_;
  QWidget* results_;
  QVBoxLayout* resultsLayout_;
  PaletteLabel* noMatchesLabel_;
  PaletteLabel* errorLabel_;
  QPointer<QFileDialog> picker_;
};

}  // namespace qm
