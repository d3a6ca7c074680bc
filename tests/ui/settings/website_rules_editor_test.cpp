/*
 * Checks the editor of blocked websites at two levels: static helpers called directly with
 * hand-made input, and a whole editor shown offscreen over a model. In the fixture tests, make()
 * builds the model from the given rules and ties the editor to it and to the fixture's field.
 * Input then arrives as key presses, clicks, menu actions or accessibility actions. The outcome is
 * read from the model through domains() as well as from the widgets, so a change has to reach
 * both.
 */
#include "ui/settings/website_rules_editor.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/manual_scheduler.h"
#include "support/gui/website_view_model.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;

TEST(WebsiteRulesEditorAddTest, AddsOrShowsTheError) {
  struct Case {
    const char* typed;
    bool added;
    std::string domainAfter;
    bool showingError;
  };
  const Case cases[] = {
      {"  News.Example.org/path ", true, "", false},
      {"example.com", false, "example.com", true},  // already listed
      {"not a domain", false, "not a domain", true},
      {"   ", false, "   ", true},
  };
  for (const Case& c : cases) {
    WebsiteRulesEditor::Field field{c.typed, !c.added};
    std::string handed;
    // The callback plays the model's part: it records the text and gives the case's answer, so no
    // domain is judged here. "example.com" is refused only because its case says so.
    WebsiteRulesEditor::add(field, [&](std::string_view text) {
      handed = text;
      return c.added;
    });
    EXPECT_EQ(handed, c.typed);  // exactly as typed: the model normalises
    // An accepted text empties the field, while a refused one stays exactly as typed, so "   "
    // comes back as three spaces.
    EXPECT_EQ(field.domain, c.domainAfter) << c.typed;
    EXPECT_EQ(field.showingError, c.showingError) << c.typed;
  }
}

TEST(WebsiteRulesEditorAddTest, AddNeedsTextBesidesWhiteSpace) {
  EXPECT_FALSE(WebsiteRulesEditor::canAdd(""));
  EXPECT_FALSE(WebsiteRulesEditor::canAdd(" \t\n "));
  EXPECT_TRUE(WebsiteRulesEditor::canAdd(" a "));
  // The hint goes by the list of enabled domains: an empty one shows it, and a single entry is
  // enough to hide it.
  EXPECT_TRUE(WebsiteRulesEditor::showsNoEnabledWebsiteHint({}));
  EXPECT_FALSE(WebsiteRulesEditor::showsNoEnabledWebsiteHint({"example.com"}));
}

TEST(WebsiteRuleRowTextTest, Texts) {
  EXPECT_EQ(WebsiteRuleRow::switchTitle(true), "Disable");
  EXPECT_EQ(WebsiteRuleRow::switchTitle(false), "Enable");
  EXPECT_EQ(WebsiteRuleRow::removeTitle("example.com"), "Remove example.com");
  EXPECT_EQ(WebsiteRuleList::confirmationMessage("example.com"),
            "Remove example.com from the website blocking list?");
}

class WebsiteRulesEditorTest : public UiTest {
 protected:
  std::unique_ptr<WebsiteRulesEditor> make(std::vector<WebsiteRule> rules) {
    views = std::make_unique<test::WebsiteViewModel>(scheduler, scheduler.clock(),
                                                     std::move(rules));
    // The last argument answers its caller at once with no value, so a request made through it is
    // finished before the call returns and no test has to wait for it.
    auto editor = std::make_unique<WebsiteRulesEditor>(
        *views->model, field, [](const std::string&, auto done) { done(std::nullopt); });
    showOffscreen(*editor, QSize(420, 400));
    return editor;
  }
  // Flattens the rules into strings in the model's own order, so one comparison covers domain,
  // order and switch state: a disabled a.example becomes "a.example (off)".
  std::vector<std::string> domains() const {
    std::vector<std::string> result;
    for (const auto& rule : views->model->websiteRules()) {
      result.push_back(rule.domain + (rule.isEnabled ? "" : " (off)"));
    }
    return result;
  }
  // Finds the row anew on each call and gives null when no row has that domain. The tests use the
  // result without checking it, so pass only domains that are in the list.
  WebsiteRuleRow* row(WebsiteRulesEditor& editor, const std::string& domain) {
    for (auto* found : editor.list()->rows()) {
      if (found->domain() == domain) return found;
    }
    return nullptr;
  }

