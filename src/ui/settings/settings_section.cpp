/*
 * Keeps each section's raw value, title and symbol in one table, which the functions below search
 * by section or by raw value.
 */
#include "ui/settings/settings_section.h"

namespace qm {

namespace {

struct SectionDescription {
  SettingsSection section;
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
};

// A new section needs a row here; lookup goes by the `section` field, not by position.
constexpr SectionDescription kDescriptions[] = {
    {SettingsSection::general, "general", "General", "gearshape"},
    {SettingsSection::notifications, "notifications", "Notifications", "bell"},
    {SettingsSection::browsers, "safari", "Browsers", "safari"},
    {SettingsSection::websites, "websites", "Websites", "globe"},
    {SettingsSection::apps, "apps", "Apps", "macwindow"},
    {SettingsSection::devices, "devices", "Devices", "ipad.landscape.and.iphone"},
};

const SectionDescription& describe(SettingsSection section) {
  for (const SectionDescription& description : kDescriptions) {
    if (description.section == section) return description;
  }
  // A section without a row is described as General instead of failing.
  return kDescriptions[0];
}

}  // namespace

std::string_view toString(SettingsSection section) { return describe(section).raw; }

// Matches exactly and has no fallback: "safari" gives `browsers`, while "browsers" and "Safari"
// give nothing.
std::optional<SettingsSection> settingsSectionFromString(std::string_view text) {
  for (const SectionDescription& description : kDescriptions) {
    if (description.raw == text) return description.section;
  }
  return std::nullopt;
}

std::string_view settingsSectionTitle(SettingsSection section) { return describe(section).title; }

std::string_view settingsSectionSymbol(SettingsSection section) {
  return describe(section).symbol;
}

}  // namespace qm
