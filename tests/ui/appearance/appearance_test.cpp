/*
 * Checks how the light or dark scheme is chosen, from the stored setting through to the colours on
 * screen. Plain tests cover the setting's text form, the palette table and the pure decision in
 * resolveColorScheme. The service tests then run Appearance against a fake settings portal on the
 * session bus: they set initial values, construct the service, wait for its first query, and only
 * then send live changes. Results are read both from the service and from the shared
 * AppearanceState, through which Palette colours and widgets follow the scheme.
 */
#include "ui/appearance/appearance.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "support/gui/fake_desktop_portal.h"
#include "support/qt_application.h"
#include "ui/appearance/app_appearance.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::FakeDesktopPortal;
using test::UiTest;
using test::runEventLoopUntil;

// --- The stored choice -------------------------------------------------------------------------

TEST(AppAppearanceTest, RawTextsAreExactAndCaseSensitive) {
  // These texts are what gets stored, so changing one would make settings already saved
  // unreadable.
  EXPECT_EQ(toString(AppAppearance::system), "system");
  EXPECT_EQ(toString(AppAppearance::light), "light");
  EXPECT_EQ(toString(AppAppearance::dark), "dark");
  // Going through the whole list makes a newly listed choice fail here unless it can be parsed
  // back from its own text.
  for (AppAppearance appearance : kAllAppAppearances) {
    EXPECT_EQ(appAppearanceFromString(toString(appearance)), appearance);
  }
  EXPECT_EQ(appAppearanceFromString("Dark"), std::nullopt);
  EXPECT_EQ(appAppearanceFromString("LIGHT"), std::nullopt);
  EXPECT_EQ(appAppearanceFromString(" dark"), std::nullopt);
  EXPECT_EQ(appAppearanceFromString(""), std::nullopt);
}

TEST(AppAppearanceTest, StoredValueFallsBackToSystem) {
  // The same key passes through four states: absent, wrong case, a number instead of text, and
  // finally a valid choice. The first three must all read as system.
  InMemoryUserDefaults defaults;
  EXPECT_EQ(storedAppAppearance(defaults), AppAppearance::system);
  defaults.set("appAppearance", "Dark");
  EXPECT_EQ(storedAppAppearance(defaults), AppAppearance::system);
  defaults.set("appAppearance", 2);
  EXPECT_EQ(storedAppAppearance(defaults), AppAppearance::system);
  storeAppAppearance(defaults, AppAppearance::dark);
  // Reads the raw key to pin where and how the choice is stored, which a round trip through the
  // two functions alone would not show.
  EXPECT_EQ(defaults.stringValue("appAppearance"), "dark");
  EXPECT_EQ(storedAppAppearance(defaults), AppAppearance::dark);
}

// --- Palette values ------------------------------------------------------------------------------

struct PaletteCase {
  // Also becomes the suffix of the generated test's name, so it must be unique in the table and
  // use only letters, digits or underscores.
  const char* name;
  DynamicColor color;
  // Written as 0xRRGGBB without alpha; QColor::fromRgb ignores the alpha byte and makes the colour
  // opaque.
  QRgb light;
  QRgb dark;
};

