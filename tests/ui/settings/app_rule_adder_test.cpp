/*
 * Checks how applications are found and turned into blocking rules, first through the adder's
 * static functions on plain data, then through a real control driven by typing, keys and clicks.
 * In the control tests a catalog scan runs on a pool thread and its result reaches the adder
 * through the event loop, so a test must wait for the catalog before it expects matches. From
 * there a query yields match buttons, one of them highlighted, and Return or a click puts a rule
 * into the model the fixture owns. Files chosen in the picker take another path, which reads them
 * directly and reports refusals as an error text.
 */
#include "ui/settings/app_rule_adder.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <vector>

#include "app_blocking_view_test.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"

namespace qm {
namespace {

using test::AppBlockingViewTest;

// ---- The matches, without a window.

std::vector<InstalledApplication> sampleCatalog() {
  // The file name is given apart from the id because matching looks at both the name and the file:
  // "mines" lies in gnome-mines.desktop, so "gnome" finds it although neither its id nor its name
  // contains that.
  auto at = [](std::string id, std::string name, std::string file) {
    return InstalledApplication{std::move(id), std::move(name),
                                "/usr/share/applications/" + file + ".desktop"};
  };
  // In catalog order (as the scan sorts it).
  return {
      at("org.gnome.Calculator", "Calculator", "org.gnome.Calculator"),
      at("chromium", "Chromium Web Browser", "chromium"),
      at("discord", "Discord", "discord"),
      at("element", "\u00C9l\u00E9ment", "element"),
      at("firefox", "Firefox", "firefox"),
      at("org.gnome.Games", "Games", "org.gnome.Games"),
      at("steam", "Play Games", "steam"),
      at("mines", "Mines", "gnome-mines"),
      at("spotify", "Music Player", "com.spotify.Client"),
  };
}

// One query against the sample catalog. The order of `expected` matters, since the comparison is
// of whole vectors.
struct MatchCase {
  const char* description;
  std::string query;
  std::vector<std::string> ruleIDs;  // rules of any switch
  std::vector<std::string> expected;
};

// Turns match indices into ids so that a failed comparison prints readable names. The indices must
// come from this same catalog, as they are not range-checked.
std::vector<std::string> matchedIDs(const std::vector<InstalledApplication>& catalog,
                                    const std::vector<std::size_t>& indices) {
  std::vector<std::string> ids;
  for (std::size_t index : indices) ids.push_back(catalog[index].id);
  return ids;
}

// The "m" case shows both ranking and limit. Mines and Music Player start with the letter, so they
// lead although they are last in the catalog. Calculator (through "gnome" in its file name),
// Chromium and Élément merely contain it and follow in catalog order. Games and Play Games contain
// it too, but the five places are taken.
TEST(AppRuleAdderMatchesTest, PrefixesFirstThenContainsAtMostFive) {
  const std::vector<InstalledApplication> catalog = sampleCatalog();
  const MatchCase cases[] = {
      {"a prefix before an earlier contains", "games", {}, {"org.gnome.Games", "steam"}},
      {"rules are never offered", "games", {"org.gnome.Games"}, {"steam"}},
      {"query trimmed", " \t fire\n", {}, {"firefox"}},
      {"blank query", "   ", {}, {}},
      {"empty query", "", {}, {}},
      {"case ignored", "DISCORD", {}, {"discord"}},
      {"diacritics ignored both ways", "element", {}, {"element"}},
      {"diacritics in the query", "\u00E9l\u00E9", {}, {"element"}},
      {"the file name contains it", "spotify", {}, {"spotify"}},
      {"the file name only counts as contains", "gnome", {}, {"org.gnome.Calculator",
                                                             "org.gnome.Games", "mines"}},
      {"nothing found", "xyz", {}, {}},
      {"at most five, prefixes first", "m",
       {},
       {"mines", "spotify", "org.gnome.Calculator", "chromium", "element"}},
  };
  // A fixed locale keeps case and accent folding the same on each machine; these tests run without
  // the fixture that sets the language variables.
  const LocalizedStandardSearch search("en_US");
  for (const MatchCase& c : cases) {
    std::vector<AppBlockingRule> rules;
    // The rule's flag is false and the application is still left out of the matches: having a rule
    // is what counts, not whether it is switched on.
    for (const auto& id : c.ruleIDs) rules.push_back({id, id, false, std::nullopt});
    EXPECT_EQ(matchedIDs(catalog, AppRuleAdder::matches(catalog, c.query, rules, search)),
              c.expected)
        << c.description;
  }
}

// The arrows stop at the ends instead of wrapping round: up from 0 of 3 stays at 0, and down from
// 2 of 3 stays at 2.
TEST(AppRuleAdderMatchesTest, ArrowKeysAndTheHighlightedMatch) {
  struct Case {
    int selected;
    std::size_t count;
    int up;
    int down;
    std::optional<std::size_t> highlighted;
  };
  // Each row gives the index, the number of matches, the index after up, the index after down, and
  // the match highlighted before any key is pressed.
  const Case cases[] = {
      {0, 3, 0, 1, 0}, {1, 3, 0, 2, 1}, {2, 3, 1, 2, 2},
      // An index past the end highlights the first match; the up arrow goes to the last.
      {7, 3, 2, 2, 0}, {0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selected) + " of " + std::to_string(c.count));
    EXPECT_EQ(AppRuleAdder::indexAfterUpArrow(c.selected, c.count), c.up);
    EXPECT_EQ(AppRuleAdder::indexAfterDownArrow(c.selected, c.count), c.down);
    EXPECT_EQ(AppRuleAdder::selectedMatch(c.selected, c.count), c.highlighted);
  }
  // Without matches there is nothing to highlight, so the result is empty rather than index 0,
  // which would point past the end of the list.
  EXPECT_EQ(AppRuleAdder::selectedMatch(0, 0), std::nullopt);
  // Down, down, down from the first of three stays on the last.
  int index = 0;
  // Each result is fed into the next call, as repeated key presses would do.
  for (int expected : {1, 2, 2}) {
    index = AppRuleAdder::indexAfterDownArrow(index, 3);
    EXPECT_EQ(index, expected);
  }
}

// The text needs all four conditions at once. The first call meets them, and each later call
// breaks exactly one: a match exists, the catalog is not loaded, an error is showing, the query is
// blank.
TEST(AppRuleAdderMatchesTest, NoMatchesTextNeedsACatalogAQueryAndNoError) {
  EXPECT_TRUE(AppRuleAdder::showsNoMatches(0, true, false, "xyz"));
  EXPECT_FALSE(AppRuleAdder::showsNoMatches(1, true, false, "xyz"));
  EXPECT_FALSE(AppRuleAdder::showsNoMatches(0, false, false, "xyz"));
  EXPECT_FALSE(AppRuleAdder::showsNoMatches(0, true, true, "xyz"));
  EXPECT_FALSE(AppRuleAdder::showsNoMatches(0, true, false, "  "));
}

// The variable has to be set before the call, because it decides which id counts as this
// application's own.
TEST(AppRuleAdderMatchesTest, ExcludesTheNeverBlockedAndThisApplication) {
  test::ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", "org.example.Quillmere");
  std::set<std::string> excluded = AppRuleAdder::excludedApplications();
  EXPECT_TRUE(excluded.contains("org.example.Quillmere"));
  for (const auto& id : AppBlockingRule::neverBlockedBundleIDs()) EXPECT_TRUE(excluded.contains(id));
}

// ---- The control.

class AppRuleAdderTest : public AppBlockingViewTest {
 protected:
  // The adder shown, with its catalog loaded from `catalog`.
  AppRuleAdder& shown(std::vector<InstalledApplication> catalog) {
    // `fixedScan` writes into the fixture from a pool thread; the base destructor waits for the
    // pool, so the fixture outlives such a scan.
    adder = std::make_unique<AppRuleAdder>(*model, nullptr, fixedScan(std::move(catalog)));
    test::showOffscreen(*adder, QSize(420, 300));
    // The wait runs the event loop, which delivers the worker's result. It is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return adder->catalog().has_value(); }));
    return *adder;
  }

