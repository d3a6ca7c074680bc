/*
 * Checks the way from a provider's name to a desktop app identifier, from there to an icon found
 * through a workspace's installed entries, and on to the pixels the widget paints. The fixture
 * writes a plain red PNG and lets a test register an entry that points at it; ApplicationIcons
 * then answers from that workspace and the widget draws what it gets. Because desktopAppIcon keeps
 * its first answer for an app, present or absent, a test installs its entry before it asks.
 */
#include "ui/controls/provider_app_icon.h"

#include <QAccessible>
#include <QPixmap>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/workspace.h"
#include "support/fake_workspace.h"
#include "support/temporary_directory.h"
#include "ui/controls/palette.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::colorsNear;
using test::FakeWorkspace;
using test::renderTransparent;
using test::showOffscreen;
using test::UiTest;

struct ProviderCase {
  const char* name;
  const char* provider;
  std::optional<std::string_view> identifier;
};

class DesktopAppTest : public ::testing::TestWithParam<ProviderCase> {};

// Case and extra words count: "claude" and "Codex Desktop" give nullopt, while "Codex" and "Codex
// CLI" share one identifier.
TEST_P(DesktopAppTest, ProviderNamesAreComparedExactly) {
  EXPECT_EQ(desktopAppIdentifier(GetParam().provider), GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, DesktopAppTest,
    ::testing::Values(ProviderCase{"codex", "Codex", kCodexAppIdentifier},
                      ProviderCase{"codexCli", "Codex CLI", kCodexAppIdentifier},
                      ProviderCase{"claude", "Claude", kClaudeAppIdentifier},
                      ProviderCase{"claudeCode", "Claude Code", kClaudeAppIdentifier},
                      ProviderCase{"lowerCaseClaude", "claude", std::nullopt},
                      ProviderCase{"lowerCaseCodex", "codex", std::nullopt},
                      ProviderCase{"otherName", "Codex Desktop", std::nullopt},
                      ProviderCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An installed application whose entry names an icon file of one colour.
class ProviderAppIconTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    QPixmap red(32, 32);
    red.fill(QColor(200, 30, 30));
    iconPath = directory / "codex.png";
    ASSERT_TRUE(red.save(QString::fromStdString(iconPath.string()), "PNG"));
  }

  void installCodex(std::string icon) {
    workspace.add({std::string(kCodexAppIdentifier), directory / "com.openai.codex.desktop",
                   "Codex", std::move(icon), "codex-desktop"});
  }

  test::TemporaryDirectory directory;
  std::filesystem::path iconPath;
  FakeWorkspace workspace;
};

TEST_F(ProviderAppIconTest, DesktopAppIconsComeFromInstalledEntriesAndAreCachedOnce) {
  installCodex(iconPath.string());
  ApplicationIcons icons(workspace);
  // Both Codex names lead to one identifier and cost one lookup; "Claude Code" costs the second
  // although nothing is installed for it. "claude" and "Gemini" have no identifier and do not
  // reach the workspace, which leaves the count at 2.
  ASSERT_TRUE(icons.desktopAppIcon("Codex CLI").has_value());
  EXPECT_TRUE(icons.desktopAppIcon("Codex").has_value());
  EXPECT_FALSE(icons.desktopAppIcon("Claude Code").has_value());
  EXPECT_FALSE(icons.desktopAppIcon("claude").has_value());
  EXPECT_FALSE(icons.desktopAppIcon("Gemini").has_value());
  // One lookup per app, an absent result included, however many rows ask.
  EXPECT_EQ(workspace.lookups(), 2);
  icons.desktopAppIcon("Claude");
  icons.desktopAppIcon("Codex");
  EXPECT_EQ(workspace.lookups(), 2);
  // Removing the app shows only after a new start.
  workspace.remove(std::string(kCodexAppIdentifier));
  // The cached answer survives the removal, while applicationIcon goes to the workspace afresh and
  // finds nothing.
  EXPECT_TRUE(icons.desktopAppIcon("Codex").has_value());
  EXPECT_FALSE(icons.applicationIcon(kCodexAppIdentifier).has_value());
  EXPECT_FALSE(ProviderAppIcon::codexDockIcon().has_value());
}

TEST_F(ProviderAppIconTest, AnEntryWhoseIconDoesNotLoadGivesNoIcon) {
  installCodex((directory / "missing.png").string());
  EXPECT_FALSE(ApplicationIcons(workspace).applicationIcon(kCodexAppIdentifier).has_value());
  // A second workspace, since the first already holds an entry under the same identifier. Its icon
  // is a relative path, which gives no icon just as a missing file does.
  FakeWorkspace relative;
  relative.add({std::string(kCodexAppIdentifier), {}, "Codex", "../codex.png", ""});
  EXPECT_FALSE(ApplicationIcons(relative).applicationIcon(kCodexAppIdentifier).has_value());
  EXPECT_FALSE(desktopEntryIcon("").has_value());
}

TEST_F(ProviderAppIconTest, DrawsTheAppIconFillingItsFrame) {
  installCodex(iconPath.string());
  ApplicationIcons icons(workspace);
  ProviderAppIcon icon(QStringLiteral("Codex CLI"), 26, std::nullopt, nullptr, &icons);
  showOffscreen(icon);
  EXPECT_EQ(icon.size(), QSize(26, 26));
  QImage image = renderTransparent(icon);
  EXPECT_TRUE(colorsNear(image.pixelColor(0, 0), QColor(200, 30, 30)));
  // The last pixel of a 26-pixel side is 25, so the two opposite corners show that the 32-pixel
  // source is scaled to the whole frame with no inset.
  EXPECT_TRUE(colorsNear(image.pixelColor(25, 25), QColor(200, 30, 30)));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(&icon)->state().invisible);
}

