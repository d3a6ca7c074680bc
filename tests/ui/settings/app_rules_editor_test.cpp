/*
 * Checks the app rules list in three layers: the static text and ordering functions alone, the
 * editor on a real model, and the icon lookup with entries written to disk. The editor tests fill
 * the model first, build the editor through the fixture, then act on rows and read the result back
 * from the model, the widgets or the saved store. Changes to the model are expected in the rows at
 * once, without running the event loop. Removal takes two steps: a request leaves a pending rule
 * and an alert, and the rule goes when the alert is confirmed.
 */
#include "ui/settings/app_rules_editor.h"

#include <QAccessible>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_blocking_view_test.h"
#include "platform/workspace.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/provider_app_icon.h"

namespace qm {
namespace {

using test::AppBlockingViewTest;

// The id comes before the name and both are strings, so swapping them still compiles. Left-out
// arguments give an enabled rule without a stored path.
AppBlockingRule rule(std::string id, std::string name, bool isEnabled = true,
                     std::optional<std::string> bundlePath = std::nullopt) {
  return AppBlockingRule{std::move(id), std::move(name), isEnabled, std::move(bundlePath)};
}

// Joins name and id, so that rules whose names differ only in case can still be told apart in the
// expected order.
std::vector<std::string> namesOf(const std::vector<AppBlockingRule>& rules) {
  std::vector<std::string> names;
  for (const auto& each : rules) names.push_back(each.name + "/" + each.id);
  return names;
}

TEST(AppRulesEditorOrderTest, RulesAreListedLikeFileNamesThenById) {
  // A fixed locale keeps the expected order independent of the language set on the machine.
  const LocalizedStandardComparison order("en_US");
  auto sorted = AppRulesEditor::sortedRules({rule("z", "zoom"), rule("b2", "Mail"),
                                             rule("t10", "Tool 10"), rule("a", "Browser"),
                                             rule("t9", "tool 9"), rule("b1", "mail")},
                                            order);
  // "mail" and "Mail" count as equal names, so the ids decide and b1 comes before b2. Digits
  // compare as numbers: 9 comes before 10, while a comparison by character would put "Tool 10"
  // first because '1' sorts before '9'.
  EXPECT_EQ(namesOf(sorted), (std::vector<std::string>{"Browser/a", "mail/b1", "Mail/b2",
                                                       "tool 9/t9", "Tool 10/t10", "zoom/z"}));
}

TEST(AppRulesEditorOrderTest, TextsNameTheRule) {
  EXPECT_EQ(AppRulesEditor::removalMessage("Steam"),
            QStringLiteral("Remove Steam from the app blocking list?"));
  EXPECT_EQ(AppBlockingRuleRow::removeButtonLabel("Steam"), QStringLiteral("Remove Steam"));
  // The argument is the rule's present state, and the first title names the opposite: an enabled
  // rule offers "Disable".
  EXPECT_EQ(AppBlockingRuleRow::contextMenuTitles(true),
            (std::vector<std::string_view>{"Disable", "Remove App"}));
  EXPECT_EQ(AppBlockingRuleRow::contextMenuTitles(false),
            (std::vector<std::string_view>{"Enable", "Remove App"}));
}

class AppRulesEditorTest : public AppBlockingViewTest {
 protected:
  // Set the rules before this call if the first drawing should have them. A second call destroys
  // the former editor, so references to it must not be kept.
  AppRulesEditor& shown() {
    editor = std::make_unique<AppRulesEditor>(*model, nullptr, fixedScan({}));
    test::showOffscreen(*editor, QSize(480, 400));
    return *editor;
  }

  // Reads the text from the widgets in row order, so a comparison covers both what is drawn and
  // where.
  std::vector<std::string> shownNames() {
    std::vector<std::string> names;
    for (AppBlockingRuleRow* row : editor->rows()) {
      names.push_back(row->toggle()->text().toStdString());
    }
    return names;
  }

  // Gives null for an id without a row. The tests dereference the result directly, so they may ask
  // only for ids that are in the model.
  AppBlockingRuleRow* row(const std::string& id) {
    for (AppBlockingRuleRow* each : editor->rows()) {
      if (each->rule().id == id) return each;
    }
    return nullptr;
  }

  // Presses the alert's button with this title.
  void answer(const QString& title) {
    // A failed assertion here leaves this helper only; the calling test goes on with its next
    // line.
    QMessageBox* alert = editor->removalAlert();
    ASSERT_NE(alert, nullptr);
    for (QAbstractButton* button : alert->buttons()) {
      // Returns together with the click, so the loop never touches the buttons again after the
      // click has answered the alert.
      if (button->text() == title) return button->click();
    }
    FAIL() << "no button " << title.toStdString();
  }

