/*
 * Converts the list of app rules to and from one dictionary in the defaults store, and holds the
 * application ids that are exempt from blocking. Saving writes the rules it is given without
 * checking them, while loading drops exempt ids, so such an id yields no rule even if the store
 * holds it. A rule's id is its dictionary key, so the order of the list does not survive a round
 * trip.
 */
#include "policy/app_blocking_rule.h"

namespace qm {

const std::set<std::string>& AppBlockingRule::neverBlockedBundleIDs() {
  static const std::set<std::string> ids = {
      // This application and the agents' desktop apps, by their Mac identifiers, which are also
      // the ids their desktop entries carry where they exist.
      "com.vantlow.Quillmere",
      "com.openai.codex",
      "com.anthropic.claudefordesktop",
      // Mac terminals, developer tools, file manager and settings, as stored by a Mac.
      "com.apple.Terminal",
      "com.apple.dt.Xcode",
      "com.googlecode.iterm2",
      "com.apple.finder",
      "com.apple.systempreferences",
      // Terminal emulators: an agent may wait in any of them.
      "org.gnome.Terminal",
      "org.gnome.Console",
      "org.gnome.Ptyxis",
      "org.kde.konsole",
      "org.kde.yakuake",
      "xfce4-terminal",
      "mate-terminal",
      "lxterminal",
      "qterminal",
      "com.gexperts.Tilix",
      "terminator",
      "guake",
      "Alacritty",
      "kitty",
      "foot",
      "footclient",
      "org.wezfurlong.wezterm",
      "com.mitchellh.ghostty",
      "xterm",
      "debian-xterm",
      "debian-uxterm",
      "rxvt-unicode",
      "terminology",
      // File managers.
      "org.gnome.Nautilus",
      "org.kde.dolphin",
      "thunar",
      "nemo",
      "caja",
      "pcmanfm",
      "pcmanfm-qt",
      "io.elementary.files",
      // Settings apps.
      "org.gnome.Settings",
      "gnome-control-center",
      "systemsettings",
      "xfce-settings-manager",
      "matecc",
      "cinnamon-settings",
      "lxqt-config",
      "io.elementary.settings",
      "budgie-control-center",
  };
  return ids;
}

void AppBlockingRule::save(const std::vector<AppBlockingRule>& rules, UserDefaults& defaults) {
  DefaultsDictionary stored;
  for (const AppBlockingRule& rule : rules) {
    DefaultsDictionary entry = {{"name", rule.name}, {"isEnabled", rule.isEnabled}};
    // A rule without a path gets no such key at all, and load turns the absence back into an empty
    // path.
    if (rule.bundlePath) entry.emplace("bundlePath", *rule.bundlePath);
    stored.insert_or_assign(rule.id, std::move(entry));
  }
  defaults.set(kDefaultsKey, std::move(stored));
}

std::vector<AppBlockingRule> AppBlockingRule::load(const UserDefaults& defaults) {
  std::vector<AppBlockingRule> rules;
  auto stored = defaults.value(kDefaultsKey);
  const DefaultsDictionary* entries = stored ? stored->dictionaryMembers() : nullptr;
  if (!entries) return rules;
  const auto& neverBlocked = neverBlockedBundleIDs();
  for (const auto& [id, value] : *entries) {
    if (neverBlocked.contains(id)) continue;
    if (auto name = value.stringValue()) {
      // An older entry "foo" with the text "Foo" becomes the enabled rule {foo, Foo}; the next
      // save writes it as a dictionary.
      rules.push_back({id, std::move(*name), true, std::nullopt});
      continue;
    }
    const DefaultsValue* name = value.member("name");
    const DefaultsValue* isEnabled = value.member("isEnabled");
    // Both keys must be present with the right type before they are read below. The path is not
    // tested here, because a rule stands without one.
    if (!name || !isEnabled || !name->stringValue() || !isEnabled->boolValue()) continue;
    const DefaultsValue* bundlePath = value.member("bundlePath");
    rules.push_back({id, *name->stringValue(), *isEnabled->boolValue(),
                     bundlePath ? bundlePath->stringValue() : std::nullopt});
  }
  return rules;
}

}  // namespace qm
