/*
 * Checks the overlay that covers a blocked application, first through static functions for its
 * texts, sizes, fit and colours, then through whole overlays shown offscreen. The view tests build
 * their content in one fixture, whose callbacks record opened sessions, icon lookups and exits in
 * its own members, so a test clicks a button and then reads the record. Widgets are found by type
 * or object name, and geometry, text and painted pixels are compared. Clicks and resizes are
 * followed by processEvents(), because their effect is read after the event loop has turned. The
 * last test leaves the overlay and checks how an application's name and icon come from its desktop
 * entry.
 */
#include "ui/shield/app_blocking_overlay.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QRegion>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/manual_scheduler.h"
#include "support/fake_workspace.h"
#include "support/temporary_directory.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;
using Card = AppBlockingPresentation::Card;
using Section = AppBlockingPresentation::Section;

// MARK: Pure decisions

struct HeadingCase {
  // Passed to ShieldHeading::text() unchanged; the two texts after it are what must come back.
  const char* reason;
  const char* title;
  const char* description;
};

class ShieldHeadingTextTest : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(ShieldHeadingTextTest, TitleAndDescriptionFollowTheReasonExactly) {
  const HeadingCase& c = GetParam();
  const ShieldHeading::Text text = ShieldHeading::text(c.reason);
  // The std::string made here is UTF-8 and compares with a const char* by content, not by pointer.
  EXPECT_EQ(text.title.toStdString(), c.title) << "reason \"" << c.reason << "\"";
  EXPECT_EQ(text.description.toStdString(), c.description) << "reason \"" << c.reason << "\"";
}

// Expected for checkingSessions and also for the empty, misspelt and unknown reasons in the table,
// so a reason that matches nothing falls back to this waiting text instead of an empty heading.
constexpr const char* kChecking = "Checking session status.";
constexpr const char* kReconnecting =
    "Reconnecting to your agents. The app stays paused until an agent is confirmed working. You "
    "can pause blocking in Quillmere settings.";

INSTANTIATE_TEST_SUITE_P(
    Reasons, ShieldHeadingTextTest,
    ::testing::Values(
        HeadingCase{"needsDecision", "Your agents need you.",
                    "Answer or approve a request to continue your work."},
        HeadingCase{"noAgentWorking", "No agent is working.",
                    "Your agents have finished or are idle. Pick a session to continue your "
                    "work."},
        HeadingCase{"checkingSessions", kChecking, kReconnecting},
        HeadingCase{"", kChecking, kReconnecting},
        // Compared exactly: another case or a trailing space is another reason.
        HeadingCase{"NeedsDecision", kChecking, kReconnecting},
        HeadingCase{"noAgentWorking ", kChecking, kReconnecting},
        HeadingCase{"manualBlock", kChecking, kReconnecting}));

TEST(AppBlockingOverlayLayoutTest, IsCompactUpTo520AndWideFrom521) {
  EXPECT_TRUE(AppBlockingOverlay::isCompact(0));
  EXPECT_TRUE(AppBlockingOverlay::isCompact(520));
  // The width is compared with its fraction: cut to a whole number, 520.5 would become 520 and
  // count as compact.
  EXPECT_FALSE(AppBlockingOverlay::isCompact(520.5));
  EXPECT_FALSE(AppBlockingOverlay::isCompact(521));

  // Full screen decides the first two numbers, 56 and 17 or both 0. Width alone decides the last
  // three: 30, 20, 28 up to 520 and 42, 28, 40 beyond. The four cases cover each pairing of the
  // two.
  EXPECT_EQ(AppBlockingOverlay::layout(520, false),
            (AppBlockingOverlay::Layout{true, 56, 17, 30, 20, 28}));
  EXPECT_EQ(AppBlockingOverlay::layout(521, false),
            (AppBlockingOverlay::Layout{false, 56, 17, 42, 28, 40}));
  // Full screen: no title bar, no rounding.
  EXPECT_EQ(AppBlockingOverlay::layout(1024, true),
            (AppBlockingOverlay::Layout{false, 0, 0, 42, 28, 40}));
  EXPECT_EQ(AppBlockingOverlay::layout(400, true),
            (AppBlockingOverlay::Layout{true, 0, 0, 30, 20, 28}));

  // The letter spacing is -0.035 of the font size: 24 × -0.035 = -0.84 and 28 × -0.035 = -0.98.
  // Change a size and its spacing has to follow.
  EXPECT_EQ(ShieldHeading::titleFont(true), (ShieldHeading::TitleFont{24, -0.84}));
  EXPECT_EQ(ShieldHeading::titleFont(false), (ShieldHeading::TitleFont{28, -0.98}));
}

