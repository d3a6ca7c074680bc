/*
 * Checks the geometry of blocking controls laid side by side: each test hands bare controls to the
 * columns widget, shows it offscreen at a fixed size and reads back where things landed.
 */
#include "ui/settings/settings_blocking_columns.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include "ui/blocking/blocking_checkbox.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;

BlockingCheckbox* control(const char* title) {
  return new BlockingCheckbox(QString::fromUtf8(title), false, QStringLiteral("Enable blocking"),
                              [] {});
}

TEST_F(UiTest, TwoControlsShareTheWidthInEqualColumns) {
  auto* websites = control("Block Websites");
  auto* apps = control("Block Apps with a much longer title");
  SettingsBlockingColumns columns(false, {websites, apps});
  // 412 pixels leave two columns of 200 around a gap of 12, however long either title is.
  showOffscreen(columns, QSize(412, 60));
  EXPECT_EQ(columns.placeholder(), nullptr);
  EXPECT_EQ(websites->width(), 200);
  EXPECT_EQ(apps->width(), 200);
  // QRect::right() is x + width - 1, hence the extra 1: 212 - 199 - 1 = 12.
  EXPECT_EQ(apps->x() - websites->geometry().right() - 1, SettingsBlockingColumns::kSpacing);
  EXPECT_EQ(websites->y(), 0);  // top-aligned
}

TEST_F(UiTest, ASingleControlTakesTheFirstOfTwoColumns) {
  auto* websites = control("Block Websites");
  SettingsBlockingColumns columns(true, {websites});
  showOffscreen(columns, QSize(412, 60));
  EXPECT_EQ(websites->x(), 0);
  EXPECT_EQ(websites->width(), 200);
  // The filler holds the second column open, yet takes no clicks and is hidden from screen
  // readers.
  QWidget* filler = columns.placeholder();
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(filler->height(), 0);
  EXPECT_EQ(filler->width(), 200);
  EXPECT_TRUE(filler->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(filler)->state().invisible);
}

}  // namespace
}  // namespace qm
