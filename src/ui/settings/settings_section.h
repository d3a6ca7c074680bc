#pragma once
// The pages of the Settings window, in the order of its sidebar, with their titles and symbols.
// The application keeps one selected section for the whole process, so a link, a menu action or
// the window itself can choose the page before the window opens.

#include <array>
#include <optional>
#include <string_view>

namespace qm {

enum class SettingsSection { general, notifications, browsers, websites, apps, devices };

inline constexpr std::array<SettingsSection, 6> kAllSettingsSections = {
    SettingsSection::general,  SettingsSection::notifications, SettingsSection::browsers,
    SettingsSection::websites, SettingsSection::apps,          SettingsSection::devices};

// The raw value: the case name ("general", "notifications", …); `browsers` keeps the raw value
// "safari" that the page has always had.
std::string_view toString(SettingsSection section);
// Absent for any text that is not a raw value.
std::optional<SettingsSection> settingsSectionFromString(std::string_view text);

// The sidebar's and the page's title. The browsers' page is "Browsers" in every build: Linux has
// no Safari, and the page holds whatever browser path this build offers.
std::string_view settingsSectionTitle(SettingsSection section);
// The name of the section's symbol.
std::string_view settingsSectionSymbol(SettingsSection section);

}  // namespace qm