TEST(AppBlockingOverlayLayoutTest, SmallShieldsDropTheBrandThenEverythingButTheHeading) {
  using Fit = AppBlockingOverlay::Fit;
  struct Case {
    int available, padding, brand, heading;
    Fit fit;
  };
  // Padding, brand and heading together need 40 + 98 + 100 = 238, so 238 is still full and 237
  // loses the brand. Padding and heading need 40 + 100 = 140, so 139 is minimal. In the last case
  // the room, 4, is less than the padding alone, 28, and the answer must still be minimal.
  for (const Case& c : {Case{500, 40, 98, 100, Fit::full}, Case{238, 40, 98, 100, Fit::full},
                        Case{237, 40, 98, 100, Fit::withoutBrand},
                        Case{140, 40, 98, 100, Fit::withoutBrand},
                        Case{139, 40, 98, 100, Fit::minimal},
                        Case{4, 28, 86, 120, Fit::minimal}}) {
    // The available height is added to the message, since it tells the six cases apart.
    EXPECT_EQ(AppBlockingOverlay::fit(c.available, c.padding, c.brand, c.heading), c.fit)
        << c.available;
  }
}

TEST(ShieldSessionRowTest, OpenButtonShowsTheOpenChoice) {
  using Content = ShieldSessionRow::OpenButtonContent;
  const std::string busy = "Wait for the current task to stop before resuming it in a terminal.";
  struct Case {
    std::string provider;
    std::optional<SessionOpenChoice> open;
    Content content;
  };
  // The second value of a choice is the reason it cannot be used. When present it disables the
  // button and becomes the third field of the content. A card with no choice at all still gets an
  // enabled button with the general title. The desktop title reads "Codex Desktop" for the
  // provider "Codex CLI", so the suffix must not reach the button.
  const Case cases[] = {
      {"Codex", std::nullopt, {"Open session", true, {}}},
      {"Claude", SessionOpenChoice{SessionOpenTarget::terminal, std::nullopt},
       {"Open in Terminal", true, {}}},
      {"Codex CLI", SessionOpenChoice{SessionOpenTarget::desktop, std::nullopt},
       {"Open in Codex Desktop", true, {}}},
      {"Codex CLI", SessionOpenChoice{SessionOpenTarget::terminal, busy},
       {"Open in Terminal", false, QString::fromStdString(busy)}},
  };
  for (const Case& c : cases) {
    // The card's other fields keep their defaults: the button's content has to follow from the
    // provider and the choice alone.
    Card card;
    card.provider = c.provider;
    card.open = c.open;
    EXPECT_EQ(ShieldSessionRow::openButtonContent(card), c.content) << c.content.title.toStdString();
  }
}

TEST(ShieldSessionSectionTest, TitleInUpperCaseAndCountInTheLocale) {
  EXPECT_EQ(ShieldSessionSection::headerTitle("Needs Input").toStdString(), "NEEDS INPUT");
  EXPECT_EQ(ShieldSessionSection::headerTitle("Recently working").toStdString(),
            "RECENTLY WORKING");
  // The first letter takes two bytes in UTF-8, so a title decoded as Latin-1 would come out
  // garbled here, while the two ASCII titles above would still pass.
  EXPECT_EQ(ShieldSessionSection::headerTitle("Übrige").toStdString(), "ÜBRIGE");

  EXPECT_EQ(ShieldSessionSection::countText(0, "en_US").toStdString(), "0");
  EXPECT_EQ(ShieldSessionSection::countText(3, "en_US").toStdString(), "3");
  // From four digits on the locale's grouping shows: the same 1234 has a comma in en_US and a
  // point in de_DE.
  EXPECT_EQ(ShieldSessionSection::countText(1234, "en_US").toStdString(), "1,234");
  EXPECT_EQ(ShieldSessionSection::countText(1234, "de_DE").toStdString(), "1.234");
  // The locale chooses the digits too, so the count cannot be made by putting separators into a
  // plain decimal string.
  EXPECT_EQ(ShieldSessionSection::countText(12, "ar_EG").toStdString(), "١٢");
}

TEST(ShieldSessionSectionTest, NeedsInputHeadersAreInTheWarningColour) {
  EXPECT_EQ(ShieldSessionSection::headerColor(true), Palette::warning);
  EXPECT_EQ(ShieldSessionSection::headerColor(false), Palette::secondaryText);
}

TEST(AppBlockingOverlayFootnoteTest, BeginsWithTheNameAsGiven) {
  // Starts with a space because the name is put directly in front of it.
  const std::string rest =
      " will be available when an agent is working and no session needs your input.";
  EXPECT_EQ(AppBlockingOverlay::footnote("Video Player").toStdString(), "Video Player" + rest);
  // Not trimmed, not quoted; an empty name leaves the leading space.
  EXPECT_EQ(AppBlockingOverlay::footnote(" Notes ").toStdString(), " Notes " + rest);
  EXPECT_EQ(AppBlockingOverlay::footnote("").toStdString(), rest);
  // A name beyond ASCII has to survive the way from UTF-8 to QString and back.
  EXPECT_EQ(AppBlockingOverlay::footnote("Café").toStdString(), "Café" + rest);
}

