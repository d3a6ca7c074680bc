#include "ui/settings/app_blocking_settings_section.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app_blocking_view_test.h"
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
  trust->atNextLogin = true;
  shown();
  EXPECT_TRUE(visible(section->accessButton()));
  EXPECT_TRUE(visible(section->accessExplanation()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("Log out and back in once to finish enabling app blocking."));

  // Once the extension answers, access is there and the hint goes with the button.
  trust->trusted = true;
  trust->atNextLogin = false;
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

TEST(AppBlockingAccessExplanation, TheNextLoginComesFirstThenTheX11SentenceOnceAsked) {
  using Section = AppBlockingSettingsSection;
  EXPECT_EQ(Section::accessExplanationText(false, false), std::nullopt);
  EXPECT_EQ(Section::accessExplanationText(false, true), Section::kAccessExplanation);
  EXPECT_EQ(Section::accessExplanationText(true, false),
            "Log out and back in once to finish enabling app blocking.");
  EXPECT_EQ(Section::accessExplanationText(true, true),
            "Log out and back in once to finish enabling app blocking.");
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
