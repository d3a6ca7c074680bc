// The guided setup walked with the keyboard in an active window, as a user does: Return alone from
// the first step to "Done", from text fields too, and the focus left where Return goes after a
// step's own button took the focused control away. The mobile step runs over a real companion
// host on the companion tests' fakes.

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/login_item_service.h"
#include "policy/app_model.h"
#include "support/fake_workspace.h"
#include "support/gui/website_view_model.h"
#include "ui/companion/companion_view_test.h"
#include "ui/controls/graphite_button.h"
#include "ui/settings/website_rules_editor.h"
#include "ui/setup/onboarding_view.h"
#include "ui/setup/setup_mobile_section.h"
#include "ui/setup/setup_websites_section.h"

namespace qm {
namespace {

class SetupKeyboardTest : public test::CompanionViewTest {
 protected:
  void SetUp() override {
    CompanionViewTest::SetUp();
    start({.setupComplete = false, .automatic = false});
  }

  void TearDown() override {
    view.reset();
    CompanionViewTest::TearDown();
  }

  // The setup in a window of its own that has the keyboard.
  OnboardingView& show() {
    OnboardingServices services;
    services.readiness = &views.readiness();
    services.safari = &views.safari;
    services.companion = host.get();
    services.loginItems = &loginItems;
    services.chromeExtensionID = std::nullopt;
    services.chrome.workspace = &workspace;
    services.mobile = {.appStoreAddress = std::nullopt, .workspace = &workspace};
    services.scheduler = &scheduler;
    view = std::make_unique<OnboardingView>(*views.model, [this] { ++closes; },
                                            std::move(services));
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    return *view;
  }

  // Return where the keyboard focus is, then what it started runs.
  void pressReturn() {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_TRUE(focus == view.get() || view->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Return);
    scheduler.runPending();
    QCoreApplication::processEvents();
  }

  test::WebsiteViewModel views{scheduler, clock()};
  test::FakeWorkspace workspace;
  InMemoryLoginItem loginItems;
  int closes = 0;
  std::unique_ptr<OnboardingView> view;
};

TEST_F(SetupKeyboardTest, ReturnAloneWalksFromTheFirstStepToDoneAlsoFromEmptyTextFields) {
  OnboardingView& shown = show();
  bool focusedWebsiteField = false;
  for (int expected = 1; expected < kSetupStepCount; ++expected) {
    const SetupStep step = shown.navigation().step();
    SCOPED_TRACE(setupStepTitle(step));
    // Each step's first text field (the website domain, the application search) takes the
    // focus, as a click into it would, and stays empty.
    if (auto* field = shown.stepContent()->findChild<QLineEdit*>()) {
      field->setFocus(Qt::MouseFocusReason);
      ASSERT_EQ(QApplication::focusWidget(), field);
      ASSERT_TRUE(field->text().isEmpty());
      focusedWebsiteField = focusedWebsiteField || step == SetupStep::websites;
    }
    pressReturn();
    ASSERT_EQ(rawValue(shown.navigation().step()), expected);
  }
  EXPECT_TRUE(focusedWebsiteField) << "the website step has no field";
  pressReturn();
  EXPECT_EQ(closes, 1);
}

TEST_F(SetupKeyboardTest, AFieldWithTextKeepsItsReturnAndAnEmptyOneGoesOn) {
  OnboardingView& shown = show();
  shown.navigation().goTo(rawValue(SetupStep::websites));
  QCoreApplication::processEvents();
  auto* section = shown.stepContent()->findChild<SetupWebsitesSection*>();
  ASSERT_NE(section, nullptr);
  QLineEdit* field = section->editor()->domainField();
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(field, QStringLiteral("example.org"));
  const std::size_t rules = views.model->websiteRules().size();

  pressReturn();
  EXPECT_EQ(shown.navigation().step(), SetupStep::websites);
  EXPECT_EQ(views.model->websiteRules().size(), rules + 1);
  EXPECT_TRUE(field->text().isEmpty());

  pressReturn();
  EXPECT_EQ(shown.navigation().step(), SetupStep::apps);
}

TEST_F(SetupKeyboardTest, AfterPairDeviceTheFocusIsOnTheButtonReturnPresses) {
  OnboardingView& shown = show();
  shown.navigation().goTo(rawValue(SetupStep::mobile));
  QCoreApplication::processEvents();
  auto* section = shown.stepContent()->findChild<SetupMobileSection*>();
  ASSERT_NE(section, nullptr);
  // A click gives the button the focus, and its action hides it.
  QTest::mouseClick(section->pairButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_FALSE(section->pairButton()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), shown.primaryButton())
      << "focus on " << (QApplication::focusWidget()
                             ? QApplication::focusWidget()->metaObject()->className()
                             : "nothing");

  pressReturn();
  EXPECT_EQ(shown.navigation().step(), SetupStep::notifications);
}

}  // namespace
}  // namespace qm
