#pragma once
// The General page of the Settings window, in one column with a divider between blocks: the
// appearance, the blocking switches of both channels (and of the paired devices), working hours,
// launch at login, usage profiles, a note on observation problems and a short privacy statement.
// Every value shown lives in the central model or the user defaults; the page keeps only view
// state. Main thread only.

#include <QString>
#include <QWidget>

#include <optional>

#include "ui/appearance/app_appearance.h"

namespace qm {

class Appearance;
class AppModel;
class LaunchAtLoginSection;
class LinkButton;
class LoginItemService;
class SegmentedPicker;
class SettingsBlockingControls;
class UsageProfilesSettings;
class Workspace;
class WorkingHoursSettingsSection;

// The product's website as the build sets it (QM_WEBSITE_URL); absent when it is not set.
std::optional<QString> productWebsiteAddress();

// "Privacy": a heading, a paragraph, and links to the website's terms and privacy pages, opened
// in the default browser. Without a website address there are no links.
class GeneralPrivacySettingsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 8;
  static constexpr int kLinkSpacing = 16;

  // The two pages below `websiteAddress` ("/terms/", "/privacy/").
  static QString termsAddress(const QString& websiteAddress);
  static QString privacyAddress(const QString& websiteAddress);

  // Links open with `workspace`'s handler of web links (the desktop's when null).
  explicit GeneralPrivacySettingsSection(
      std::optional<QString> websiteAddress = productWebsiteAddress(),
      const Workspace* workspace = nullptr, QWidget* parent = nullptr);

  // Null without a website address.
  LinkButton* termsLink() const { return terms_; }
  LinkButton* privacyLink() const { return privacy_; }

 private:
  LinkButton* terms_ = nullptr;
  LinkButton* privacy_ = nullptr;
};

// What the page needs beyond the model.
struct GeneralSettingsOptions {
  // Applies a newly chosen appearance to the running application; none in previews.
  Appearance* appearance = nullptr;
  // The paired devices' blocking control, shown under the channels (taken over); none until the
  // companion devices' views provide it.
  QWidget* mobileBlockingControl = nullptr;
  // The registration launch at login changes; required.
  LoginItemService* loginItems = nullptr;
  std::optional<QString> websiteAddress = productWebsiteAddress();
  // Opens the privacy links; the desktop's workspace when null.
  const Workspace* workspace = nullptr;
};

class GeneralSettingsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 16;
  static constexpr int kBlockingSpacing = 12;

  // The picker's segments, in the order of `kAllAppAppearances`.
  static QStringList appearanceTitles();

  // `model` must outlive the page.
  GeneralSettingsSection(AppModel& model, GeneralSettingsOptions options,
                         QWidget* parent = nullptr);

  // Stores `appearance` under "appAppearance" and applies it, when it differs from the stored
  // one; the picker's choice.
  void chooseAppearance(AppAppearance appearance);

  SegmentedPicker* appearancePicker() const { return appearancePicker_; }
  SettingsBlockingControls* blockingControls() const { return blocking_; }
  WorkingHoursSettingsSection* workingHours() const { return workingHours_; }
  LaunchAtLoginSection* launchAtLogin() const { return launchAtLogin_; }
  UsageProfilesSettings* usageProfiles() const { return usageProfiles_; }
  GeneralPrivacySettingsSection* privacy() const { return privacy_; }

 private:
  AppModel& model_;
  Appearance* appearance_;
  SegmentedPicker* appearancePicker_;
  SettingsBlockingControls* blocking_;
  WorkingHoursSettingsSection* workingHours_;
  LaunchAtLoginSection* launchAtLogin_;
  UsageProfilesSettings* usageProfiles_;
  GeneralPrivacySettingsSection* privacy_;
};

}  // namespace qm