// Has no state of its own; it only gives each table row to the test as its parameter.
class PaletteValuesTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteValuesTest, ResolvesPerScheme) {
  const PaletteCase& c = GetParam();
  EXPECT_EQ(c.color.resolved(ColorScheme::light), QColor::fromRgb(c.light)) << c.name;
  EXPECT_EQ(c.color.resolved(ColorScheme::dark), QColor::fromRgb(c.dark)) << c.name;
  EXPECT_EQ(c.color.resolved(ColorScheme::dark).alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Palette, PaletteValuesTest,
    ::testing::Values(PaletteCase{"background", Palette::background, 0xF3F5FA, 0x13141C},
                      PaletteCase{"surface", Palette::surface, 0xFFFFFF, 0x1D1F2A},
                      PaletteCase{"border", Palette::border, 0xC1C9DA, 0x404257},
                      PaletteCase{"primaryText", Palette::primaryText, 0x202638, 0xF2F2FA},
                      PaletteCase{"secondaryText", Palette::secondaryText, 0x47536A, 0xB0B5C9},
                      PaletteCase{"link", Palette::link, 0x234BB8, 0x87ADFF},
                      PaletteCase{"success", Palette::success, 0x235F48, 0xA6D9BD},
                      PaletteCase{"warning", Palette::warning, 0x885012, 0xE8B87D},
                      PaletteCase{"danger", Palette::danger, 0xAA2A3A, 0xFA6E73},
                      PaletteCase{"shieldGlow", Palette::shieldGlow, 0xE1EAFF, 0x1C2A4E},
                      PaletteCase{"shieldHover", Palette::shieldHover, 0xE7EEFF, 0x223665},
                      PaletteCase{"shieldPressed", Palette::shieldPressed, 0xD7E3FF, 0x2C4483}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PaletteTest, AccentGradientRunsFromFixedBlueToAccentCornerToCorner) {
  test::guiApplication();
  QColor start = Palette::accentGradientStart();
  // The tolerance leaves room for rounding to 8 bits: 0.12 × 255 is 30.6, stored as 31, which
  // reads back as about 0.1216.
  EXPECT_NEAR(start.redF(), 0.12, 0.002);
  EXPECT_NEAR(start.greenF(), 0.27, 0.002);
  EXPECT_NEAR(start.blueF(), 0.85, 0.002);
  // An offset, non-square rectangle tells corners from sizes: the end must be (10 + 100, 20 + 30)
  // = (110, 50), not (100, 30).
  QLinearGradient gradient = Palette::accentGradient(QRectF(10, 20, 100, 30));
  EXPECT_EQ(gradient.start(), QPointF(10, 20));
  EXPECT_EQ(gradient.finalStop(), QPointF(110, 50));
  ASSERT_EQ(gradient.stops().size(), 2);
  EXPECT_EQ(gradient.stops().back().second, Palette::accent());
}

// --- Choosing the scheme -------------------------------------------------------------------------

struct SchemeCase {
  const char* name;
  AppAppearance choice;
  // The portal's raw number: 1 prefers dark, 2 prefers light, 0 has no preference. An empty
  // optional means that no value is known, and both it and 0 pass the decision on to the palette.
  std::optional<std::uint32_t> portal;
  std::optional<ColorScheme> desktopPalette;
  ColorScheme expected;
};

class ResolveColorSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(ResolveColorSchemeTest, FollowsChoiceThenPortalThenPaletteThenLight) {
  const SchemeCase& c = GetParam();
  EXPECT_EQ(resolveColorScheme(c.choice, c.portal, c.desktopPalette), c.expected);
}

// In each row the sources ranked below the deciding one, or the final light default, disagree with
// the expected scheme, so a wrong order of precedence fails. In portalDark, for example, the
// palette says light.
INSTANTIATE_TEST_SUITE_P(
    Appearance, ResolveColorSchemeTest,
    ::testing::Values(
        SchemeCase{"lightOverridesDarkPortal", AppAppearance::light, 1u, ColorScheme::dark,
                   ColorScheme::light},
        SchemeCase{"darkOverridesLightPortal", AppAppearance::dark, 2u, ColorScheme::light,
                   ColorScheme::dark},
        SchemeCase{"portalDark", AppAppearance::system, 1u, ColorScheme::light, ColorScheme::dark},
        SchemeCase{"portalLight", AppAppearance::system, 2u, ColorScheme::dark, ColorScheme::light},
        SchemeCase{"portalNoPreferenceUsesPalette", AppAppearance::system, 0u, ColorScheme::dark,
                   ColorScheme::dark},
        SchemeCase{"noPortalUsesPalette", AppAppearance::system, std::nullopt, ColorScheme::dark,
                   ColorScheme::dark},
        SchemeCase{"nothingKnownIsLight", AppAppearance::system, std::nullopt, std::nullopt,
                   ColorScheme::light}),
    [](const auto& info) { return std::string(info.param.name); });

// These tests need a real session bus. Skipping in SetUp keeps the test body from running, so a
// machine without a bus reports skipped tests and not failures.
class AppearanceServiceTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (!QDBusConnection::sessionBus().isConnected()) {
      GTEST_SKIP() << "no session bus (scripts/test provides one)";
    }
  }

