/*
 * Checks how app-blocking rules are read from and written to the user defaults, all under one key
 * that holds a dictionary from app id to entry. Loading accepts an older and a current entry shape
 * and drops ids that may never be blocked, along with malformed entries; saving writes only the
 * current shape and replaces the whole dictionary. The tests use an in-memory store, so a save
 * followed by a load shows the complete round trip.
 */
#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "policy/app_blocking_rule.h"

namespace qm {
namespace {

using Rule = AppBlockingRule;

// Gives a nested brace list the type DefaultsDictionary before it becomes a stored value, so the
// compiler does not have to choose a type for the bare braces.
DefaultsDictionary entry(DefaultsDictionary fields) { return fields; }

TEST(AppBlockingRule, NeverBlockedCoversTheMacIdsAndLinuxTerminalsFilesAndSettings) {
  const auto& ids = Rule::neverBlockedBundleIDs();
  for (const char* id :
       {"com.vantlow.Quillmere", "com.openai.codex", "com.anthropic.claudefordesktop",
        "com.apple.Terminal", "com.apple.dt.Xcode", "com.googlecode.iterm2", "com.apple.finder",
        "com.apple.systempreferences", "org.gnome.Terminal", "org.kde.konsole",
        "org.gnome.Nautilus", "org.kde.dolphin", "org.gnome.Settings", "systemsettings"}) {
    EXPECT_TRUE(ids.contains(id)) << id;
  }
  EXPECT_FALSE(ids.contains("firefox"));
  EXPECT_FALSE(ids.contains("org.gnome.terminal"));  // ids are compared exactly
  // Both calls must return the same object, so a reference to the set can be kept and the set is
  // not built anew for each lookup.
  EXPECT_EQ(&ids, &Rule::neverBlockedBundleIDs());
}

TEST(AppBlockingRule, LoadsBothStoredShapesAndSkipsTheRest) {
  InMemoryUserDefaults defaults;
  defaults.set(Rule::kDefaultsKey,
               DefaultsDictionary{
                   // The older shape: the name alone, enabled, no path.
                   {"com.spotify.Client", "Spotify"},
                   // The current shape, with and without a path.
                   {"firefox", entry({{"name", "Firefox"},
                                      {"isEnabled", false},
                                      {"bundlePath", "/usr/share/applications/firefox.desktop"}})},
                   {"org.videolan.VLC", entry({{"name", "VLC"}, {"isEnabled", true}})},
                   // A path that is not a text is dropped, the rule kept.
                   {"steam", entry({{"name", "Steam"}, {"isEnabled", true}, {"bundlePath", 7}})},
                   // Never blocked, in either shape: a Mac id and a Linux one.
                   {"com.apple.finder", "Finder"},
                   {"org.gnome.Terminal", entry({{"name", "Terminal"}, {"isEnabled", true}})},
                   // Malformed entries.
                   {"no.flag", entry({{"name", "No flag"}})},
                   {"text.flag", entry({{"name", "Text flag"}, {"isEnabled", "true"}})},
                   {"number.flag", entry({{"name", "Number flag"}, {"isEnabled", 1}})},
                   {"number.name", entry({{"name", 5}, {"isEnabled", true}})},
                   {"no.name", entry({{"isEnabled", true}})},
                   {"a.number", 12},
                   {"a.list", DefaultsArray{"Name"}},
               });

  // The comparison depends on order, and these four are in ascending id order. The disabled
  // firefox rule stays in the list with its flag false, while the finder entry is missing although
  // it is well formed. The flag must be a real Boolean: neither the text "true" nor the number 1
  // counts.
  const std::vector<Rule> expected = {
      {"com.spotify.Client", "Spotify", true, std::nullopt},
      {"firefox", "Firefox", false, "/usr/share/applications/firefox.desktop"},
      {"org.videolan.VLC", "VLC", true, std::nullopt},
      {"steam", "Steam", true, std::nullopt},
  };
  EXPECT_EQ(Rule::load(defaults), expected);
}

TEST(AppBlockingRule, NothingStoredOrAnotherTypeGivesNoRules) {
  InMemoryUserDefaults defaults;
  EXPECT_TRUE(Rule::load(defaults).empty());
  // An array or a plain text under the key is treated like an empty store and not as an error.
  defaults.set(Rule::kDefaultsKey, DefaultsArray{"firefox"});
  EXPECT_TRUE(Rule::load(defaults).empty());
  defaults.set(Rule::kDefaultsKey, "firefox");
  EXPECT_TRUE(Rule::load(defaults).empty());
}

TEST(AppBlockingRule, SavesTheCurrentShapeWithAPathOnlyWhenThereIsOne) {
  InMemoryUserDefaults defaults;
  defaults.set(Rule::kDefaultsKey, DefaultsDictionary{{"com.spotify.Client", "Spotify"},
                                                      {"gone", "Removed later"}});
  std::vector<Rule> rules = Rule::load(defaults);
  // Loading gives com.spotify.Client before gone, so this removes gone. The firefox rule added
  // next keeps the list in id order, which the last comparison needs because it expects the loaded
  // list to equal this one.
  rules.pop_back();
  rules.push_back({"firefox", "Firefox", false, "/opt/firefox.desktop"});
  Rule::save(rules, defaults);

  const DefaultsValue expected = DefaultsDictionary{
      {"com.spotify.Client", entry({{"name", "Spotify"}, {"isEnabled", true}})},
      {"firefox", entry({{"name", "Firefox"},
                         {"isEnabled", false},
                         {"bundlePath", "/opt/firefox.desktop"}})},
  };
  // The old entry that was only a name now has the current shape, gone has disappeared because
  // saving does not merge with what was stored, and the Spotify entry has no bundlePath key at
  // all.
  EXPECT_EQ(defaults.value(Rule::kDefaultsKey), expected);
  EXPECT_EQ(Rule::load(defaults), rules);
}

TEST(AppBlockingRule, ALaterRuleWithTheSameIdReplacesTheEarlierWhenSaved) {
  InMemoryUserDefaults defaults;
  // The dictionary holds one entry per id, so the second rule wins as a whole: name, flag and path
  // all come from it.
  Rule::save({{"firefox", "Firefox", true, std::nullopt}, {"firefox", "Firefox ESR", false, "/x"}},
             defaults);
  EXPECT_EQ(Rule::load(defaults), (std::vector<Rule>{{"firefox", "Firefox ESR", false, "/x"}}));
  // Saving no rules leaves an empty dictionary under the key instead of removing the key.
  Rule::save({}, defaults);
  EXPECT_EQ(defaults.value(Rule::kDefaultsKey), DefaultsValue(DefaultsDictionary{}));
}

}  // namespace
}  // namespace qm
