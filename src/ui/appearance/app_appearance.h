#pragma once
// The user's choice of appearance: follow the desktop, always light or always dark. Stored as its
// raw text under the user-default key "appAppearance".

#include <array>
#include <optional>
#include <string_view>

namespace qm {

class UserDefaults;

enum class AppAppearance { system, light, dark };

// Every case in order, as the settings picker lists them.
inline constexpr std::array<AppAppearance, 3> kAllAppAppearances{
    AppAppearance::system, AppAppearance::light, AppAppearance::dark};

inline constexpr std::string_view kAppAppearanceKey = "appAppearance";

std::string_view toString(AppAppearance appearance);
// Exactly "system", "light" or "dark" (case-sensitive); anything else is absent.
std::optional<AppAppearance> appAppearanceFromString(std::string_view text);

// The stored choice; an absent, mistyped or unknown value means `system`.
AppAppearance storedAppAppearance(const UserDefaults& defaults);
void storeAppAppearance(UserDefaults& defaults, AppAppearance appearance);

}  // namespace qm
