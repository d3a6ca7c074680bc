/*
 * Converts the appearance choice to and from its stored text. Parsing compares the text with what
 * toString gives for each listed case, so both directions share one spelling, and a stored text
 * that fails to parse reads back as system.
 */
#include "ui/appearance/app_appearance.h"

#include "platform/user_defaults.h"

namespace qm {

std::string_view toString(AppAppearance appearance) {
  switch (appearance) {
    case AppAppearance::system: return "system";
    case AppAppearance::light: return "light";
    case AppAppearance::dark: return "dark";
  }
  // Reached only by a value outside the enumeration.
  return "system";
}

std::optional<AppAppearance> appAppearanceFromString(std::string_view text) {
  for (AppAppearance appearance : kAllAppAppearances) {
    if (toString(appearance) == text) return appearance;
  }
  return std::nullopt;
}

AppAppearance storedAppAppearance(const UserDefaults& defaults) {
  auto text = defaults.stringValue(kAppAppearanceKey);
  if (!text) return AppAppearance::system;
  return appAppearanceFromString(*text).value_or(AppAppearance::system);
}

void storeAppAppearance(UserDefaults& defaults, AppAppearance appearance) {
  defaults.set(kAppAppearanceKey, toString(appearance));
}

}  // namespace qm