TEST(ShieldActionButtonTest, FillAndBorderFollowPressAndHover) {
  EXPECT_EQ(ShieldActionButton::fill(false, false), Palette::surface);
  EXPECT_EQ(ShieldActionButton::fill(false, true), ShieldColors::actionHover);
  // The first argument is the press and the second the hover. When both are set the press wins.
  EXPECT_EQ(ShieldActionButton::fill(true, true), ShieldColors::actionPressed);
  // A button held down while the pointer is elsewhere keeps the pressed fill, so the hover flag
  // must not be a condition for it.
  EXPECT_EQ(ShieldActionButton::fill(true, false), ShieldColors::actionPressed);
  EXPECT_EQ(ShieldActionButton::border(false), Palette::border);
  EXPECT_EQ(ShieldActionButton::border(true), Palette::link);
}

// Measuring text needs Qt's fonts, which require a running QGuiApplication, so these tests use the
// UI fixture and not a plain TEST.
class ShieldActionButtonLabelTest : public UiTest {};

TEST_F(ShieldActionButtonLabelTest, ANarrowButtonCutsItsTextAtTheEndAndKeepsTheSymbol) {
  const QString text = QStringLiteral("Open in Terminal");
  const QString symbol = QStringLiteral("arrow.up.right");
  // Far more room than the label needs, so nothing is cut and its size can serve as the measure
  // for the cases below.
  const SymbolTextLayout whole = ShieldActionButton::fittedLabel(text, symbol, 10000);
  EXPECT_EQ(whole.text, text);
  // The width can be fractional. Rounded up, the room holds the whole label; rounded down, it
  // could be a fraction of a pixel short and the next check would get a cut text.
  const int needed = static_cast<int>(std::ceil(whole.size().width()));
  EXPECT_EQ(ShieldActionButton::fittedLabel(text, symbol, needed).text, text);

  // Narrower than the label, as on the smallest shield: the text's start stays readable, an
  // ellipsis ends it, and the label keeps within the room.
  for (const int room : {needed - 1, needed / 2, 40}) {
    // Puts the room into each failure message of this round, as the checks below are the same for
    // all three.
    SCOPED_TRACE(room);
    const SymbolTextLayout cut = ShieldActionButton::fittedLabel(text, symbol, room);
    EXPECT_EQ(cut.symbol, symbol);
    EXPECT_TRUE(cut.text.endsWith(QChar(0x2026))) << cut.text.toStdString();
    // The ellipsis is one QChar, so chopped(1) removes just that. What is left must be the
    // beginning of the text, which rules out a cut in the middle or at the front.
    EXPECT_TRUE(text.startsWith(cut.text.chopped(1))) << cut.text.toStdString();
    EXPECT_LE(cut.size().width(), room);
  }
}

// The colours are written out as numbers here because the tests above and below compare with the
// ShieldColors constants themselves and would follow a changed value without failing.
TEST(ShieldColorsTest, LightAndDarkValues) {
  EXPECT_EQ(ShieldColors::glow.resolved(ColorScheme::dark), QColor(0x1C, 0x2A, 0x4E));
  EXPECT_EQ(ShieldColors::glow.resolved(ColorScheme::light), QColor(0xE1, 0xEA, 0xFF));
  EXPECT_EQ(ShieldColors::actionHover.resolved(ColorScheme::dark), QColor(0x22, 0x36, 0x65));
  EXPECT_EQ(ShieldColors::actionHover.resolved(ColorScheme::light), QColor(0xE7, 0xEE, 0xFF));
  EXPECT_EQ(ShieldColors::actionPressed.resolved(ColorScheme::dark), QColor(0x2C, 0x44, 0x83));
  EXPECT_EQ(ShieldColors::actionPressed.resolved(ColorScheme::light), QColor(0xD7, 0xE3, 0xFF));
}

// MARK: The view

Card card(std::string id, std::optional<SessionOpenChoice> open,
          std::optional<SessionStatus> status) {
  Card result;
  result.id = std::move(id);
  result.title = "Session " + result.id;
  // The same provider for each card: the view test relies on it when it expects three icon lookups
  // for "Codex" and the title "Open in Codex Desktop".
  result.provider = "Codex";
  result.project = "quillmere";
  result.status = status;
  result.open = std::move(open);
  return result;
}