  // Replaces the whole query in one step instead of sending single keys, so a later call does not
  // append to the earlier text.
  void type(const QString& text) {
    adder->searchField()->setFocus();
    adder->searchField()->setText(text);
  }

  // Reads the ids off the buttons, in their order, so the tests check what the control offers and
  // not just what the matching computed.
  std::vector<std::string> shownIDs() {
    std::vector<std::string> ids;
    for (AppMatchButton* button : adder->matchButtons()) ids.push_back(button->applicationID());
    return ids;
  }

  // Gives the first selected button's position, or nothing when no button is selected. It does not
  // notice a second selected button.
  std::optional<std::size_t> highlighted() {
    auto buttons = adder->matchButtons();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i]->isSelected()) return i;
    }
    return std::nullopt;
  }

  // Declared in the derived fixture, so it is destroyed before the model it was built on.
  std::unique_ptr<AppRuleAdder> adder;
};

TEST_F(AppRuleAdderTest, TheCatalogIsScannedOffTheMainThreadWithoutTheProtectedApps) {
  // Starts as true so that a scan that never ran would fail the check below instead of passing it.
  // It is atomic because the worker writes it.
  std::atomic<bool> onMainThread = true;
  QThread* mainThread = QThread::currentThread();
  adder = std::make_unique<AppRuleAdder>(
      *model, nullptr,
      [&](const std::set<std::string>& excluding, const std::stop_token&) {
        onMainThread = QThread::currentThread() == mainThread;
        lastExcluded = excluding;
        return std::vector<InstalledApplication>{application("firefox", "Firefox")};
      });
  EXPECT_FALSE(adder->catalog());
  // Until the scan is back, typing shows neither results nor "No matching apps to add.".
  type(QStringLiteral("zzz"));
  // `isVisibleTo` asks whether the label would show if the adder did. Plain `isVisible` would be
  // false here in any case, since the adder has not been shown yet.
  EXPECT_FALSE(adder->noMatchesLabel()->isVisibleTo(adder.get()));
  test::showOffscreen(*adder, QSize(420, 300));
  ASSERT_TRUE(QTest::qWaitFor([&] { return adder->catalog().has_value(); }));
  EXPECT_FALSE(onMainThread);
  // Reading `lastExcluded` is sound only after the wait above: the worker wrote it before its
  // result arrived.
  EXPECT_EQ(lastExcluded, AppRuleAdder::excludedApplications());
  EXPECT_TRUE(lastExcluded.contains("com.vantlow.Quillmere"));
  // The query "zzz" was typed before the catalog came, so the arriving result must refresh the
  // display without another keystroke.
  EXPECT_TRUE(adder->noMatchesLabel()->isVisibleTo(adder.get()));
}

