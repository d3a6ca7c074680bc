#pragma once
// The Settings window: a sidebar listing the sections beside the selected section's page, titled
// and set in a card, in a fixed window of 780 × 540. The selection is the application's one
// `SettingsSection` value, handed in as an observable the view reads and writes; so a link or a
// menu action that chooses a section before or while the window is open lands on that page.
//
// The view keeps only view state: the website domain being typed and its error flag (kept across
// page switches) and each row's hover. Every page is built afresh each time it is shown; every
// setting is changed by the page's own sections. Main thread only.

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/observable.h"
#include "platform/scheduler.h"
#include "ui/browsers/chrome_settings_section.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/website_icon.h"
#include "ui/settings/app_blocking_settings_section.h"
#include "ui/settings/app_rule_adder.h"
#include "ui/settings/general_settings_section.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/website_rules_editor.h"

class QLabel;

namespace qm {

class AppModel;
class CompanionHost;
class OverlayScrollView;
class SafariServices;
class SessionNotificationCenter;
class SetupReadiness;

// The selected section, owned by whoever keeps it for the process.
using SettingsSelection = Observable<SettingsSection>;

// One section in the sidebar: its symbol and title on a rounded tile, tinted while selected or
// hovered. Presented as a button that reports whether it is the selected one.
class SettingsSidebarRow : public QAbstractButton, public AccessibleButton {
  Q_OBJECT

 public:
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 12;
  static constexpr int kSymbolWidth = 18;
  static constexpr qreal kCornerRadius = 8;
  static constexpr double kSelectedOpacity = 0.16;
  static constexpr double kHoverOpacity = 0.4;

  // The tile's fill: the link colour at 0.16 when selected, else the border colour at 0.4 while
  // the pointer is over the row, else none.
  static std::optional<QColor> tileColor(bool selected, bool hovered);

  explicit SettingsSidebarRow(SettingsSection section, QWidget* parent = nullptr);

  SettingsSection section() const { return section_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  bool hovered() const { return hovered_; }
  // The section's title.
  QString title() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibilityLabel() const override { return title(); }
  QString accessibilityValue() const override { return {}; }
  bool accessibilitySelected() const override { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  SettingsSection section_;
  bool selected_ = false;
  bool hovered_ = false;
};

// The brand and "Settings" above one row per section, on the surface colour, 190 wide. A click on
// a row selects its section; Up and Down select the section above or below, and the focus follows
// the selection.
class SettingsSidebar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 190;
  static constexpr int kSpacing = 24;
  static constexpr int kRowSpacing = 4;
  static constexpr int kHorizontalPadding = 12;
  static constexpr int kVerticalPadding = 24;
  static constexpr int kBrandSize = 28;
  static constexpr int kHeaderSpacing = 12;

  // The section `step` places away from `section` in the sidebar's order, stopping at either end.
  static SettingsSection neighbour(SettingsSection section, int step);

  // `selection` must outlive the sidebar.
  explicit SettingsSidebar(SettingsSelection& selection, QWidget* parent = nullptr);

  SettingsSidebarRow* row(SettingsSection section) const;
  const std::vector<SettingsSidebarRow*>& rows() const { return rows_; }
  // Gives the keyboard focus to the selected section's row.
  void focusSelection();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showSelection();

  SettingsSelection& selection_;
  std::vector<SettingsSidebarRow*> rows_;
  ObservationToken subscription_;
};

// A page's content, padded 20 on every side, on a rounded tile of the surface colour.
class SettingsCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 20;
  static constexpr qreal kCornerRadius = 8;

  explicit SettingsCard(QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* content_;
};

// What the pages need beyond the model. Unset members are the system's or absent.
struct SettingsViewServices {
  // The General page: applying a chosen appearance, the autostart entry (required), the privacy
  // links.
  Appearance* appearance = nullptr;
  LoginItemService* loginItems = nullptr;
  std::optional<QString> websiteAddress = productWebsiteAddress();
  // Opens the privacy links and finds the browsers' icons; the desktop's when null.
  const Workspace* workspace = nullptr;
  // The model's Safari readiness, and the Safari services that tell whether Safari is installed:
  // the Safari part of the browsers' page shows only with both and where Safari is installed.
  SetupReadiness* readiness = nullptr;
  const SafariServices* safari = nullptr;
  ChromeSectionServices chrome;
  // The model's notification center and companion host, which the Notifications and Devices
  // pages and the General page's mobile blocking control drive; a page without its service is
  // empty.
  SessionNotificationCenter* notifications = nullptr;
  CompanionHost* companion = nullptr;
  WebsiteIconSource websiteIcons;
  AppRuleAdder::CatalogScan appCatalog;
  // Times the scroll bars and the Safari refreshes; a Qt scheduler of the view's own when null.
  Scheduler* scheduler = nullptr;
};

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{780, 540};
  static constexpr int kDetailPadding = 24;
  static constexpr int kDetailSpacing = 24;
  static constexpr int kTitlePixelSize = 26;
  static constexpr int kBrowsersSpacing = 16;
  static constexpr int kWebsitesSpacing = 12;

  // `model` and `selection` must outlive the view.
  SettingsView(AppModel& model, SettingsSelection& selection, SettingsViewServices services = {},
               QWidget* parent = nullptr);
  ~SettingsView() override;

  SettingsSidebar* sidebar() const { return sidebar_; }
  OverlayScrollView* detail() const { return detail_; }
  QLabel* titleLabel() const { return title_; }
  SettingsCard* card() const { return card_; }
  // The page shown and its section.
  QWidget* page() const;
  SettingsSection shownSection() const { return shown_; }
  // The website domain being typed on the Websites page and whether its error shows.
  const WebsiteRulesEditor::Field& websiteField() const { return websiteField_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showSection(SettingsSection section);
  QWidget* makePage(SettingsSection section);
  QWidget* makeBrowsersPage();
  QWidget* makeWebsitesPage();

  AppModel& model_;
  SettingsSelection& selection_;
  SettingsViewServices services_;
  std::unique_ptr<Scheduler> ownScheduler_;
  WebsiteRulesEditor::Field websiteField_;
  SettingsSection shown_;
  SettingsSidebar* sidebar_;
  OverlayScrollView* detail_;
  QLabel* title_;
  SettingsCard* card_;
  ObservationToken subscription_;
};

// The one Settings window of the application. It keeps the selected section for the whole
// process; the window itself exists while it is open and is made anew, with fresh view state,
// each time it opens after having been closed. Escape and Ctrl+W close it.
class SettingsWindow : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kWindowTitle = "Quillmere Settings";

  // `model` must outlive the window.
  SettingsWindow(AppModel& model, SettingsViewServices services = {},
                 QObject* parent = nullptr);
  ~SettingsWindow() override;

  SettingsSelection& selection() { return selection_; }
  // Shows the window on the selected section: opens it when it is closed (centred in the
  // screen's available area), else raises and activates the open one.
  void open();
  // Selects `section`, then opens the window.
  void open(SettingsSection section);
  // The open window's content; null while it is closed.
  SettingsView* view() const { return view_; }

 private:
  AppModel& model_;
  SettingsViewServices services_;
  SettingsSelection selection_{SettingsSection::general};
  QPointer<SettingsView> view_;
};

}  // namespace qm