  ManualScheduler scheduler;
  WebsiteRulesEditor::Field field;
  std::unique_ptr<test::WebsiteViewModel> views;
};

TEST_F(WebsiteRulesEditorTest, AddingThroughTheFieldAndButton) {
  auto editor = make({{"zeta.example", true}});
  EXPECT_FALSE(editor->addButton()->isEnabled());
  QTest::keyClicks(editor->domainField(), "  HTTPS://Www.Alpha.Example/page ");
  EXPECT_TRUE(editor->addButton()->isEnabled());
  editor->addButton()->click();
  // The stored order, not sorted: the new one is last.
  EXPECT_EQ(domains(), (std::vector<std::string>{"zeta.example", "alpha.example"}));
  EXPECT_EQ(editor->domainField()->text(), "");
  EXPECT_FALSE(editor->errorLabel()->isVisibleTo(editor.get()));
  ASSERT_EQ(editor->list()->rows().size(), 2u);

  // The domain is in the list by now, so this second attempt, made with Return instead of the
  // button, is refused. The flag is read from the fixture's field, which the editor writes to
  // directly.
  QTest::keyClicks(editor->domainField(), "alpha.example");
  QTest::keyClick(editor->domainField(), Qt::Key_Return);
  EXPECT_TRUE(field.showingError);
  EXPECT_TRUE(editor->errorLabel()->isVisibleTo(editor.get()));
  EXPECT_EQ(editor->errorLabel()->text(), "Enter a valid domain that is not already in your list.");
  EXPECT_EQ(editor->domainField()->text(), "alpha.example");  // kept for correction
  // Editing alone keeps the message.
  QTest::keyClick(editor->domainField(), Qt::Key_Backspace);
  EXPECT_TRUE(editor->errorLabel()->isVisibleTo(editor.get()));

  // Return in an empty field still runs the action, which is refused.
  editor->domainField()->clear();
  field.domain.clear();
  // The flag is still set from the refused duplicate. Without this reset the last check could pass
  // even if Return did nothing.
  field.showingError = false;
  QTest::keyClick(editor->domainField(), Qt::Key_Return);
  EXPECT_TRUE(field.showingError);
}

TEST_F(WebsiteRulesEditorTest, NoEnabledWebsiteHint) {
  // Both rules exist but are off, which shows that the hint depends on enabled rules and not on an
  // empty list. Switching on one of the two is enough to hide it.
  auto editor = make({{"a.example", false}, {"b.example", false}});
  EXPECT_TRUE(editor->noEnabledWebsiteLabel()->isVisibleTo(editor.get()));
  EXPECT_EQ(editor->noEnabledWebsiteLabel()->text(), "Check at least one website to use blocking.");
  row(*editor, "b.example")->checkbox()->click();
  EXPECT_EQ(domains(), (std::vector<std::string>{"a.example (off)", "b.example"}));
  EXPECT_FALSE(editor->noEnabledWebsiteLabel()->isVisibleTo(editor.get()));

  // A click on the domain switches the rule as the checkbox does.
  auto* offRow = row(*editor, "a.example");
  QTest::mouseClick(offRow, Qt::LeftButton, {}, QPoint(offRow->width() / 2, offRow->height() / 2));
  EXPECT_EQ(domains(), (std::vector<std::string>{"a.example", "b.example"}));

  // With no rules the list itself is hidden, yet the hint stays, because nothing is enabled in
  // this case either.
  auto empty = make({});
  EXPECT_FALSE(empty->list()->isVisibleTo(empty.get()));
  EXPECT_TRUE(empty->noEnabledWebsiteLabel()->isVisibleTo(empty.get()));
}

TEST_F(WebsiteRulesEditorTest, ARuleAddedElsewhereShowsUpLast) {
  auto editor = make({{"a.example", true}});
  // The model returns a function that does the adding, hence the two pairs of parentheses. Nothing
  // is called on the editor, so the second row can only appear because it follows the model.
  views->model->addWebsiteRuleFromInbox()("inbox.example");
  ASSERT_EQ(editor->list()->rows().size(), 2u);
  EXPECT_EQ(editor->list()->rows()[1]->domain(), "inbox.example");
}