TEST_F(AppRuleAdderTest, AScanStillRunningWhenTheControlHidesIsDropped) {
  // The latch holds the scan on its worker until the control is hidden, which makes the order
  // certain instead of a matter of timing.
  std::latch release(1);
  std::atomic<bool> stopSeen = false;
  adder = std::make_unique<AppRuleAdder>(
      *model, nullptr, [&](const std::set<std::string>&, const std::stop_token& stop) {
        release.wait();
        stopSeen = stop.stop_requested();
        return std::vector<InstalledApplication>{application("firefox", "Firefox")};
      });
  test::showOffscreen(*adder, QSize(420, 300));
  adder->hide();
  release.count_down();
  // The scan uses locals of this test by reference, so it must end before they go. Running the
  // event loop afterwards gives a late result its chance to arrive, so the missing catalog shows
  // that it was dropped.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(stopSeen);
  EXPECT_FALSE(adder->catalog());
}

TEST_F(AppRuleAdderTest, TypingShowsMatchesAndReturnAddsTheHighlightedOne) {
  writeEntry(systemApplications / "firefox.desktop", "Firefox");
  writeEntry(systemApplications / "org.mozilla.Thunderbird.desktop", "Thunderbird");
  shown(testCatalog());
  EXPECT_FALSE(adder->addButton()->isEnabled());

  type(QStringLiteral("  "));  // only spaces: nothing, not even the "no matches" text
  EXPECT_TRUE(shownIDs().empty());
  EXPECT_FALSE(adder->noMatchesLabel()->isVisibleTo(adder.get()));

  type(QStringLiteral("fire"));
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{"firefox"}));
  EXPECT_EQ(highlighted(), 0u);
  EXPECT_TRUE(adder->addButton()->isEnabled());
  EXPECT_EQ(adder->matchButtons()[0]->toolTip().toStdString(),
            (systemApplications / "firefox.desktop").string());

  // Return adds the highlighted match and also empties the query, which removes the results.
  QTest::keyClick(adder->searchField(), Qt::Key_Return);
  ASSERT_EQ(model->appRules().size(), 1u);
  EXPECT_EQ(model->appRules()[0].id, "firefox");
  EXPECT_EQ(model->appRules()[0].name, "Firefox");
  EXPECT_TRUE(adder->query().isEmpty());
  EXPECT_TRUE(shownIDs().empty());

  // An application with a rule is no longer offered.
  type(QStringLiteral("fire"));
  EXPECT_TRUE(shownIDs().empty());
  EXPECT_TRUE(adder->noMatchesLabel()->isVisibleTo(adder.get()));
  EXPECT_EQ(adder->noMatchesLabel()->text(), QStringLiteral("No matching apps to add."));
  QTest::keyClick(adder->searchField(), Qt::Key_Return);  // nothing to add
  EXPECT_EQ(model->appRules().size(), 1u);
}

