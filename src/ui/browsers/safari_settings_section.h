#pragma once
// The Safari side of website blocking in the settings: the extension's status, where website
// access is granted, a button to the extension's settings in Safari, errors, and the blocking
// test ("Check that it works"), which opens a test link of one enabled website in Safari and
// shows whether the extension confirmed its blocking screen.
//
// Safari does not exist on Linux: the settings show these views only where the Safari services
// find Safari (`SafariSettingsSection::isAvailable`), which the Linux services never do.
//
// Both views read the model and the setup readiness through observation and redraw when what
// they read changes. While shown, the settings section refreshes the readiness at once and then
// 2 s after each refresh ended. Main thread only.

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "ui/controls/palette.h"
#include "ui/controls/view_building.h"

class QVBoxLayout;

namespace qm {

class AppModel;
class SafariServices;
class SetupReadiness;

class SafariBlockingTestSection : public QWidget {
  Q_OBJECT

 public:
  static const QString kTitle;
  static const QString kExplanation;
  static const QString kChooseWebsite;
  static const QString kVerifiedNote;
  static const QString kNoWebsiteHint;

  // "Test Safari blocking" is enabled only after the guided setup, for a selection among the
  // enabled websites, while no test runs.
  static bool canStartTest(bool isSetupComplete, const std::string& selectedDomain,
                           const std::vector<std::string>& enabledWebsites, bool testActive);
  // The selection kept when it is an enabled website, else the first of them, else "".
  static std::string correctedSelection(const std::string& selectedDomain,
                                        const std::vector<std::string>& enabledWebsites);
  // "Blocking verified on <domain> at <time>", the time in the short style without the date.
  static QString verifiedText(const std::string& domain, Date verifiedAt,
                              std::string_view localeID = {}, std::string_view timeZoneID = {});

  // `selectedDomain` is the parent's; both must outlive the section, like `model` and `readiness`.
  SafariBlockingTestSection(AppModel& model, SetupReadiness& readiness,
                            std::string& selectedDomain, QWidget* parent = nullptr);
  ~SafariBlockingTestSection() override;

  // "Test Safari blocking": starts the test of the selected website, publishes it, then opens
  // its link in Safari; nothing unless the button's rule allows it.
  void startTest();
  // "Stop test", and leaving the screen: ends the test and publishes that at once.
  void stopTest();
  const std::string& selectedDomain() const { return selectedDomain_; }
  void select(const std::string& domain);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();

  AppModel& model_;
  SetupReadiness& readiness_;
  std::string& selectedDomain_;
  QVBoxLayout* layout_;
  std::optional<std::vector<std::string>> shownWebsites_;  // while on screen
  ObservationTracker tracker_;
  CoalescedCall redraw_;
  std::shared_ptr<SafariBlockingTestSection*> self_;
};

class SafariSettingsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kRefreshInterval = 2;
  static const QString kAccessExplanation;
  static const QString kEnableExplanation;

  struct StatusAppearance {
    QString text;
    QString symbol;
    DynamicColor color;
  };
  // By what Safari reported: enabled, disabled or unconfirmed.
  static StatusAppearance status(std::optional<bool> safariEnabled);

  // Whether the settings offer these views: only where Safari is installed.
  static bool isAvailable(const SafariServices& services);
  // Whether a view with these services, either perhaps absent, offers them: it needs the
  // readiness to read as well.
  static bool isOffered(const SetupReadiness* readiness, const SafariServices* services) {
    return readiness && services && isAvailable(*services);
  }

  // `scheduler` (optional) times the refreshes; each must outlive the section.
  SafariSettingsSection(AppModel& model, SetupReadiness& readiness, Scheduler* scheduler = nullptr,
                        QWidget* parent = nullptr);
  ~SafariSettingsSection() override;

  const std::string& selectedDomain() const { return selectedDomain_; }
  SafariBlockingTestSection* testSection() const { return testSection_; }
  bool isRefreshing() const { return refreshing_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();
  void refreshLoop(std::uint64_t loop);

  AppModel& model_;
  SetupReadiness& readiness_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler* scheduler_;
  std::string selectedDomain_;
  QVBoxLayout* rows_;  // the rows above the divider, rebuilt
  SafariBlockingTestSection* testSection_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
  bool refreshing_ = false;
  std::uint64_t loop_ = 0;  // the running refresh loop; a new show starts another
  std::optional<TimerId> pause_;
  std::shared_ptr<SafariSettingsSection*> self_;
};

}  // namespace qm