const SessionOpenChoice kInTerminal{SessionOpenTarget::terminal, std::nullopt};
// The reason in the second field makes the row's button disabled, and the row shows the same text
// as its tooltip.
const SessionOpenChoice kCannotOpen{SessionOpenTarget::desktop,
                                    "The Desktop app is not installed."};

// GoogleTest makes a new fixture for each test, so the records start empty. The callbacks in the
// content capture the fixture, so an overlay must not outlive it; the tests keep their overlays as
// locals.
class AppBlockingOverlayTest : public UiTest {
 protected:
  // Three cards in two sections, one for each state of the open button: "a" has no choice, "b"
  // opens in the terminal and "c" cannot open. Tests depend on this order and on the counts 2 and
  // 1.
  ShieldOverlayContent content(bool fullScreen) {
    ShieldOverlayContent result;
    result.appName = "Video Player";
    result.isFullScreen = fullScreen;
    result.presentation.reason = "needsDecision";
    result.presentation.sections = {
        Section{"needsInput", "Needs input", true,
                {card("a", std::nullopt, SessionStatus::needsAttention),
                 card("b", kInTerminal, std::nullopt)}},
        Section{"recent", "Recently working", false, {card("c", kCannotOpen, std::nullopt)}}};
    result.openSession = [this](const std::string& id) { opened.push_back(id); };
    result.exitFullScreen = [this] { ++exits; };
    result.icon = [this](std::string_view provider) -> std::optional<QImage> {
      // The provider arrives as a string_view. Storing it makes a std::string copy, so the record
      // does not depend on how long the caller's text lives.
      asked.emplace_back(provider);
      return std::nullopt;
    };
    return result;
  }

  // Depth first, in the order they were added.
  template <class T>
  static QList<T*> all(QWidget& root) {
    // Matches by meta-object, so T has to declare Q_OBJECT. The root itself is not in the list.
    // The widgets belong to the root's tree, so ask again after a resize or new content, which may
    // have replaced them.
    return root.findChildren<T*>();
  }

  // Handed to the overlays by address. As a fixture member it outlives the overlays that a test
  // body creates.
  ManualScheduler scheduler;
  std::vector<std::string> opened;
  std::vector<std::string> asked;
  int exits = 0;
};

TEST_F(AppBlockingOverlayTest, WindowedItHasATitleBarAndNoExitButton) {
  AppBlockingOverlay view(content(false), nullptr, &scheduler);
  showOffscreen(view, QSize(760, 600));
  ASSERT_NE(view.titleBar(), nullptr);
  EXPECT_EQ(view.titleBar()->geometry(), QRect(0, 0, 760, 56));
  EXPECT_EQ(view.titleBar()->name(), QStringLiteral("Video Player"));
  EXPECT_FALSE(view.titleBar()->hasIcon());  // drawn with the "app" symbol
  // With this attribute Qt delivers mouse events as if the bar were not there, so the bar takes
  // none itself.
  EXPECT_TRUE(view.titleBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(view.exitFullScreenButton(), nullptr);
  // The scroll view takes what the title bar leaves: it starts at 56 and is 600 - 56 = 544 high.
  EXPECT_EQ(view.scrollView()->geometry(), QRect(0, 56, 760, 544));
}

TEST_F(AppBlockingOverlayTest, InFullScreenTheExitButtonSitsInTheTopTrailingCorner) {
  AppBlockingOverlay view(content(true), nullptr, &scheduler);
  showOffscreen(view, QSize(1024, 700));
  EXPECT_EQ(view.titleBar(), nullptr);
  EXPECT_EQ(view.scrollView()->geometry(), QRect(0, 0, 1024, 700));
  ShieldActionButton* exit = view.exitFullScreenButton();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->text(), QStringLiteral("Exit Full Screen"));
  // QRect::right() is the last column inside the rectangle, hence the extra 1: with a margin of 12
  // in a width of 1024 it is 1011.
  EXPECT_EQ(exit->geometry().right(), 1024 - 12 - 1);
  EXPECT_EQ(exit->geometry().top(), 12);
  EXPECT_GE(exit->height(), 44);

  exit->click();
  EXPECT_EQ(exits, 0);  // on the next turn of the event loop
  // Runs the queued call. Without this the counter would still be 0 at the next check.
  QCoreApplication::processEvents();
  EXPECT_EQ(exits, 1);
}

