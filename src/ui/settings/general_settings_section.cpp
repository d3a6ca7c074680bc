/*
 * Builds the General page of the Settings window as one column, top to bottom, inside its
 * constructors. A local helper puts the dividers between blocks, and blocks with more behaviour,
 * such as working hours and usage profiles, are widgets of their own that are handed the shared
 * model. The appearance picker is handled here: its choice goes through chooseAppearance, which
 * writes the user defaults and then tells the running application. The privacy block turns an
 * optional website address into two links, which a click opens through the workspace.
 */
#include "ui/settings/general_settings_section.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <type_traits>

#include "platform/workspace.h"
#include "policy/app_model.h"
#include "ui/appearance/appearance.h"
#include "ui/blocking/blocking_control.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/browser_link.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/link_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/segmented_picker.h"
#include "ui/controls/text_styles.h"
#include "ui/settings/launch_at_login_section.h"
#include "ui/settings/usage_profiles_settings.h"
#include "ui/settings/working_hours_settings_section.h"

#ifndef QM_WEBSITE_URL
#define QM_WEBSITE_URL ""
#endif

namespace qm {

namespace {

PaletteLabel* headline(const QString& text, QWidget* parent) {
  return new PaletteLabel(text, styleFont(TextStyle::headline), Palette::primaryText, parent);
}

// `address` without the separators that end it, so that a page path joins it once.
QString withoutTrailingSlash(QString address) {
  while (address.endsWith(QLatin1Char('/'))) address.chop(1);
  return address;
}

}  // namespace

// The address is trimmed before the test, so a build setting of spaces alone counts as no address.
// Callers get an absent value instead of an empty string, and the privacy block tests for just
// that.
std::optional<QString> productWebsiteAddress() {
  QString address = QStringLiteral(QM_WEBSITE_URL).trimmed();
  if (address.isEmpty()) return std::nullopt;
  return address;
}

// --- Privacy -------------------------------------------------------------------------------------

QString GeneralPrivacySettingsSection::termsAddress(const QString& websiteAddress) {
  // The page path brings its own leading slash, so the address must not end in one: "site//" is
  // first cut to "site" and then becomes "site/terms/".
  return withoutTrailingSlash(websiteAddress) + QStringLiteral("/terms/");
}

QString GeneralPrivacySettingsSection::privacyAddress(const QString& websiteAddress) {
  return withoutTrailingSlash(websiteAddress) + QStringLiteral("/privacy/");
}

GeneralPrivacySettingsSection::GeneralPrivacySettingsSection(std::optional<QString> websiteAddress,
                                                             const Workspace* workspace,
                                                             QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  auto* heading = headline(QStringLiteral("Privacy"), this);
  heading->setAccessibleName(heading->text());
  setAccessibleElement(heading, QAccessible::Heading);
  column->addWidget(heading);
  auto* paragraph = new PaletteLabel(
      QStringLiteral("You don’t need to create an account. Session data and blocking rules stay "
                     "on your devices. Paired devices sync directly over Bluetooth."),
      styleFont(TextStyle::body), Palette::secondaryText, this);
  paragraph->setWordWrap(true);
  column->addWidget(paragraph);
  // Stops before any link is made, so terms_ and privacy_ keep the null they are declared with.
  if (!websiteAddress) return;

  // The click handlers below refer to this workspace instead of copying it, so one that is passed
  // in must live as long as the links.
  const Workspace& opener = workspace ? *workspace : Workspace::system();
  auto* links = new QHBoxLayout;
  links->setSpacing(kLinkSpacing);
  auto link = [&](const QString& title, const QString& address) {
    auto* button = new LinkButton(title, styleFont(TextStyle::body), Palette::link, this);
    button->setWraps(false);
    button->setToolTip(address);
    // The address is copied into the handler because the parameter is gone by the time of a click.
    connect(button, &QAbstractButton::clicked, this,
            [&opener, address] { openInBrowser(opener, address.toStdString()); });
    links->addWidget(button, 0, Qt::AlignVCenter);
    return button;
  };
  terms_ = link(QStringLiteral("Terms of Service"), termsAddress(*websiteAddress));
  privacy_ = link(QStringLiteral("Privacy Policy"), privacyAddress(*websiteAddress));
  links->addStretch(1);
  column->addLayout(links);
}

// --- Page ----------------------------------------------------------------------------------------

QStringList GeneralSettingsSection::appearanceTitles() {
  // The position in this list is the picker's index. The constructor selects a segment by casting
  // the stored appearance to int, and a click looks its index up in kAllAppAppearances, so titles,
  // enum values and that array must keep one order: index 2 shows "Dark" and has to be the dark
  // appearance in both.
  return {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
}

GeneralSettingsSection::GeneralSettingsSection(AppModel& model, GeneralSettingsOptions options,
                                               QWidget* parent)
    : QWidget(parent), model_(model), appearance_(options.appearance) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  bool first = true;
  // Adds a divider before each block except the first, so seven blocks get six dividers. Blocks
  // may be layouts or widgets; the choice is made at compile time, since addLayout and addWidget
  // each accept just one of the two kinds.
  auto addBlock = [&](auto* block) {
    if (!first) column->addWidget(new GraphiteDivider(this));
    first = false;
    if constexpr (std::is_base_of_v<QLayout, std::remove_pointer_t<decltype(block)>>) {
      column->addLayout(block);
    } else {
      column->addWidget(block);
    }
  };

  // 1. Appearance.
  auto* appearanceRow = new QHBoxLayout;
  appearanceRow->addWidget(headline(QStringLiteral("Appearance"), this), 0, Qt::AlignVCenter);
  appearanceRow->addStretch(1);
  const AppAppearance stored = storedAppAppearance(model_.defaults());
  appearancePicker_ = new SegmentedPicker(QStringLiteral("Appearance"), appearanceTitles(),
                                          static_cast<int>(stored), this);
  connect(appearancePicker_, &SegmentedPicker::selectionChanged, this, [this](int index) {
    chooseAppearance(kAllAppAppearances[static_cast<std::size_t>(index)]);
  });
  appearanceRow->addWidget(appearancePicker_, 0, Qt::AlignVCenter);
  addBlock(appearanceRow);

  // 2. Blocking.
  auto* blocking = new QVBoxLayout;
  blocking->setSpacing(kBlockingSpacing);
  blocking->addWidget(headline(QStringLiteral("Blocking"), this));
  blocking_ = new SettingsBlockingControls(model_, BlockingChannel::websites,
                                           BlockingChannel::apps, this);
  blocking->addWidget(blocking_);
  if (options.mobileBlockingControl) {
    // The page becomes the parent and so deletes the control with itself; the caller must not
    // delete it afterwards through a stale pointer.
    options.mobileBlockingControl->setParent(this);
    blocking->addWidget(options.mobileBlockingControl);
  }
  addBlock(blocking);

  // 3. Working hours.
  workingHours_ = new WorkingHoursSettingsSection(model_, this);
  addBlock(workingHours_);

  // 4. Launch at login, with a control of its own made here once.
  launchAtLogin_ = new LaunchAtLoginSection(*options.loginItems, this);
  addBlock(launchAtLogin_);

  // 5. Usage profiles.
  usageProfiles_ = new UsageProfilesSettings(model_, this);
  addBlock(usageProfiles_);

  // 6. Where observation problems go.
  auto* note = new PaletteLabel(QStringLiteral("Observation problems are shown in Overview."),
                                styleFont(TextStyle::caption), Palette::secondaryText, this);
  note->setWordWrap(true);
  addBlock(note);

  // 7. Privacy.
  privacy_ = new GeneralPrivacySettingsSection(options.websiteAddress, options.workspace, this);
  addBlock(privacy_);
}

// The picker is moved first, so that a call from code shows the same segment as a click would. The
// comparison with the stored value then ends the call when nothing changes, which avoids a
// needless write and a second apply. Without an Appearance object the choice is still stored.
void GeneralSettingsSection::chooseAppearance(AppAppearance appearance) {
  appearancePicker_->setSelectedIndex(static_cast<int>(appearance));
  if (storedAppAppearance(model_.defaults()) == appearance) return;
  storeAppAppearance(model_.defaults(), appearance);
  if (appearance_) appearance_->apply(appearance);
}

}  // namespace qm