  std::unique_ptr<AppRulesEditor> editor;
};

TEST_F(AppRulesEditorTest, WithoutRulesOnlyTheAdderShows) {
  shown();
  // isVisibleTo asks whether the widget would show if the editor did, so the answer does not
  // depend on the editor's own window.
  EXPECT_TRUE(editor->adder()->isVisibleTo(editor.get()));
  EXPECT_FALSE(editor->divider()->isVisibleTo(editor.get()));
  EXPECT_TRUE(editor->rows().empty());
}

TEST_F(AppRulesEditorTest, RowsAreSortedAndFollowTheModel) {
  model->setAppRules({rule("org.example.Zed", "zed"), rule("steam", "Steam", false),
                      rule("org.example.Atlas", "Atlas")});
  shown();
  EXPECT_TRUE(editor->divider()->isVisibleTo(editor.get()));
  // Sorted by id, zed would come before Steam, since "org.example.Zed" precedes "steam". This
  // order can only come from the names.
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"Atlas", "Steam", "zed"}));
  EXPECT_FALSE(row("steam")->toggle()->isOn());
  EXPECT_TRUE(row("org.example.Atlas")->toggle()->isOn());
  // The stored order stays as it was.
  EXPECT_EQ(model->appRules()[0].id, "org.example.Zed");

  auto added = writeEntry(userApplications / "org.example.Mail.desktop", "Mail");
  ASSERT_TRUE(model->addAppRules({added}));
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"Atlas", "Mail", "Steam", "zed"}));
  // Taken after Mail was added, so the comparison below covers the removal of another rule, not
  // the insertion.
  AppBlockingRuleRow* kept = row("steam");
  model->removeAppRule("org.example.Zed");
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"Atlas", "Mail", "Steam"}));
  EXPECT_EQ(row("steam"), kept);  // rows of remaining rules stay
}

TEST_F(AppRulesEditorTest, TheCheckboxSwitchesTheRuleThroughTheModel) {
  model->setAppRules({rule("steam", "Steam")});
  shown();
  QTest::mouseClick(row("steam")->toggle(), Qt::LeftButton);
  EXPECT_FALSE(model->isAppRuleEnabled("steam"));
  EXPECT_FALSE(row("steam")->toggle()->isOn());
  // Saved: a model made from the store again has it off.
  EXPECT_FALSE(AppBlockingRule::load(defaults).at(0).isEnabled);
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(row("steam")->toggle());
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->role(), QAccessible::CheckBox);
  EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Steam"));
  // Switches the rule back on by the accessibility route. The state is then read from the same
  // interface object, so it has to follow the toggle and not keep the value from when it was
  // queried.
  access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(model->isAppRuleEnabled("steam"));
  EXPECT_TRUE(access->state().checked);
}

TEST_F(AppRulesEditorTest, EveryWayToRemoveAsksFirst) {
  model->setAppRules({rule("steam", "Steam"), rule("discord", "Discord")});
  shown();
  // Each entry only asks for the removal; the loop below checks the shared outcome. The lambdas
  // return void, which the ASSERT macros need, and a failed one leaves just the lambda.
  const std::vector<std::function<void(AppBlockingRuleRow*)>> ways = {
      [](AppBlockingRuleRow* row) { QTest::mouseClick(row->removeButton(), Qt::LeftButton); },
      [](AppBlockingRuleRow* row) {
        // The caller owns the menu. It is destroyed when the lambda ends, while the alert is still
        // open, so the alert must not depend on it.
        std::unique_ptr<QMenu> menu(row->makeContextMenu());
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Remove App"));
        menu->actions()[1]->trigger();
      },
      [](AppBlockingRuleRow* row) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(row->toggle());
        ASSERT_TRUE(access->actionInterface()->actionNames().contains(QStringLiteral("Remove App")));
        access->actionInterface()->doAction(QStringLiteral("Remove App"));
      },
  };
  for (const auto& way : ways) {
    way(row("steam"));
    ASSERT_TRUE(editor->pendingRemoval());
    EXPECT_EQ(editor->pendingRemoval()->id, "steam");
    QMessageBox* alert = editor->removalAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Remove App?"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Remove Steam from the app blocking list?"));
    // Cancelling resets the pending rule before the next way is tried. Both rules are still there,
    // which shows that asking alone removes nothing.
    answer(QStringLiteral("Cancel"));
    EXPECT_FALSE(editor->pendingRemoval());
    EXPECT_EQ(model->appRules().size(), 2u);
  }
  EXPECT_EQ(row("steam")->removeButton()->toolTip(), QStringLiteral("Remove Steam"));
  EXPECT_EQ(row("steam")->removeButton()->accessibleName(), QStringLiteral("Remove Steam"));

  QTest::mouseClick(row("steam")->removeButton(), Qt::LeftButton);
  QMessageBox* alert = editor->removalAlert();
  // The button is looked up here without answer(), because its role is read before it is clicked.
  QAbstractButton* remove = nullptr;
  for (QAbstractButton* button : alert->buttons()) {
    if (button->text() == QStringLiteral("Remove")) remove = button;
  }
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(alert->buttonRole(remove), QMessageBox::DestructiveRole);
  remove->click();
  EXPECT_FALSE(editor->pendingRemoval());
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"Discord"}));
  EXPECT_TRUE(AppBlockingRule::load(defaults).size() == 1);
}

