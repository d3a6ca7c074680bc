#include "ui/settings/app_blocking_settings_section.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app_blocking_view_test.h"
#include "policy/blocking_issue.h"
#include "ui/blocking/blocking_control.h"
#include "ui/controls/view_building.h"
#include "ui/view_queries.h"
#include "ui/settings/app_rules_editor.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"

namespace qm {
namespace {

using test::AppBlockingViewTest;

class AppBlockingSettingsSectionTest : public AppBlockingViewTest {
 protected:
  AppBlockingSettingsSection& shown(QWidget* blockingControls = nullptr) {
    section = std::make_unique<AppBlockingSettingsSection>(*model, blockingControls, nullptr,
                                                           fixedScan({}));
    test::showOffscreen(*section, QSize(520, 480));
    return *section;
  }

  bool visible(QWidget* widget) { return widget->isVisibleTo(section.get()); }

  std::unique_ptr<AppBlockingSettingsSection> section;
};

TEST_F(AppBlockingSettingsSectionTest, AppearingAsksAgainWhetherAppsCanBeBlocked) {
  // The model starts without access; the desktop can block apps.
  ASSERT_FALSE(model->appBlockingHasAccessibility());
  shown();
  EXPECT_GE(trust->questions, 1);
  EXPECT_TRUE(model->appBlockingHasAccessibility());
  EXPECT_FALSE(visible(section->accessButton()));
  EXPECT_FALSE(visible(section->accessExplanation()));
  EXPECT_TRUE(visible(section->editor()));
}

TEST_F(AppBlockingSettingsSectionTest, UnderWaylandTheAccessButtonExplainsAndOpensNothing) {
  trust->trusted = false;
  shown();
  GraphiteButton* button = section->accessButton();
  ASSERT_TRUE(visible(button));
  EXPECT_EQ(button->text(), QStringLiteral("Allow Accessibility Access"));
  EXPECT_TRUE(button->prominent());
  EXPECT_FALSE(visible(section->accessExplanation()));

  const int asked = trust->questions;
  const auto windowsBefore = QApplication::topLevelWidgets().size();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(trust->questions, asked + 1);
  EXPECT_TRUE(visible(section->accessExplanation()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("App blocking needs an X11 session. Under Wayland, Quillmere can’t "
                           "cover other apps’ windows; choose an X11 session when you log in."));
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);  // no dialog, no prompt

  // In an X11 session the next question finds access, and the button goes.
  trust->trusted = true;
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(visible(button));
  EXPECT_FALSE(visible(section->accessExplanation()));
}

TEST_F(AppBlockingSettingsSectionTest, TheNextLoginHintShowsAtOnceWhileAccessIsMissing) {
  // GNOME's Wayland session with our Shell extension installed but not loaded yet.
  trust->trusted = false;
  trust->missing = MissingAccess::atNextLogin;
  shown();
  EXPECT_TRUE(visible(section->accessButton()));
  EXPECT_TRUE(visible(section->accessExplanation()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("Log out and back in once to finish enabling app blocking."));

  // Once the extension answers, access is there and the hint goes with the button.
  trust->trusted = true;
  trust->missing = MissingAccess::required;
  QTest::mouseClick(section->accessButton(), Qt::LeftButton);
  EXPECT_FALSE(visible(section->accessButton()));
  EXPECT_FALSE(visible(section->accessExplanation()));

  // Without a waiting extension the press explains as before.
  trust->trusted = false;
  shown();
  EXPECT_FALSE(visible(section->accessExplanation()));
  QTest::mouseClick(section->accessButton(), Qt::LeftButton);
  EXPECT_TRUE(section->accessExplanation()->text().startsWith("App blocking needs an X11"));
}

TEST(AppBlockingAccessExplanation, TheExtensionsStateComesFirstThenTheX11SentenceOnceAsked) {
  using Section = AppBlockingSettingsSection;
  struct Case {
    MissingAccess missing;
    std::optional<std::string_view> text;  // the same whether or not the button was pressed
    std::string_view title;
  };
  const Case cases[] = {
      {MissingAccess::atNextLogin, "Log out and back in once to finish enabling app blocking.",
       "Allow Accessibility Access"},
      {MissingAccess::extensionDisabled,
       "Quillmere’s extension is turned off in Extensions. Turn it on to use app blocking.",
       "Turn On Extension"},
      {MissingAccess::userExtensionsDisabled,
       "Extensions are turned off in GNOME. Turn them on to use app blocking.",
       "Turn On Extension"},
      {MissingAccess::extensionFailed,
       "Quillmere’s extension could not start in GNOME Shell. Log out and back in to try again; "
       "if it still fails, reinstall Quillmere.",
       "Allow Accessibility Access"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Section::accessExplanationText(c.missing, false), c.text) << c.title;
    EXPECT_EQ(Section::accessExplanationText(c.missing, true), c.text) << c.title;
    EXPECT_EQ(Section::accessButtonTitle(c.missing), c.title);
  }
  EXPECT_EQ(Section::accessExplanationText(MissingAccess::required, false), std::nullopt);
  EXPECT_EQ(Section::accessExplanationText(MissingAccess::required, true),
            Section::kAccessExplanation);
  EXPECT_EQ(Section::accessButtonTitle(MissingAccess::required), "Allow Accessibility Access");
}

// The user switched our GNOME Shell extension off: the page says so at once, not that the next
// login finishes anything, and its button turns the extension back on.
TEST_F(AppBlockingSettingsSectionTest, ATurnedOffExtensionIsSaidAndTurnedOnByTheButton) {
  trust->trusted = false;
  trust->missing = MissingAccess::extensionDisabled;
  shown();
  EXPECT_TRUE(visible(section->accessExplanation()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("Quillmere’s extension is turned off in Extensions. Turn it on to use "
                           "app blocking."));
  EXPECT_FALSE(
      test::showsText(*section, "Log out and back in once to finish enabling app blocking."));
  ASSERT_TRUE(visible(section->accessButton()));
  EXPECT_EQ(section->accessButton()->text(), QStringLiteral("Turn On Extension"));

  QTest::mouseClick(section->accessButton(), Qt::LeftButton);
  EXPECT_EQ(trust->turnOns, 1);
  // The extension answers once the shell has turned it on: access, and both go.
  trust->trusted = true;
  trust->missing = MissingAccess::required;
  model->refreshAccessibility();
  EXPECT_FALSE(visible(section->accessButton()));
  EXPECT_FALSE(visible(section->accessExplanation()));

  // One that failed is said as such; its button explains, and turns nothing on.
  trust->trusted = false;
  trust->missing = MissingAccess::extensionFailed;
  model->refreshAccessibility();
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("Quillmere’s extension could not start in GNOME Shell. Log out and "
                           "back in to try again; if it still fails, reinstall Quillmere."));
  EXPECT_EQ(section->accessButton()->text(), QStringLiteral("Allow Accessibility Access"));
  QTest::mouseClick(section->accessButton(), Qt::LeftButton);
  EXPECT_EQ(trust->turnOns, 1);
  EXPECT_TRUE(section->accessExplanation()->text().startsWith("Quillmere’s extension could not"));
}

// The page as the settings show it, with the app channel's control above the access button:
// each sentence about our GNOME Shell extension shows once, in the control's status line while
// the channel's issue is the missing access, else under the button; also when the channel is
// paused or resumed while the page is shown.
TEST_F(AppBlockingSettingsSectionTest, EachSentenceAboutTheExtensionShowsOnceOnThePage) {
  const MissingAccess cases[] = {MissingAccess::atNextLogin, MissingAccess::extensionDisabled,
                                 MissingAccess::userExtensionsDisabled,
                                 MissingAccess::extensionFailed};
  ASSERT_TRUE(model->addAppRules({writeEntry(userApplications / "firefox.desktop", "Firefox")}));
  model->completeSetup();
  trust->trusted = false;
  for (const MissingAccess missing : cases) {
    const QString sentence = qText(*missingAccessText(missing));
    SCOPED_TRACE(sentence.toStdString());
    trust->missing = missing;
    model->enableBlocking(BlockingChannel::apps);
    auto* controls = new SettingsBlockingControls(*model, BlockingChannel::apps);
    shown(controls);
    auto check = [&](bool saidByTheChannel) {
      scheduler.runPending();
      QCoreApplication::processEvents();
      ASSERT_TRUE(visible(section->accessButton()));
      EXPECT_EQ(controls->primaryControl()->statusLabel()->text() == sentence, saidByTheChannel);
      int shownTimes = 0;
      for (auto* label : section->findChildren<QLabel*>()) {
        if (label->text() == sentence && visible(label)) ++shownTimes;
      }
      EXPECT_EQ(shownTimes, 1);
    };
    check(true);
    model->pauseBlocking(BlockingChannel::apps, BlockingPauseOption::untilRestart());
    check(false);
    model->enableBlocking(BlockingChannel::apps);
    check(true);
  }
}

TEST_F(AppBlockingSettingsSectionTest, TheBlockingControlsComeFirst) {
  auto* controls = new QLabel(QStringLiteral("Block Apps"));
  shown(controls);
  EXPECT_EQ(section->blockingControls(), controls);
  EXPECT_EQ(controls->parentWidget(), section.get());
  EXPECT_LT(controls->geometry().top(), section->editor()->geometry().top());
  EXPECT_EQ(AppBlockingSettingsSection::showsAccessButton(false), true);
  EXPECT_EQ(AppBlockingSettingsSection::showsAccessButton(true), false);
}

}  // namespace
}  // namespace qm