TEST_F(ProviderAppIconTest, WithoutTheAppTheTerminalSymbolIsInsetByFour) {
  ApplicationIcons icons(workspace);
  ProviderAppIcon icon(QStringLiteral("Codex CLI"), 32, std::nullopt, nullptr, &icons);
  showOffscreen(icon);
  EXPECT_FALSE(icon.image().has_value());
  QImage image = renderTransparent(icon);
  // Nothing in the 4-pixel inset.
  for (int i = 0; i < 32; ++i) {
    // The symbol gets 32 - 2 * 4 = 24 pixels, 4 to 27. Rows and columns 0 and 3 are the outer and
    // inner edge of the inset on one side, and 28 is the first past the symbol on the other.
    for (QPoint point : {QPoint(i, 0), QPoint(i, 3), QPoint(0, i), QPoint(3, i), QPoint(i, 28),
                         QPoint(28, i)}) {
      ASSERT_EQ(image.pixelColor(point).alpha(), 0) << point.x() << "," << point.y();
    }
  }
  EXPECT_TRUE(colorsNear(test::strongestPixel(image, QRect(4, 4, 24, 24)),
                         Palette::secondaryText()));
}

TEST_F(ProviderAppIconTest, AnOverrideIsDrawnEvenWhenTheAppIsInstalled) {
  installCodex(iconPath.string());
  ApplicationIcons icons(workspace);
  QPixmap green(16, 16);
  green.fill(QColor(20, 180, 60));
  ProviderAppIcon icon(QStringLiteral("Codex"), 32, QIcon(green), nullptr, &icons);
  showOffscreen(icon);
  QImage image = renderTransparent(icon);
  EXPECT_TRUE(colorsNear(image.pixelColor(16, 16), QColor(20, 180, 60)));
  // A corner pixel shows that the 16-pixel override is enlarged to the full 32 and, unlike the
  // terminal symbol, has no inset.
  EXPECT_TRUE(colorsNear(image.pixelColor(31, 0), QColor(20, 180, 60)));
}

TEST_F(ProviderAppIconTest, TheDesktopsOwnEntriesAreFoundThroughXdgFolders) {
  std::filesystem::create_directories(directory / "data" / "applications");
  // The stream is a temporary that closes at the end of this statement, so the entry is complete
  // on disk before XdgWorkspace reads the folder. It does not create folders, hence the call
  // before it.
  std::ofstream(directory / "data" / "applications" / "com.openai.codex.desktop")
      << "[Desktop Entry]\nType=Application\nName=Codex\nIcon=" << iconPath.string()
      << "\nExec=codex-desktop %u\n";
  XdgWorkspace xdg({directory / "data"});
  ApplicationIcons icons(xdg);
  EXPECT_TRUE(icons.codexAppIcon().has_value());
  EXPECT_FALSE(icons.claudeAppIcon().has_value());
}

}  // namespace
}  // namespace qm