TEST_F(AppRulesEditorTest, TheContextMenuEnablesADisabledRule) {
  model->setAppRules({rule("steam", "Steam", false)});
  shown();
  std::unique_ptr<QMenu> menu(row("steam")->makeContextMenu());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Enable"));
  menu->actions()[0]->trigger();
  EXPECT_TRUE(model->isAppRuleEnabled("steam"));
  EXPECT_TRUE(row("steam")->toggle()->isOn());
  // The new menu is built before reset deletes the old one. A fresh menu is needed to read the
  // title that fits the changed state.
  menu.reset(row("steam")->makeContextMenu());
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Disable"));
}

TEST_F(AppRulesEditorTest, IconsComeFromTheStoredEntryElseTheInstalledApplication) {
  // Two colours that are easy to tell apart show which entry an icon was taken from: red for the
  // picked ones, green for the installed one.
  auto red = writeIcon("red", QColor(0xCC, 0x22, 0x22));
  auto green = writeIcon("green", QColor(0x22, 0xAA, 0x44));
  // The stored path still holds the rule's application.
  auto stored = writeEntry(root / "picked/org.example.Red.desktop", "Red", red);
  // The stored path now holds another application; the installed one with the id counts.
  auto moved = writeEntry(root / "picked/org.example.Other.desktop", "Other", red);
  writeEntry(systemApplications / "org.example.Green.desktop", "Green", green);
  const ApplicationIcons icons{Workspace::system()};
  struct Case {
    const char* description;
    AppBlockingRule rule;
    // Empty means that no icon at all is expected.
    std::optional<QColor> color;
  };
  const Case cases[] = {
      {"stored entry", rule("org.example.Red", "Red", true, stored.string()), QColor(0xCC, 0x22, 0x22)},
      {"another app at the path", rule("org.example.Green", "Green", true, moved.string()),
       QColor(0x22, 0xAA, 0x44)},
      {"nothing at the path", rule("org.example.Green", "Green", true, (root / "gone.desktop").string()),
       QColor(0x22, 0xAA, 0x44)},
      {"no path", rule("org.example.Green", "Green"), QColor(0x22, 0xAA, 0x44)},
      {"not installed", rule("org.example.Gone", "Gone", true, moved.string()), std::nullopt},
  };
  // In the second case the path leads to Other's red icon, but the id is Green's, so the installed
  // green one must win. In the last case the same path is given for an id that is installed
  // nowhere: the result is no icon, not the red one.
  for (const Case& c : cases) {
    auto icon = AppBlockingRuleRow::loadIcon(c.rule, icons);
    // Both sides must agree on whether there is an icon before the colour is compared; otherwise
    // the next lines would read an icon that is not there.
    ASSERT_EQ(icon.has_value(), c.color.has_value()) << c.description;
    if (c.color) {
      EXPECT_EQ(iconColor(icon), *c.color) << c.description;
    }
  }

  model->setAppRules({rule("org.example.Red", "Red", true, stored.string()),
                      rule("org.example.Gone", "Gone")});
  shown();
  EXPECT_EQ(iconColor(row("org.example.Red")->toggle()->icon()), QColor(0xCC, 0x22, 0x22));
  EXPECT_FALSE(row("org.example.Gone")->toggle()->icon());
  // A new path loads the icon again.
  auto greenCopy = writeEntry(root / "picked2/org.example.Red.desktop", "Red", green);
  // The id already has a rule, so this adds no second row: the existing rule takes the new path
  // and its row turns from red to green.
  ASSERT_TRUE(model->addAppRules({greenCopy}));
  EXPECT_EQ(iconColor(row("org.example.Red")->toggle()->icon()), QColor(0x22, 0xAA, 0x44));
}

TEST_F(AppRulesEditorTest, TheRowKeepsItsHeightAndTheSquareButton) {
  model->setAppRules({rule("steam", "Steam")});
  shown();
  // The minimum is a lower bound, since fonts and styles may make the row taller, while the
  // button's size is exact.
  EXPECT_GE(row("steam")->height(), AppBlockingRuleRow::kMinimumHeight);
  EXPECT_EQ(row("steam")->removeButton()->size(), QSize(32, 32));
  EXPECT_EQ(row("steam")->removeButton()->symbol(), QStringLiteral("minus"));
}

}  // namespace
}  // namespace qm
