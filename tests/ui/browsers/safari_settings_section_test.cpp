/*
 * Checks the Safari settings section, first through the plain rules for the status line, the start
 * of a blocking test, the selected website and the verified label, then through the widget over a
 * view model with three websites. The widget asks for the extension's state when shown and at each
 * refresh interval of the manual scheduler. Answers and model changes reach the display through
 * posted redraws, so tests call settle() between an action and a check of what is shown. A running
 * blocking test is kept by the model's readiness object, which the tests read directly.
 */
#include "ui/browsers/safari_settings_section.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

#include "platform/manual_scheduler.h"
#include "support/gui/website_view_model.h"
#include "support/scoped_time_zone.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/symbol_text.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"
#include "web/setup_readiness.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::findButton;
using test::showsText;
using test::UiTest;
using TestSection = SafariBlockingTestSection;

// An empty state means Safari gave no answer. It shares the symbol and colour of a disabled
// extension, and only the text tells the two apart.
TEST(SafariStatusTest, ByTheExtensionsState) {
  struct Case {
    std::optional<bool> enabled;
    const char* text;
    const char* symbol;
    DynamicColor color;
  };
  const Case cases[] = {
      {true, "Extension enabled", "checkmark.circle.fill", Palette::success},
      {false, "Extension disabled", "circle.dotted", Palette::secondaryText},
      {std::nullopt, "Extension status unconfirmed", "circle.dotted", Palette::secondaryText},
  };
  for (const Case& c : cases) {
    auto shown = SafariSettingsSection::status(c.enabled);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.symbol, c.symbol);
    EXPECT_EQ(shown.color, c.color);
  }
}

// A start needs three things together: finished setup, a selected website among the enabled ones,
// and no test already running.
TEST(SafariTestRuleTest, StartsOnlyAfterSetupForAnEnabledWebsiteWithoutARunningTest) {
  const std::vector<std::string> enabled{"a.example", "b.example"};
  struct Case {
    bool setupComplete;
    std::string selected;
    std::vector<std::string> enabled;
    bool testActive;
    bool canStart;
  };
  // Each refused row breaks one condition of the first. "c.example" is a website that is not
  // enabled, and an empty selection fails the same way, since it is never in the list.
  const Case cases[] = {
      {true, "b.example", enabled, false, true},
      {false, "b.example", enabled, false, false},
      {true, "b.example", enabled, true, false},
      {true, "c.example", enabled, false, false},
      {true, "", enabled, false, false},
      {true, "", {}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TestSection::canStartTest(c.setupComplete, c.selected, c.enabled, c.testActive),
              c.canStart)
        << c.setupComplete << " " << c.selected << " " << c.testActive;
  }
}

// A selection that is still enabled stays. Otherwise the first enabled website takes its place, so
// "c.example" becomes "a.example", and with none enabled the selection becomes empty.
TEST(SafariTestRuleTest, SelectionMovesToAnEnabledWebsite) {
  EXPECT_EQ(TestSection::correctedSelection("b.example", {"a.example", "b.example"}), "b.example");
  EXPECT_EQ(TestSection::correctedSelection("c.example", {"a.example", "b.example"}), "a.example");
  EXPECT_EQ(TestSection::correctedSelection("", {"a.example"}), "a.example");
  EXPECT_EQ(TestSection::correctedSelection("a.example", {}), "");
}

TEST(SafariTestRuleTest, VerifiedLabelNamesTheDomainAndTime) {
  auto at = Date::fromSecondsSince1970(1700000000);  // 22:13:20 UTC
  // The 12-hour form gives 10:13 for 22:13 and drops the seconds. The character before PM is a
  // narrow no-break space, as the en_US locale data has it; an ordinary space would not compare
  // equal.
  EXPECT_EQ(TestSection::verifiedText("a.example", at, "en_US", "UTC"),
            "Blocking verified on a.example at 10:13\u202fPM");
}

// Starts from a state in which a blocking test can run: setup complete, extension enabled and
// Safari present. A test then changes the one thing it is about.
class SafariSectionTest : public UiTest {
 protected:
  SafariSectionTest() {
    views.model->completeSetup();
    views.safari.extensionEnabled = true;
    views.safari.safari = "/Applications/Safari.app";
  }

  std::unique_ptr<SafariSettingsSection> make() {
    auto section = std::make_unique<SafariSettingsSection>(*views.model, views.readiness(),
                                                           &scheduler);
    showOffscreen(*section, QSize(480, 700));
    return section;
  }
  // Lets posted redraws run.
  void settle() {
    // The scheduler goes first, so that events its tasks post to Qt are delivered by the
    // processEvents call after it.
    scheduler.runPending();
    QCoreApplication::processEvents();
  }

  test::ScopedTimeZone zone{"UTC"};
  ManualScheduler scheduler;
  // Declared after the scheduler because it is built from it, and members are initialised in order
  // of declaration. Two websites are enabled and one is not, so both the picker and the corrected
  // selection have something to leave out.
  test::WebsiteViewModel views{scheduler, scheduler.clock(),
                               std::vector<WebsiteRule>{{"a.example", true},
                                                        {"b.example", true},
                                                        {"c.example", false}}};
};