TEST_F(AppBlockingOverlayTest, RowsOpenTheirSessionsAndSectionsCountTheirCards) {
  AppBlockingOverlay view(content(false), nullptr, &scheduler);
  showOffscreen(view, QSize(760, 900));
  // The whole list is compared, so a second lookup for the same card fails just as a missing one
  // does.
  EXPECT_EQ(asked, (std::vector<std::string>{"Codex", "Codex", "Codex"}));

  const auto rows = all<ShieldSessionRow>(view);
  ASSERT_EQ(rows.size(), 3);
  std::vector<QString> labels;
  for (ShieldSessionRow* row : rows) labels.push_back(row->openButton()->text());
  EXPECT_EQ(labels, (std::vector<QString>{"Open session", "Open in Terminal",
                                          "Open in Codex Desktop"}));
  // Index 1 is card "b", the one with a usable choice; the rows come in the order of the sections
  // and their cards.
  rows[1]->openButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(opened, (std::vector<std::string>{"b"}));
  // A session that cannot open shows why, and its button does nothing.
  EXPECT_FALSE(rows[2]->openButton()->isEnabled());
  EXPECT_EQ(rows[2]->openButton()->toolTip(), QStringLiteral("The Desktop app is not installed."));
  // click() does nothing on a disabled button, so the record must still hold just the "b" from the
  // earlier click.
  rows[2]->openButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(opened, (std::vector<std::string>{"b"}));

  // Header colours and counts, section by section.
  const auto sections = all<ShieldSessionSection>(view);
  ASSERT_EQ(sections.size(), 2);
  auto* firstTitle = sections[0]->findChild<PaletteLabel*>("shieldSectionTitle");
  auto* firstCount = sections[0]->findChild<PaletteLabel*>("shieldSectionCount");
  auto* secondCount = sections[1]->findChild<PaletteLabel*>("shieldSectionCount");
  // Stops the test before the pointers are used, since findChild() returns null for a name it does
  // not find.
  ASSERT_TRUE(firstTitle && firstCount && secondCount);
  EXPECT_EQ(firstTitle->text(), QStringLiteral("NEEDS INPUT"));
  EXPECT_EQ(firstTitle->color(), Palette::warning);
  EXPECT_EQ(firstCount->color(), Palette::warning);
  EXPECT_EQ(secondCount->color(), Palette::secondaryText);
  EXPECT_EQ(firstCount->text(), QStringLiteral("2"));
  EXPECT_EQ(secondCount->text(), QStringLiteral("1"));

  // The footnote names the application.
  auto* footnote = view.findChild<QWidget*>("shieldFootnote");
  ASSERT_NE(footnote, nullptr);
  // The accessible name is compared, so the footnote can be found as a plain QWidget, whatever
  // class draws its text.
  EXPECT_EQ(footnote->accessibleName(), AppBlockingOverlay::footnote("Video Player"));
}

