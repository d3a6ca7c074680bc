#pragma once
// What the device views' tests share: a real companion host on the fakes (in-memory defaults,
// the fake secret store and peripheral, a manual clock and scheduler) with its devices' side of
// the link, and a QApplication in the light scheme.

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "companion_policy_fixture.h"
#include "support/gui/gui_application.h"
#include "ui/appearance/appearance_state.h"

namespace qm::test {

class CompanionViewTest : public CompanionPolicyFixture {
 protected:
  void SetUp() override {
    guiApplication();
    AppearanceState::shared().setColorScheme(ColorScheme::light);
    AppearanceState::shared().setReduceMotion(false);
  }

  // A powered host with the phone paired, setup complete and mobile blocking on unless asked
  // otherwise; nothing linked yet.
  void startHost(Setup setup = {}) { start(setup); }
};

// The button of `alert` titled `title`; null when there is none.
inline QAbstractButton* alertButton(QMessageBox& alert, const QString& title) {
  for (QAbstractButton* button : alert.buttons()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

}  // namespace qm::test