  // Takes the value as an unsigned 32-bit number so that the variant carries that exact type
  // whatever literal the caller writes. Tests pass false for announce before the service exists
  // and leave it true for changes the service must notice live.
  static void setPortal(FakeDesktopPortal& portal, const QString& key, std::uint32_t value,
                        bool announce = true) {
    portal.setValue(Appearance::kAppearanceNamespace, key, QVariant::fromValue(value), announce);
  }
};

TEST_F(AppearanceServiceTest, FollowsThePortalLive) {
  FakeDesktopPortal portal;
  ASSERT_TRUE(portal.isRegistered());
  // Set before the service is constructed, so the dark result below can come only from its initial
  // query.
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersDark, false);

  Appearance appearance(AppAppearance::system, QDBusConnection::sessionBus(),
                        portal.serviceName());
  // The query is asynchronous: its answer arrives only while the event loop runs, so the portal's
  // value is not checked before this wait ends.
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  EXPECT_EQ(appearance.portalColorScheme(), kPortalPrefersDark);
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
  EXPECT_EQ(AppearanceState::shared().colorScheme(), ColorScheme::dark);

  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersLight);
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.colorScheme() == ColorScheme::light; }));
  // Palette::background() takes no scheme and resolves through the shared state, so the light
  // value shows that the change reached it.
  EXPECT_EQ(Palette::background(), QColor(0xF3, 0xF5, 0xFA));
}

TEST_F(AppearanceServiceTest, AnOverrideStaysFixedWhateverThePortalSays) {
  FakeDesktopPortal portal;
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersLight, false);
  Appearance appearance(AppAppearance::dark, QDBusConnection::sessionBus(), portal.serviceName());
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);

  // The waits watch the portal's value because the effective scheme must not move. Going to dark
  // and back to light makes each arrival observable, as the portal started at light.
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersDark);
  ASSERT_TRUE(
      runEventLoopUntil([&] { return appearance.portalColorScheme() == kPortalPrefersDark; }));
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersLight);
  ASSERT_TRUE(
      runEventLoopUntil([&] { return appearance.portalColorScheme() == kPortalPrefersLight; }));
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);

  // Back to following the desktop: the portal's current light.
  appearance.apply(AppAppearance::system);
  // Checked without running the event loop: apply takes effect at once, using the portal value
  // that was tracked while the override was active.
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
  appearance.apply(AppAppearance::dark);
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
}

TEST_F(AppearanceServiceTest, AFirstVersionPortalIsReadWithTheOlderMethod) {
  // This portal lacks the newer ReadOne call, so the value must be obtained through the fallback,
  // with the same result for the caller.
  FakeDesktopPortal portal(/*withReadOne=*/false);
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersDark, false);
  Appearance appearance(AppAppearance::system, QDBusConnection::sessionBus(),
                        portal.serviceName());
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
}

TEST_F(AppearanceServiceTest, WithoutAPortalTheDesktopPaletteDecides) {
  // A name nobody owns on the bus.
  Appearance appearance(AppAppearance::system, QDBusConnection::sessionBus(),
                        QStringLiteral("org.quillmere.test.NoPortal.p%1")
                            .arg(QCoreApplication::applicationPid()));
  // The query counts as finished even when no one answers; otherwise this wait would time out.
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  EXPECT_EQ(appearance.portalColorScheme(), std::nullopt);
  // The desktop's own palette differs between machines, so the expectation is computed from it,
  // with light when it is unknown.
  EXPECT_EQ(appearance.colorScheme(),
            AppearanceState::shared().desktopPaletteScheme().value_or(ColorScheme::light));
  EXPECT_FALSE(appearance.reduceMotion());
}