TEST_F(AppRuleAdderTest, ArrowsMoveTheHighlightAndTypingResetsIt) {
  shown({application("a", "Game One"), application("b", "Game Two"),
         application("c", "Game Three")});
  type(QStringLiteral("game"));
  QTest::keyClick(adder->searchField(), Qt::Key_Up);
  EXPECT_EQ(highlighted(), 0u);
  QTest::keyClick(adder->searchField(), Qt::Key_Down);
  QTest::keyClick(adder->searchField(), Qt::Key_Down);
  // Three presses over three matches go 1, 2, 2; the last one has nowhere to go.
  QTest::keyClick(adder->searchField(), Qt::Key_Down);
  EXPECT_EQ(adder->selectedIndex(), 2);
  EXPECT_EQ(highlighted(), 2u);
  // The trailing space is trimmed for matching, so the same three applications remain, yet the
  // changed text still puts the highlight back on the first.
  type(QStringLiteral("game "));
  EXPECT_EQ(adder->selectedIndex(), 0);
  EXPECT_EQ(highlighted(), 0u);
}

TEST_F(AppRuleAdderTest, PressingAResultAddsIt) {
  auto notes = writeEntry(userApplications / "org.example.Notes.desktop", "Notes");
  shown(testCatalog());
  type(QStringLiteral("note"));
  ASSERT_EQ(adder->matchButtons().size(), 1u);
  QTest::mouseClick(adder->matchButtons()[0], Qt::LeftButton);
  ASSERT_EQ(model->appRules().size(), 1u);
  // The rule keeps the path of the desktop entry itself.
  EXPECT_EQ(model->appRules()[0].bundlePath, notes.string());
}

