// The idle stats card's pictures, as `ui_gallery --shot` writes them, read back pixel by pixel.

#include <QImage>
#include <QProcess>

#include "response_chart_pixels.h"
#include "support/temporary_directory.h"
#include "tools/gallery/statistics/response_history_fixture.h"
#include "ui/statistics/response_history_section.h"
#include "ui/statistics/response_weekly_trend.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using namespace ResponseChartMetrics;

class ResponseHistoryGalleryTest : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    QProcess gallery;
    gallery.start(QStringLiteral(QM_UI_GALLERY),
                  {QStringLiteral("--shot"), folder(), QStringLiteral("response-history")});
    ASSERT_TRUE(gallery.waitForFinished(120000));
    ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();
  }

  QString folder() const { return QString::fromStdString((directory_ / "shots").string()); }
  QImage shot(const char* name) const {
    return QImage(folder() + "/" + QString::fromLatin1(name) + ".png");
  }

  test::TemporaryDirectory directory_;
};

TEST_F(ResponseHistoryGalleryTest, EveryFormIsDrawnLightAndDark) {
  for (const char* name : {"response-history-card-collapsed", "response-history-card-expanded",
                           "response-history-card-codex-only"}) {
    const QImage light = shot((std::string(name) + "-light").c_str());
    const QImage dark = shot((std::string(name) + "-dark").c_str());
    ASSERT_FALSE(light.isNull()) << name;
    ASSERT_FALSE(dark.isNull()) << name;
    EXPECT_EQ(light.size(), dark.size()) << name;
    // The gallery's margin, then the card's surface inside its border.
    EXPECT_EQ(light.pixelColor(2, 2), Palette::background.resolved(ColorScheme::light)) << name;
    EXPECT_EQ(dark.pixelColor(2, 2), Palette::background.resolved(ColorScheme::dark)) << name;
    EXPECT_EQ(light.pixelColor(16 + 30, light.height() / 2),
              Palette::surface.resolved(ColorScheme::light))
        << name;
    EXPECT_EQ(dark.pixelColor(16 + 30, dark.height() / 2),
              Palette::surface.resolved(ColorScheme::dark))
        << name;
  }
  // Expanded, the card holds the chart and is taller.
  EXPECT_GT(shot("response-history-card-expanded-light").height(),
            shot("response-history-card-collapsed-light").height() + kHeight);
}

TEST_F(ResponseHistoryGalleryTest, BarsAreAsHighAsTheScaleMakesThem) {
  // The card is 620 px wide in a 16 px margin: the chart's scrolling part starts after the
  // card's padding and the axis, and is 550 px wide, which gives eight columns of 66.5 px.
  const int left = 16 + ResponseHistoryCard::kHorizontalPadding + kAxisWidth;
  const ResponseChartColumns columns = ResponseWeeklyTrend::columns(8, 4, 550);
  ASSERT_EQ(columns.count, 8u);
  // The fixture's largest wait is 900 s: a 10-minute step, 0.07 px per second.
  const auto weeks = gallery::responseFixtureReports().combined->weeks;
  ASSERT_EQ(ResponseWeeklyTrend::scale(weeks, ResponseWeeklyTrend::defaultRange(weeks),
                                       ResponseStatistic::median),
            ResponseChartScale{10});
  const std::optional<std::size_t> selected = ResponseWeeklyTrend::highlightedWeek(weeks, {});
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    const QImage image = shot(scheme == ColorScheme::light ? "response-history-card-expanded-light"
                                                           : "response-history-card-expanded-dark");
    const QColor surface = Palette::surface.resolved(scheme);
    // The bottom of the bar area: the lowest row of the tallest bar (week -3).
    const int tallest = left + static_cast<int>(ResponseWeeklyTrend::columnX(1, 66.5, 4) + 33.25);
    int bottom = image.height() - 1;
    while (bottom > 0 &&
           test::barPixelHeight(image, tallest, bottom, -3, false, surface, scheme) == 0) {
      --bottom;
    }
    ASSERT_GT(bottom, 0);
    for (const gallery::FixtureWait& wait : gallery::responseFixtureWaits()) {
      std::size_t index = 0;
      while (weeks[index].offset != wait.offset) ++index;
      const int x = left + static_cast<int>(ResponseWeeklyTrend::columnX(index, 66.5, 4) + 33.25);
      EXPECT_EQ(
          test::barPixelHeight(image, x, bottom, wait.offset, selected == index, surface, scheme),
          static_cast<int>(std::round(wait.seconds * kBarArea / 1200)))
          << "week " << wait.offset << (scheme == ColorScheme::light ? " light" : " dark");
    }
  }
}

}  // namespace
}  // namespace qm