TEST_F(AppearanceServiceTest, AChoiceStoredInTheWrongCaseFollowsTheDesktop) {
  InMemoryUserDefaults defaults;
  defaults.set("appAppearance", "Dark");
  FakeDesktopPortal portal;
  // The portal says light so that the outcome differs from the stored "Dark"; reading that text
  // without regard to case would give a dark scheme.
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersLight, false);
  Appearance appearance(storedAppAppearance(defaults), QDBusConnection::sessionBus(),
                        portal.serviceName());
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  EXPECT_EQ(appearance.appAppearance(), AppAppearance::system);
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
}

TEST_F(AppearanceServiceTest, ReduceMotionComesFromThePortalWhenOffered) {
  FakeDesktopPortal portal;
  setPortal(portal, Appearance::kReducedMotionKey, 1, false);
  Appearance appearance(AppAppearance::system, QDBusConnection::sessionBus(),
                        portal.serviceName());
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  EXPECT_TRUE(appearance.reduceMotion());
  EXPECT_TRUE(AppearanceState::shared().reduceMotion());
  // No colour scheme offered: the desktop palette decides.
  EXPECT_EQ(appearance.portalColorScheme(), std::nullopt);

  // Turning the setting off again shows that this key, too, is followed live and not just read at
  // the start.
  setPortal(portal, Appearance::kReducedMotionKey, 0);
  ASSERT_TRUE(runEventLoopUntil([&] { return !appearance.reduceMotion(); }));
}

TEST_F(AppearanceServiceTest, UnusableValuesAndOtherNamespacesAreIgnored) {
  FakeDesktopPortal portal;
  setPortal(portal, Appearance::kColorSchemeKey, kPortalPrefersDark, false);
  Appearance appearance(AppAppearance::system, QDBusConnection::sessionBus(),
                        portal.serviceName());
  ASSERT_TRUE(runEventLoopUntil([&] { return appearance.portalQueried(); }));
  // Dark has to be established first, so that the loss of the preference below is a visible
  // change.
  ASSERT_EQ(appearance.colorScheme(), ColorScheme::dark);

  int changes = 0;
  QObject::connect(&appearance, &Appearance::portalChanged, [&] { ++changes; });
  // Sent before the unusable 7, with the same key and a valid light value. If the namespace were
  // not checked, this would be the first change counted, and the portal scheme would be 2 where no
  // value is expected.
  portal.setValue(QStringLiteral("org.gnome.desktop.interface"), Appearance::kColorSchemeKey,
                  QVariant::fromValue(2u));
  setPortal(portal, Appearance::kColorSchemeKey, 7);
  ASSERT_TRUE(runEventLoopUntil([&] { return changes >= 1; }));
  // 7 means nothing: no preference is known, so the desktop palette decides.
  EXPECT_EQ(appearance.portalColorScheme(), std::nullopt);
  // Two settings were changed but only one notification is allowed, which shows that the foreign
  // namespace raised none.
  EXPECT_EQ(changes, 1);
}

// --- Repainting ----------------------------------------------------------------------------------

TEST_F(UiTest, ASchemeChangeRecoloursLabelsAndTheApplicationPalette) {
  PaletteLabel label(QStringLiteral("Text"), styleFont(TextStyle::body), Palette::secondaryText);
  test::showOffscreen(label);
  // The light value of secondaryText from the table above; the label must start there for the
  // switch to prove anything.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x47, 0x53, 0x6A));
  AppearanceState::shared().setColorScheme(ColorScheme::dark);
  // No event loop runs between the switch and this check, so labels and the application palette
  // must be updated within setColorScheme.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0xB0, 0xB5, 0xC9));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0x13, 0x14, 0x1C));
  // Covers the way back as well, so a palette that is only ever changed once would fail.
  AppearanceState::shared().setColorScheme(ColorScheme::light);
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0xF3, 0xF5, 0xFA));
}

}  // namespace
}  // namespace qm