TEST_F(AppBlockingOverlayTest, CompactAt520PutsOpenButtonsUnderTheTextAndWideAt521AtTheRowEnd) {
  // The two widths on either side of the limit, each with a new overlay, so neither result depends
  // on a layout built before.
  for (int width : {520, 521}) {
    AppBlockingOverlay view(content(false), nullptr, &scheduler);
    showOffscreen(view, QSize(width, 1400));
    const bool compact = width == 520;
    EXPECT_EQ(view.currentLayout().compact, compact) << width;
    auto* title = view.findChild<PaletteLabel*>("shieldHeadingTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().pixelSize(), compact ? 24 : 28) << width;
    // Qt keeps letter spacing in 64ths of a pixel.
    EXPECT_NEAR(title->font().letterSpacing(), compact ? -0.84 : -0.98, 1.0 / 64) << width;

    for (ShieldSessionRow* row : all<ShieldSessionRow>(view)) {
      // geometry() is relative to the button's parent, and the checks below read it in the row's
      // coordinates. That holds while the button is a direct child of its row.
      const QRect button = row->openButton()->geometry();
      if (compact) {
        // Under the lines of text, at their leading edge, just past the icon.
        EXPECT_EQ(button.left(), 28 + 12) << width;
        EXPECT_GT(button.top(), 19 + 20) << width;
      } else {
        // The last column of the button is the last column of the row: no margin at the trailing
        // end.
        EXPECT_EQ(button.right(), row->width() - 1) << width;
      }
    }
  }
}

// The heading's parts, placed in the overlay's coordinates.
QRect placedIn(QWidget& overlay, const char* name) {
  auto* part = overlay.findChild<QWidget*>(QString::fromLatin1(name));
  if (!part) return {};
  // mapTo() needs the overlay to be an ancestor of the part, which findChild() has ensured. A
  // missing part has returned a null rectangle above, and contains() is false for that, so the
  // checks fail instead of passing by accident.
  return QRect(part->mapTo(&overlay, QPoint(0, 0)), part->size());
}

// The cue's strips in the overlay's coordinates, top and bottom; empty where none shows.
std::array<QRect, 2> cueStrips(AppBlockingOverlay& overlay) {
  // The cue rectangles are relative to the scroll view. Adding its position gives overlay
  // coordinates as long as it is a direct child: under a title bar of 56 a strip at 0 moves to 56.
  // An empty rectangle stays empty when moved, so callers can still test for it.
  OverlayScrollView* scroll = overlay.scrollView();
  return {scroll->cueRect(Qt::TopEdge).translated(scroll->pos()),
          scroll->cueRect(Qt::BottomEdge).translated(scroll->pos())};
}

// The part of the overlay where the scrolled column shows: the scroll view between its strips.
QRect shownArea(AppBlockingOverlay& overlay) {
  OverlayScrollView* scroll = overlay.scrollView();
  QRect area = scroll->viewport()->geometry().translated(scroll->pos());
  const auto [top, bottom] = cueStrips(overlay);
  // bottom() is the strip's last row, so the column starts one below it: a strip over rows 0 to 15
  // leaves the area starting at 16. setTop() moves this edge alone and keeps the lower one.
  if (!top.isEmpty()) area.setTop(top.bottom() + 1);
  if (!bottom.isEmpty()) area.setBottom(bottom.top() - 1);
  return area;
}

TEST_F(AppBlockingOverlayTest, ASmallShieldKeepsItsHeadingWholeAndShowsThatItsListScrolls) {
  // 400 × 400: everything, the heading in view; the sessions go on below, and the list shows
  // that it does.
  AppBlockingOverlay medium(content(false), nullptr, &scheduler);
  showOffscreen(medium, QSize(400, 400));
  EXPECT_EQ(medium.currentFit(), AppBlockingOverlay::Fit::full);
  ASSERT_NE(medium.titleBar(), nullptr);
  // Taken between the strips, so a heading partly under a cue would not count as visible.
  const QRect visible = shownArea(medium);
  for (const char* part : {"shieldHeadingTitle", "shieldHeadingDescription"}) {
    EXPECT_TRUE(visible.contains(placedIn(medium, part))) << part;
  }
  EXPECT_TRUE(medium.scrollView()->cueShowsMoreBelow());
  EXPECT_FALSE(medium.scrollView()->cueShowsMoreAbove());
  EXPECT_FALSE(all<ShieldSessionRow>(medium).isEmpty());

  // 200 × 150, the least a window needs to get a shield twice over: the minimal heading first,
  // over the whole shield, then every session row and the footnote, which scroll below it.
  AppBlockingOverlay small(content(false), nullptr, &scheduler);
  showOffscreen(small, QSize(200, 150));
  EXPECT_EQ(small.currentFit(), AppBlockingOverlay::Fit::minimal);
  EXPECT_EQ(small.titleBar(), nullptr);
  for (const char* part : {"shieldHeadingTitle", "shieldHeadingDescription"}) {
    EXPECT_TRUE(shownArea(small).contains(placedIn(small, part))) << part;
  }
  const QList<ShieldSessionRow*> rows = all<ShieldSessionRow>(small);
  // The minimal form must drop no session: as many rows as in the larger overlay, just further
  // down.
  EXPECT_EQ(rows.size(), all<ShieldSessionRow>(medium).size());
  const QRect description = placedIn(small, "shieldHeadingDescription");
  for (ShieldSessionRow* row : rows) {
    EXPECT_GT(row->mapTo(&small, QPoint(0, 0)).y(), description.bottom());
  }
  EXPECT_GT(placedIn(small, "shieldFootnote").top(), description.bottom());
  EXPECT_TRUE(small.scrollView()->cueShowsMoreBelow());
  EXPECT_FALSE(small.scrollView()->cueShowsMoreAbove());

  // 400 × 240: the brand row goes first.
  small.resize(400, 240);
  // The resize is followed by a turn of the event loop before the fit is read. The same overlay
  // goes from minimal through withoutBrand to full, so the switching is checked as well as each
  // result, and the title bar that minimal lacks has to come back.
  QCoreApplication::processEvents();
  EXPECT_EQ(small.currentFit(), AppBlockingOverlay::Fit::withoutBrand);
  EXPECT_NE(small.titleBar(), nullptr);

  // Grown again, it shows everything.
  small.resize(760, 900);
  QCoreApplication::processEvents();
  EXPECT_EQ(small.currentFit(), AppBlockingOverlay::Fit::full);
  EXPECT_NE(small.titleBar(), nullptr);
  EXPECT_FALSE(all<ShieldSessionRow>(small).isEmpty());
}

// 150 × 100, the smallest shield: the heading itself scrolls there. At the top, in the middle
// and at the end of the column the cues lie in strips of their own: no part of the column shows
// under them, and their pixels are the background's but for the chevron. The column opens on the
// title and ends on the footnote, so every row between is reachable.
TEST_F(AppBlockingOverlayTest, TheSmallestShieldsScrollCuesLieBesideItsText) {
  AppBlockingOverlay view(content(false), nullptr, &scheduler);
  showOffscreen(view, QSize(150, 100));
  ASSERT_EQ(view.currentFit(), AppBlockingOverlay::Fit::minimal);
  OverlayScrollView* scroll = view.scrollView();
  const int end = scroll->verticalScrollBar()->maximum();
  // With nothing to scroll, the start, middle and end below would be one position and the checks
  // would prove little.
  ASSERT_GT(end, 0);

  // What the overlay paints itself: the background the strips show.
  QImage background(view.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it is cleared before painting.
  background.fill(Qt::transparent);
  // Empty flags leave out DrawChildren, which render() sets by default, so the title, rows and
  // cues are missing and just the overlay's own painting is in the picture.
  view.render(&background, QPoint(), QRegion(), QWidget::RenderFlags());

  // Every innermost widget of the column: texts, icons, buttons and rules.
  QList<QWidget*> parts;
  for (QWidget* part : scroll->widget()->findChildren<QWidget*>()) {
    if (part->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) parts.append(part);
  }
  ASSERT_FALSE(parts.isEmpty());

  for (int position : {0, end / 2, end}) {
    scroll->scrollQuietly(Qt::Vertical, position);
    QCoreApplication::processEvents();
    const auto [top, bottom] = cueStrips(view);
    // A strip shows exactly where the column goes on: none above at the start, none below at the
    // end, both in the middle.
    EXPECT_EQ(top.isEmpty(), position == 0) << position;
    EXPECT_EQ(bottom.isEmpty(), position == end) << position;

    // Where the viewport lets its content through, in the overlay's coordinates.
    QWidget* viewport = scroll->viewport();
    // An empty mask means that none is set and the whole viewport shows. Taken literally it would
    // let nothing through, and the checks below would pass for any layout.
    const QRegion through =
        (viewport->mask().isEmpty() ? QRegion(viewport->rect()) : viewport->mask())
            .translated(viewport->mapTo(&view, QPoint(0, 0)));
    for (QWidget* part : parts) {
      // Asks whether the part would show along with the overlay, so parts hidden inside it are
      // skipped.
      if (!part->isVisibleTo(&view)) continue;
      const QRegion shown = through.intersected(QRect(part->mapTo(&view, QPoint(0, 0)), part->size()));
      for (const QRect& cue : {top, bottom}) {
        EXPECT_TRUE(shown.intersected(cue).isEmpty())
            << position << ": " << part->metaObject()->className() << " under the cue";
      }
    }

    const QImage image = test::renderTransparent(view);
    for (const QRect& cue : {top, bottom}) {
      if (cue.isEmpty()) continue;
      // 15 by 11 pixels around the centre: 7 columns to either side and 5 rows above and below. A
      // centre at (75, 10) gives columns 68 to 82 and rows 5 to 15.
      const QRect chevron(cue.center() - QPoint(7, 5), QSize(15, 11));
      int drawnOver = 0;
      for (int y = cue.top(); y <= cue.bottom(); ++y) {
        for (int x = cue.left(); x <= cue.right(); ++x) {
          if (chevron.contains(x, y)) continue;
          // Compared exactly, without a tolerance: the same overlay painted the same background in
          // both pictures, so a differing pixel was drawn by something else.
          if (image.pixel(x, y) != background.pixel(x, y)) ++drawnOver;
        }
      }
      EXPECT_EQ(drawnOver, 0) << position << ": pixels drawn over the strip at " << cue.y();
      // The count above skips the chevron's box, so a cue that drew nothing would pass it. Here at
      // least one pixel in the box has to differ from the background.
      EXPECT_NE(test::farthestPixel(image, chevron, background.pixelColor(chevron.topLeft())),
                background.pixelColor(chevron.topLeft()))
          << position << ": no chevron";
    }
    if (position == 0) {
      EXPECT_GE(placedIn(view, "shieldHeadingTitle").top(), shownArea(view).top());
    }
    if (position == end) {
      EXPECT_LE(placedIn(view, "shieldFootnote").bottom(), shownArea(view).bottom());
    }
  }
}

TEST_F(AppBlockingOverlayTest, CrossingTheThresholdRebuildsTheLayout) {
  AppBlockingOverlay view(content(false), nullptr, &scheduler);
  showOffscreen(view, QSize(760, 900));
  EXPECT_FALSE(view.currentLayout().compact);
  view.resize(500, 900);
  QCoreApplication::processEvents();
  // Looked up after the resize, because a rebuild may have deleted the title that was there
  // before.
  auto* title = view.findChild<PaletteLabel*>("shieldHeadingTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->font().pixelSize(), 24);
}

TEST_F(AppBlockingOverlayTest, WithoutSectionsOnlyBrandHeadingAndFootnote) {
  // The content is a copy built for this test, so it can be emptied before it is moved into the
  // overlay.
  ShieldOverlayContent empty = content(false);
  empty.presentation.sections.clear();
  empty.presentation.reason = "noAgentWorking";
  AppBlockingOverlay view(std::move(empty), nullptr, &scheduler);
  showOffscreen(view, QSize(760, 600));
  EXPECT_TRUE(all<ShieldSessionSection>(view).empty());
  EXPECT_TRUE(all<ShieldSessionRow>(view).empty());
  auto* title = view.findChild<PaletteLabel*>("shieldHeadingTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("No agent is working."));
}

TEST_F(AppBlockingOverlayTest, ANewContentReplacesTheOldOne) {
  AppBlockingOverlay view(content(false), nullptr, &scheduler);
  showOffscreen(view, QSize(760, 900));
  // Differs from the first content in three ways, each checked below: full screen, the reason and
  // the number of sections.
  ShieldOverlayContent next = content(true);
  next.presentation.reason = "checkingSessions";
  next.presentation.sections.pop_back();
  view.setContent(std::move(next));
  QCoreApplication::processEvents();
  EXPECT_EQ(view.titleBar(), nullptr);
  EXPECT_NE(view.exitFullScreenButton(), nullptr);
  // Sections of the old content that were still in the tree would be counted here and make it 3.
  EXPECT_EQ(all<ShieldSessionSection>(view).size(), 1);
  EXPECT_EQ(view.findChild<PaletteLabel*>("shieldHeadingTitle")->text(),
            QStringLiteral("Checking session status."));
}

TEST_F(AppBlockingOverlayTest, BackgroundGlowsFromTheTopCentreInEachScheme) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    // Set before the overlay is made and shown, so its first painting already uses this scheme.
    AppearanceState::shared().setColorScheme(scheme);
    // Full screen and without sections: no title bar covers the top row, so the pixel read there
    // is the overlay's own background.
    ShieldOverlayContent bare = content(true);
    bare.presentation.sections.clear();
    AppBlockingOverlay view(std::move(bare), nullptr, &scheduler);
    showOffscreen(view, QSize(800, 600));
    const QImage image = test::renderTransparent(view);
    // Column 400 is the middle of the 800 wide overlay. The tolerance of 3 allows for the gradient
    // having moved slightly from its first colour within the first pixel.
    EXPECT_TRUE(test::colorsNear(image.pixelColor(400, 0), ShieldColors::glow.resolved(scheme), 3));
    // Past the gradient's end, in a bottom corner: the background.
    EXPECT_TRUE(test::colorsNear(image.pixelColor(1, 598), Palette::background.resolved(scheme)));
  }
}

TEST_F(UiTest, TheShieldNamesAnApplicationByItsDesktopEntry) {
  test::TemporaryDirectory directory;
  const auto desktopFile = directory / "org.example.Player.desktop";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the entry can be read.
  std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=Video Player\n"
                                "Exec=player\nIcon=" << (directory / "player.png").string() << "\n";
  QImage icon(32, 32, QImage::Format_ARGB32);
  // One opaque colour throughout, so it can be recognised again even if the icon comes back in
  // another size.
  icon.fill(QColor(0xE0, 0x6C, 0x2B));
  ASSERT_TRUE(icon.save(QString::fromStdString((directory / "player.png").string()), "PNG"));
  test::FakeWorkspace workspace;
  workspace.add({"org.example.Player", desktopFile, "Video Player",
                 (directory / "player.png").string(), "player"});
  const ShieldApplicationLookup look = desktopApplicationLook(workspace);

  // The identifier is the desktop file's name without its ".desktop" ending, the same id under
  // which the workspace holds the entry.
  RunningApplication player{.processIdentifier = 10, .bundleIdentifier = "org.example.Player"};
  const ShieldApplicationLook found = look(player);
  EXPECT_EQ(found.name, "Video Player");
  ASSERT_TRUE(found.icon.has_value());
  // The centre is taken from the icon's own size, which need not be the 32 by 32 of the file.
  EXPECT_EQ(found.icon->pixelColor(found.icon->width() / 2, found.icon->height() / 2),
            QColor(0xE0, 0x6C, 0x2B));

  // Without an entry, or without an id, nothing: the shield then shows the id and the "app"
  // symbol.
  RunningApplication unknown{.processIdentifier = 11, .bundleIdentifier = "org.example.Gone"};
  EXPECT_FALSE(look(unknown).name.has_value());
  EXPECT_FALSE(look(unknown).icon.has_value());
  EXPECT_FALSE(look(RunningApplication{.processIdentifier = 12}).name.has_value());
}

}  // namespace
}  // namespace qm