TEST_F(AppRuleAdderTest, BrowseOpensTheApplicationFoldersForDesktopFiles) {
  // Writing the entry also creates the system folder, which gives the picker an existing folder to
  // open in.
  writeEntry(systemApplications / "firefox.desktop", "Firefox");
  shown({});
  QTest::mouseClick(adder->browseButton(), Qt::LeftButton);
  QFileDialog* dialog = adder->picker();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(adder->showingPicker());
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Applications (*.desktop)")});
  // The user's folder does not exist here; the system's holds the entries.
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), systemApplications.string());
  EXPECT_EQ(adder->browseButton()->toolTip(), QStringLiteral("Choose apps using the system picker"));
  dialog->reject();
  QCoreApplication::processEvents();
  EXPECT_FALSE(adder->showingPicker());
}

TEST_F(AppRuleAdderTest, PickedFilesAreAddedAndRefusalsExplained) {
  auto player = writeEntry(root / "picked/org.example.Player.desktop", "Player");
  auto terminal = writeEntry(root / "picked/org.gnome.Terminal.desktop", "Terminal");
  auto notApp = root / "picked/readme.txt";
  ASSERT_TRUE(writeFileAtomically(notApp, "hello"));
  shown({application("firefox", "Firefox")});

  adder->browse();
  ASSERT_NE(adder->picker(), nullptr);
  // Emitting the signal stands in for the user's choice. It does not close the dialog by itself,
  // which is why the picker is rejected further down before browsing again.
  emit adder->picker()->filesSelected(
      {QString::fromStdString(player.string()), QString::fromStdString(terminal.string())});
  // A refused file does not hold back the others: Player is added while Terminal only produces the
  // message. Player is not in the loaded catalog either, so picking does not depend on the scan.
  ASSERT_EQ(model->appRules().size(), 1u);
  EXPECT_EQ(model->appRules()[0].id, "org.example.Player");
  ASSERT_TRUE(adder->selectionError());
  EXPECT_EQ(*adder->selectionError(),
            QStringLiteral(
                "Some selected apps are required for system controls or opening agent sessions."));
  EXPECT_TRUE(adder->errorLabel()->isVisibleTo(adder.get()));
  type(QStringLiteral("f"));  // typing clears it
  EXPECT_FALSE(adder->selectionError());
  EXPECT_FALSE(adder->errorLabel()->isVisibleTo(adder.get()));

  adder->addPickedApplications({notApp});
  EXPECT_EQ(adder->selectionError(), QStringLiteral("The selected apps could not be read."));
  // Browsing again clears the message.
  adder->picker()->reject();
  adder->browse();
  EXPECT_FALSE(adder->selectionError());
  adder->picker()->reject();
}

TEST_F(AppRuleAdderTest, AResultShowsItsEntrysIconOrTheAppSymbol) {
  auto icon = writeIcon("red", QColor(0xCC, 0x22, 0x22));
  writeEntry(systemApplications / "red.desktop", "Red", icon);
  writeEntry(systemApplications / "plain.desktop", "Redless");
  shown(testCatalog());
  type(QStringLiteral("red"));
  auto buttons = adder->matchButtons();
  // "red" is a prefix of both names, and the first, Red, is the one with an icon file and the
  // highlight.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(iconColor(buttons[0]->icon()), QColor(0xCC, 0x22, 0x22));
  EXPECT_FALSE(buttons[1]->icon());
  // The highlighted result lies on the accent at a quarter opacity.
  QImage image = test::renderTransparent(*buttons[0]);
  // The sample lies three pixels from the right edge at half height, away from the icon and the
  // start of the text, so that it meets the plain background.
  EXPECT_TRUE(test::colorsNear(image.pixelColor(image.width() - 3, image.height() / 2),
                               test::withAlpha(Palette::accent(), 0.25), 4));
  // Assistive technology reads the selection from the accessible state, so this must agree with
  // the painted highlight: set on the first button and not on the second.
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(buttons[0]);
  ASSERT_NE(access, nullptr);
  EXPECT_TRUE(access->state().selected);
  EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Red"));
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(buttons[1])->state().selected);
}

}  // namespace
}  // namespace qm
