/*
 * Checks how a session's provider, project, origin, last activity and account become text, and how
 * the metadata widget presents them. The parameterised cases and the date test call the text
 * functions directly; the later tests build the widget and read its labels. A missing activity or
 * account gives a null label and not an empty one, so those pointers are checked before use. The
 * widget's date is compared with the date function's own result, which leaves the exact format to
 * the date test.
 */
#include "ui/overview/session_row_metadata.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include "ui/controls/date_text.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::UiTest;

struct LineCase {
  // Becomes the suffix of the test's name, so it must be unique in the list and made of letters
  // and digits.
  const char* name;
  const char* provider;
  const char* project;
  // Empty when the origin is unknown, which drops the " · " part as well.
  std::optional<SessionOrigin> origin;
  const char* expected;
};

class FirstLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FirstLineTest, JoinsProviderProjectAndOrigin) {
  const LineCase& c = GetParam();
  EXPECT_EQ(sessionMetadataFirstLine(c.provider, c.project, c.origin), c.expected);
}

// "Codex CLI" loses its "CLI" only when an origin follows: with the cli origin it reads "Codex /
// quillmere · CLI", without one "Codex CLI / quillmere". An empty project drops its slash too.
INSTANTIATE_TEST_SUITE_P(
    Metadata, FirstLineTest,
    ::testing::Values(
        LineCase{"codexCliWithOrigin", "Codex CLI", "quillmere", SessionOrigin::cli,
                 "Codex / quillmere · CLI"},
        LineCase{"codexCliWithoutOrigin", "Codex CLI", "quillmere", std::nullopt,
                 "Codex CLI / quillmere"},
        LineCase{"emptyProjectAddsNothing", "Claude", "", SessionOrigin::desktop,
                 "Claude · Desktop"},
        LineCase{"ide", "Claude Code", "app", SessionOrigin::ide, "Claude Code / app · IDE"},
        LineCase{"onlyCodexCliIsShortened", "Codex", "web", SessionOrigin::desktop,
                 "Codex / web · Desktop"},
        LineCase{"providerAlone", "Claude Code", "", std::nullopt, "Claude Code"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MonthDayTimeTextTest, AbbreviatedMonthDayHourAndMinuteForTheLocale) {
  // The 42 seconds are there so that the search for ":42" below can show that seconds are left
  // out.
  Date date = *parseISO8601("2026-03-05T15:07:42Z");
  std::string english = monthDayTimeText(date, "en_US", "UTC");
  // Searching for pieces leaves the punctuation and spacing between them to the locale data.
  EXPECT_NE(english.find("Mar 5"), std::string::npos) << english;
  EXPECT_NE(english.find("3:07"), std::string::npos) << english;
  EXPECT_NE(english.find("PM"), std::string::npos) << english;
  EXPECT_EQ(english.find("2026"), std::string::npos) << english;
  EXPECT_EQ(english.find(":42"), std::string::npos) << english;

  // Berlin is one hour ahead of UTC in early March, so 15:07 becomes 16:07, on a 24-hour clock
  // without PM.
  std::string german = monthDayTimeText(date, "de_DE", "Europe/Berlin");
  EXPECT_NE(german.find("16:07"), std::string::npos) << german;
  EXPECT_NE(german.find("März"), std::string::npos) << german;
  EXPECT_EQ(german.find("PM"), std::string::npos) << german;
}

TEST_F(UiTest, CompactMetadataKeepsOneLineAndLeavesOutWhatIsMissing) {
  // The empty project and the two empty optionals leave only provider and origin, so the line is
  // "Codex · CLI" with no slash.
  SessionRowMetadata metadata("Codex CLI", std::string(""), std::nullopt, std::nullopt,
                              SessionOrigin::cli, /*compact=*/true);
  ASSERT_NE(metadata.firstLineLabel(), nullptr);
  EXPECT_EQ(metadata.firstLineLabel()->text(), QStringLiteral("Codex · CLI"));
  EXPECT_EQ(metadata.firstLineLabel()->toolTip(), QStringLiteral("Codex · CLI"));
  EXPECT_EQ(metadata.firstLineLabel()->elideMode(), Qt::ElideMiddle);
  EXPECT_FALSE(metadata.firstLineLabel()->wordWrap());
  EXPECT_EQ(metadata.lastActivityLabel(), nullptr);
  EXPECT_EQ(metadata.accountLabel(), nullptr);
  QFont font = metadata.firstLineLabel()->font();
  EXPECT_EQ(font.pixelSize(), 11);
  // QFontInfo describes the font actually found, where QFont holds only the request, so this needs
  // a fixed-pitch font on the machine.
  EXPECT_TRUE(QFontInfo(font).fixedPitch());
  EXPECT_EQ(metadata.firstLineLabel()->color(), Palette::secondaryText);
}

TEST_F(UiTest, RegularMetadataWrapsAndShowsActivityAndAccount) {
  Date activity = *parseISO8601("2026-03-05T15:07:00Z");
  SessionRowMetadata metadata("Claude Code", std::string("quillmere"), activity,
                              std::string("dev@example.com · Team"), SessionOrigin::desktop,
                              /*compact=*/false);
  EXPECT_TRUE(metadata.firstLineLabel()->wordWrap());
  EXPECT_EQ(metadata.firstLineLabel()->elideMode(), Qt::ElideNone);

  ASSERT_NE(metadata.lastActivityLabel(), nullptr);
  // Uses the default locale and time zone, as the label must, so the check holds wherever the test
  // runs.
  QString date = QString::fromStdString(monthDayTimeText(activity));
  EXPECT_EQ(metadata.lastActivityLabel()->text(), date);
  // The label shows the bare date; the words saying what the date means are only in the accessible
  // name.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(metadata.lastActivityLabel())
                ->text(QAccessible::Name),
            QStringLiteral("Last activity ") + date);
  EXPECT_EQ(metadata.lastActivityLabel()->font().pixelSize(), 10);

  ASSERT_NE(metadata.accountLabel(), nullptr);
  EXPECT_EQ(metadata.accountLabel()->text(), QStringLiteral("dev@example.com · Team"));
  EXPECT_EQ(metadata.accountLabel()->toolTip(), QStringLiteral("dev@example.com · Team"));
  // The account is shortened in the middle even in the regular layout, where the first line wraps
  // instead.
  EXPECT_EQ(metadata.accountLabel()->elideMode(), Qt::ElideMiddle);
}

TEST_F(UiTest, ALongCompactLineIsShortenedInTheMiddle) {
  SessionRowMetadata metadata("Claude Code", std::string("a-project-with-a-very-long-name"),
                              std::nullopt, std::nullopt, SessionOrigin::cli, true);
  test::showOffscreen(metadata, QSize(120, 40));
  EXPECT_LE(metadata.firstLineLabel()->width(), 120);
  // A small minimum width is what lets a layout squeeze the label; if it followed the text, the
  // long name would push the row wider than its 120 pixels.
  EXPECT_LT(metadata.firstLineLabel()->minimumSizeHint().width(), 40);
  // The whole text stays the label's text and tooltip.
  EXPECT_EQ(metadata.firstLineLabel()->text(),
            QStringLiteral("Claude Code / a-project-with-a-very-long-name · CLI"));
}

}  // namespace
}  // namespace qm