TEST_F(SafariSectionTest, RefreshesAtOnceThenEveryTwoSecondsWhileShown) {
  auto section = make();
  // The first query has been made, but its answer is not displayed until settle() runs the pending
  // work.
  EXPECT_TRUE(showsText(*section, "Extension status unconfirmed"));
  EXPECT_EQ(views.safari.stateQueries, 1);
  settle();
  EXPECT_TRUE(showsText(*section, "Extension enabled"));
  scheduler.advance(SafariSettingsSection::kRefreshInterval);
  EXPECT_EQ(views.safari.stateQueries, 2);
  section->hide();
  // No query may be added while the section is hidden, so the count stays at 2; showing it again
  // asks at once and makes it 3.
  scheduler.advance(10);
  EXPECT_EQ(views.safari.stateQueries, 2);
  views.safari.extensionEnabled = std::nullopt;  // Safari cannot be asked
  section->show();
  settle();
  EXPECT_EQ(views.safari.stateQueries, 3);
  EXPECT_TRUE(showsText(*section, "Extension status unconfirmed"));
}

TEST_F(SafariSectionTest, SelectionAndTestButtonFollowTheRules) {
  auto section = make();
  settle();
  EXPECT_EQ(section->selectedDomain(), "a.example");
  auto* picker = section->findChild<QComboBox*>();
  ASSERT_NE(picker, nullptr);
  // The placeholder and the two enabled websites; "c.example" is not offered.
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), "Choose a website");
  EXPECT_EQ(picker->itemText(2), "b.example");
  EXPECT_TRUE(findButton(*section, "Test Safari blocking")->isEnabled());

  // Switching off the selected website moves the selection to the next enabled one, and switching
  // off that one too leaves nothing to test.
  views.model->setWebsiteRule("a.example", false);
  settle();
  EXPECT_EQ(section->selectedDomain(), "b.example");
  views.model->setWebsiteRule("b.example", false);
  settle();
  EXPECT_EQ(section->selectedDomain(), "");
  EXPECT_FALSE(findButton(*section, "Test Safari blocking")->isEnabled());
  EXPECT_TRUE(showsText(*section,
                        "Turn on blocking for a website in Settings → Websites before testing."));
}

TEST_F(SafariSectionTest, ATestStartsPublishesAndStops) {
  auto section = make();
  settle();
  // Setting up the model may already have published, so only an increase over this count is
  // checked.
  int before = views.services->publications;
  findButton(*section, "Test Safari blocking")->click();
  ASSERT_TRUE(views.readiness().activeTest().has_value());
  EXPECT_EQ(views.readiness().activeTest()->domain, "a.example");
  EXPECT_GT(views.services->publications, before);  // published before the page opens
  EXPECT_EQ(views.safari.openedLinks.size(), 1u);
  // The readiness object changed during the click, but the buttons and the picker follow only
  // after the redraw.
  settle();
  EXPECT_FALSE(findButton(*section, "Test Safari blocking")->isEnabled());
  // The picker is locked while a test runs, so the selection cannot drift from the domain being
  // tested.
  EXPECT_FALSE(section->findChild<QComboBox*>()->isEnabled());
  ASSERT_NE(findButton(*section, "Stop test"), nullptr);
  findButton(*section, "Stop test")->click();
  EXPECT_FALSE(views.readiness().activeTest().has_value());
  settle();
  EXPECT_EQ(findButton(*section, "Stop test"), nullptr);
  EXPECT_TRUE(findButton(*section, "Test Safari blocking")->isEnabled());

  // Leaving the page stops a running test.
  findButton(*section, "Test Safari blocking")->click();
  ASSERT_TRUE(views.readiness().activeTest().has_value());
  section->hide();
  EXPECT_FALSE(views.readiness().activeTest().has_value());
}

TEST_F(SafariSectionTest, NoTestBeforeTheGuidedSetup) {
  // A second model on the same scheduler, without the completeSetup() call of the fixture. Its
  // website is enabled, so the unfinished setup is what prevents the test.
  test::WebsiteViewModel fresh{scheduler, scheduler.clock(),
                               std::vector<WebsiteRule>{{"a.example", true}}};
  SafariSettingsSection section(*fresh.model, fresh.readiness(), &scheduler);
  showOffscreen(section, QSize(480, 700));
  settle();
  EXPECT_FALSE(findButton(section, "Test Safari blocking")->isEnabled());
  // Also tries the click itself, so that the rule does not rest on the button's look alone.
  findButton(section, "Test Safari blocking")->click();
  EXPECT_FALSE(fresh.readiness().activeTest().has_value());
}

TEST_F(SafariSectionTest, SettingsErrorShowsUnderTheButtonUntilTheNextPress) {
  views.safari.settingsOpen = false;
  auto section = make();
  findButton(*section, "Open Safari extension settings")->click();
  settle();
  // Only the pointer is passed, so fromUtf8 reads up to a terminating null; the message has to
  // stay null-terminated.
  EXPECT_TRUE(showsText(*section, QString::fromUtf8(SetupReadiness::kSettingsErrorMessage.data())));
  views.safari.settingsOpen = true;
  findButton(*section, "Open Safari extension settings")->click();
  settle();
  EXPECT_FALSE(showsText(*section, QString::fromUtf8(SetupReadiness::kSettingsErrorMessage.data())));
}

TEST_F(SafariSectionTest, OfferedOnlyWhereSafariIsInstalled) {
  // Availability is asked of the services, without building a section: the Linux services offer no
  // Safari, while the fake with an application path does.
  EXPECT_FALSE(SafariSettingsSection::isAvailable(LinuxSafariServices(scheduler)));
  views.safari.safari = "/Applications/Safari.app";
  EXPECT_TRUE(SafariSettingsSection::isAvailable(views.safari));
}

}  // namespace
}  // namespace qm