TEST_F(WebsiteRulesEditorTest, ContextMenuSwitchesAndRemoves) {
  auto editor = make({{"on.example", true}, {"off.example", false}});
  // The caller owns the menu it gets, so a unique_ptr holds it. The first action names the change
  // and not the present state: a rule that is off offers "Enable".
  std::unique_ptr<QMenu> menu(row(*editor, "off.example")->makeContextMenu());
  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Enable");
  EXPECT_EQ(actions[1]->text(), "Remove Website");
  actions[0]->trigger();
  EXPECT_TRUE(row(*editor, "off.example")->checkbox()->isChecked());
  EXPECT_EQ(domains(), (std::vector<std::string>{"on.example", "off.example"}));

  menu.reset(row(*editor, "on.example")->makeContextMenu());
  EXPECT_EQ(menu->actions()[0]->text(), "Disable");
  menu->actions()[1]->trigger();
  auto* box = editor->list()->confirmation();
  ASSERT_NE(box, nullptr);
  // Choosing removal only opens the question. Until it is answered the whole rule, switch state
  // included, waits in pendingRemoval().
  EXPECT_EQ(editor->list()->pendingRemoval(), (WebsiteRule{"on.example", true}));
}

TEST_F(WebsiteRulesEditorTest, RemovalAsksFirst) {
  auto editor = make({{"keep.example", true}, {"drop.example", true}});
  // This pointer is used again after the question about the other rule is cancelled, so the row
  // has to live through that round.
  auto* minus = row(*editor, "drop.example")->removeButton();
  EXPECT_EQ(minus->accessibleName(), "Remove drop.example");
  EXPECT_EQ(minus->toolTip(), "Remove drop.example");

  // Cancel keeps the rule.
  row(*editor, "keep.example")->removeButton()->click();
  QMessageBox* box = editor->list()->confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Remove keep.example from the website blocking list?");
  EXPECT_EQ(box->windowTitle(), "Remove Website?");
  QStringList titles;
  QAbstractButton* cancel = nullptr;
  for (auto* button : box->buttons()) {
    titles << button->text();
    // The button is found by its role because the order in which a QMessageBox lays out its
    // buttons depends on the platform.
    if (box->buttonRole(button) == QMessageBox::RejectRole) cancel = button;
  }
  EXPECT_EQ(titles.size(), 2);
  EXPECT_TRUE(titles.contains("Cancel") && titles.contains("Remove")) << titles.join(",").toStdString();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  // No events are processed between the click and these checks, so the answer has to clear both
  // the box and the pending rule before click() returns.
  EXPECT_EQ(editor->list()->confirmation(), nullptr);
  EXPECT_FALSE(editor->list()->pendingRemoval().has_value());
  EXPECT_EQ(domains(), (std::vector<std::string>{"keep.example", "drop.example"}));

  // Remove deletes it.
  minus->click();
  box = editor->list()->confirmation();
  ASSERT_NE(box, nullptr);
  QAbstractButton* remove = nullptr;
  for (auto* button : box->buttons()) {
    if (box->buttonRole(button) == QMessageBox::DestructiveRole) remove = button;
  }
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->text(), "Remove");
  remove->click();
  EXPECT_EQ(domains(), (std::vector<std::string>{"keep.example"}));
  EXPECT_FALSE(editor->list()->pendingRemoval().has_value());
  EXPECT_EQ(editor->list()->rows().size(), 1u);
}

TEST_F(WebsiteRulesEditorTest, TheCheckboxOffersRemovalToAssistiveTechnology) {
  auto editor = make({{"a.example", true}});
  QAbstractButton* checkbox = row(*editor, "a.example")->checkbox();
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(checkbox);
  ASSERT_NE(element, nullptr);
  // The extra removal action must not change what the element is: it still reports itself as a
  // checkbox, named after its domain.
  EXPECT_EQ(element->role(), QAccessible::CheckBox);
  EXPECT_EQ(element->text(QAccessible::Name), "a.example");
  QAccessibleActionInterface* actions = element->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains("Remove Website"));
  actions->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(views->model->hasEnabledWebsiteRule("a.example"));
  // The accessibility action leads to the same question as the minus button and deletes nothing by
  // itself.
  actions->doAction("Remove Website");
  ASSERT_NE(editor->list()->confirmation(), nullptr);
  EXPECT_EQ(editor->list()->confirmation()->text(),
            "Remove a.example from the website blocking list?");
}

}  // namespace
}  // namespace qm
