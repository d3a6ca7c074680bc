// Adding, switching and removing the application model's app and website rules.

#include "policy/app_model_fixture.h"

namespace qm::app_model_test {
namespace {

namespace fs = std::filesystem;

// The tests change rules through the model and check three things together: the rules it lists,
// what was written to the defaults, and how many policy passes ran. Calling start() again builds a
// new model over the same defaults, which shows whether a change was saved.
class AppModelRulesTest : public AppModelTest {
 protected:
  // An installed application: a desktop entry in the user's applications folder ($XDG_DATA_HOME
  // is the container's temporary home).
  fs::path install(const std::string& id, const std::string& name,
                   const std::string& extension = ".desktop") {
    // The file name without its extension becomes the rule's id, so org.example.Player.desktop
    // gives org.example.Player. Another extension makes a file that addAppRules() must refuse.
    fs::path path = container.home / "applications" / (id + extension);
    web_fixtures::writeText(path, "[Desktop Entry]\nType=Application\nName=" + name + "\n");
    return path;
  }

  // No value means that nothing was ever saved, which is different from a saved but empty
  // dictionary. Two tests below depend on that difference.
  std::optional<DefaultsDictionary> storedApps() const {
    return defaults.dictionaryValue(AppBlockingRule::kDefaultsKey);
  }
};

TEST_F(AppModelRulesTest, AddingAnApplicationTwiceKeepsOneRuleWithItsSwitchAndPlace) {
  auto& m = start();
  fs::path player = install("org.example.Player", "Player");
  fs::path editor = install("org.example.Editor", "Editor");
  // Two applications added in one call cause one pass, not one each.
  ASSERT_TRUE(m.addAppRules({player, editor}));
  EXPECT_EQ(m.passes, 1);
  m.setAppRule("org.example.Player", false);
  EXPECT_EQ(m.passes, 2);

  // Renamed and found at another path: the rule follows, still off and still first.
  fs::path moved = container.home / "elsewhere/org.example.Player.desktop";
  // The file name is the same as before, so the id is too; only the folder and the Name differ.
  web_fixtures::writeText(moved, "[Desktop Entry]\nType=Application\nName=Player 2\n");
  ASSERT_TRUE(m.addAppRules({moved}));
  ASSERT_EQ(m.appRules().size(), 2u);
  // The name and path come from the new file, while the switch and the position come from the old
  // rule.
  EXPECT_EQ(m.appRules()[0],
            (AppBlockingRule{"org.example.Player", "Player 2", false, moved.string()}));
  EXPECT_EQ(m.appRules()[1], (AppBlockingRule{"org.example.Editor", "Editor", true, editor.string()}));
  EXPECT_EQ(m.passes, 3);

  // The same again changes nothing: no assignment, no pass.
  int& changes = countSignal(&AppModel::appRulesChanged);
  // The result is true although nothing changed, because it tells whether all the applications
  // were accepted, not whether a rule was added. The signal counter was connected just before, so
  // it leaves out the earlier changes.
  EXPECT_TRUE(m.addAppRules({moved}));
  EXPECT_EQ(m.passes, 3);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(start().appRules().size(), 2u) << "saved";
}

TEST_F(AppModelRulesTest, RefusedApplicationsDoNotStopTheOthers) {
  auto& m = start();
  fs::path player = install("org.example.Player", "Player");
  // In order: a terminal, the application itself, an entry that does not exist, and a file with
  // the wrong extension.
  const fs::path refused[] = {
      install("org.gnome.Terminal", "Terminal"),
      install("com.vantlow.Quillmere", "Quillmere"),
      container.home / "applications/missing.desktop",
      install("org.example.Tool", "Tool", ".txt"),
  };
  for (const auto& path : refused) {
    // One refused path makes the result false, yet the player in the same call is still added. It
    // is passed four times and must end up as one rule.
    EXPECT_FALSE(m.addAppRules({player, path})) << path;
  }
  ASSERT_EQ(m.appRules().size(), 1u);
  EXPECT_EQ(m.appRules()[0].id, "org.example.Player");

  // The application's own id can also come from the environment, and an entry with that id is
  // refused like the built-in one.
  test::ScopedEnvironment ownID("QUILLMERE_BUNDLE_ID", "org.example.Own");
  EXPECT_FALSE(m.addAppRules({install("org.example.Own", "Own")}));
  EXPECT_EQ(m.appRules().size(), 1u);
}

TEST_F(AppModelRulesTest, AnEmptyListIsAcceptedAndChangesNothing) {
  auto& m = start();
  EXPECT_TRUE(m.addAppRules({}));
  EXPECT_EQ(m.passes, 0);
  // Not even an empty dictionary may be written for an empty list.
  EXPECT_FALSE(storedApps());
}

TEST_F(AppModelRulesTest, SwitchingAnAppRuleActsOnlyOnAChange) {
  // A stored value may be just the name instead of a dictionary, and such a rule loads switched
  // on.
  defaults.set(AppBlockingRule::kDefaultsKey, DefaultsDictionary{{"org.example.Player", "Player"}});
  auto& m = start();
  EXPECT_TRUE(m.isAppRuleEnabled("org.example.Player"));
  EXPECT_FALSE(m.isAppRuleEnabled("org.example.Missing"));

  // Neither call changes anything: the first rule is already on, and the second id has no rule.
  m.setAppRule("org.example.Player", true);
  m.setAppRule("org.example.Missing", false);
  EXPECT_EQ(m.passes, 0);

  m.setAppRule("org.example.Player", false);
  EXPECT_FALSE(m.isAppRuleEnabled("org.example.Player"));
  EXPECT_EQ(m.passes, 1);
  // Saving writes the rule as a dictionary with its switch, replacing the plain name stored at the
  // start.
  EXPECT_EQ(storedApps()->at("org.example.Player").member("isEnabled")->boolValue(), false);
}

TEST_F(AppModelRulesTest, RemovingAnAppRuleThatIsNotThereStillSavesAndRunsAPass) {
  auto& m = start();
  m.removeAppRule("org.example.Missing");
  EXPECT_EQ(m.passes, 1);
  // Here the store holds an empty dictionary, because a remove saves without checking whether it
  // matched.
  EXPECT_EQ(storedApps(), DefaultsDictionary{});

  m.addAppRules({install("org.example.Player", "Player"), install("org.example.Editor", "Ed")});
  m.removeAppRule("org.example.Player");
  ASSERT_EQ(m.appRules().size(), 1u);
  EXPECT_EQ(m.appRules()[0].id, "org.example.Editor");
  EXPECT_EQ(storedApps()->size(), 1u);
}

TEST_F(AppModelRulesTest, AddingAWebsiteNormalisesAndRefusesDuplicates) {
  defaults.set(WebsiteRule::kDefaultsKey,
               DefaultsArray{DefaultsDictionary{{"domain", "example.com"}, {"isEnabled", false}}});
  auto& m = start();

  EXPECT_FALSE(m.addWebsiteRule("https://www.Example.com/page"));
  EXPECT_FALSE(m.addWebsiteRule("not a website"));
  EXPECT_EQ(m.passes, 0);
  EXPECT_FALSE(m.websiteRules()[0].isEnabled) << "a switched-off rule stays off";

  // The surrounding spaces and capitals go before the comparison, and the new rule is put last,
  // switched on.
  EXPECT_TRUE(m.addWebsiteRule(" News.Example.org "));
  EXPECT_EQ(m.websiteRules().back(), (WebsiteRule{"news.example.org", true}));
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(start().websiteRules().size(), 2u) << "saved";
}

TEST_F(AppModelRulesTest, TheInboxAddsLikeTheEditor) {
  auto& m = start();
  // The returned function takes the raw text and goes through the same checks as the editor. Only
  // the first of the three calls adds a rule: the second is a duplicate once in lower case, and
  // localhost is refused.
  auto add = m.addWebsiteRuleFromInbox();
  add("Blocked.Example");
  add("blocked.example");
  add("localhost");
  EXPECT_EQ(m.websiteRules().back(), (WebsiteRule{"blocked.example", true}));
  // Nothing was stored, so the model began with the default rules, and the added one comes on top
  // of them.
  EXPECT_EQ(m.websiteRules().size(), WebsiteRule::defaultRules().size() + 1);
  EXPECT_EQ(m.passes, 1);
}

TEST_F(AppModelRulesTest, WebsiteRulesAreSwitchedByTheirExactDomain) {
  defaults.set(WebsiteRule::kDefaultsKey,
               DefaultsArray{DefaultsDictionary{{"domain", "example.com"}, {"isEnabled", true}},
                             DefaultsDictionary{{"domain", "example.org"}, {"isEnabled", true}}});
  auto& m = start();
  // Unlike adding, switching does not normalise its argument, so "Example.com" finds no rule. The
  // next call finds one that is already on, so neither runs a pass.
  m.setWebsiteRule("Example.com", false);
  m.setWebsiteRule("example.com", true);
  EXPECT_EQ(m.passes, 0);

  m.setWebsiteRule("example.com", false);
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(m.enabledWebsites(), std::vector<std::string>{"example.org"});
  EXPECT_FALSE(m.hasEnabledWebsiteRule("example.com"));
  EXPECT_TRUE(m.hasEnabledWebsiteRule("example.org"));
  EXPECT_FALSE(m.hasEnabledWebsiteRule("www.example.org"));

  m.removeWebsiteRule("example.net");
  EXPECT_EQ(m.passes, 2) << "a remove that matches nothing still saves and passes";
  m.removeWebsiteRule("example.com");
  EXPECT_EQ(m.websiteRules(), (std::vector<WebsiteRule>{{"example.org", true}}));
  EXPECT_EQ(start().websiteRules(), (std::vector<WebsiteRule>{{"example.org", true}}));
}

TEST_F(AppModelRulesTest, EnabledViewsListSwitchedOnRulesOnly) {
  auto& m = start();
  m.addAppRules({install("org.example.Player", "Player"), install("org.example.Editor", "Ed")});
  m.setAppRule("org.example.Editor", false);
  EXPECT_EQ(m.enabledAppBundleIDs(), std::set<std::string>{"org.example.Player"});

  // The expected list is built from the default rules in their own order, so the test holds when
  // the defaults change but fails if the model reorders them.
  std::vector<std::string> expected;
  for (const auto& rule : WebsiteRule::defaultRules()) {
    if (rule.isEnabled) expected.push_back(rule.domain);
  }
  EXPECT_EQ(m.enabledWebsites(), expected);
}

}  // namespace
}  // namespace qm::app_model_test
