/*
 * Checks when the website icon view asks for an image and which answers it accepts. HeldIcons
 * stands in for the source and keeps each callback, so a test decides when and in which order the
 * answers arrive, even after the view has changed its domain or is gone.
 */
#include "ui/controls/website_icon.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_test.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;

// Holds every request until the test answers it.
struct HeldIcons {
  struct Request {
    std::string domain;
    std::function<void(const std::optional<QImage>&)> done;
  };
  WebsiteIconSource source() {
    // The function keeps a pointer to this object, so a test declares its HeldIcons before the
    // view; locals are destroyed in reverse order, and the view goes first.
    return [this](const std::string& domain, auto done) {
      requests.push_back({domain, std::move(done)});
    };
  }
  std::vector<Request> requests;
};

QImage solid(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

class WebsiteIconTest : public UiTest {};

TEST_F(WebsiteIconTest, AsksWhenShownAndShowsTheAnswer) {
  HeldIcons icons;
  WebsiteIcon view("example.com", icons.source());
  EXPECT_TRUE(icons.requests.empty());  // nothing until shown
  showOffscreen(view);
  EXPECT_EQ(view.size(), QSize(20, 20));
  ASSERT_EQ(icons.requests.size(), 1u);
  EXPECT_EQ(icons.requests[0].domain, "example.com");
  EXPECT_FALSE(view.icon().has_value());
  icons.requests[0].done(solid(16, 16, Qt::red));
  ASSERT_TRUE(view.icon().has_value());
  EXPECT_EQ(view.icon()->pixelColor(0, 0), QColor(Qt::red));
  view.hide();
  view.show();  // the same domain is not asked again
  EXPECT_EQ(icons.requests.size(), 1u);
}

TEST_F(WebsiteIconTest, ALateAnswerForAnEarlierDomainIsDropped) {
  HeldIcons icons;
  WebsiteIcon view("old.example", icons.source());
  showOffscreen(view);
  icons.requests[0].done(solid(16, 16, Qt::blue));
  ASSERT_TRUE(view.icon().has_value());

  view.setDomain("first.example");
  EXPECT_FALSE(view.icon().has_value());  // the globe while the new icon loads
  view.setDomain("new.example");
  // A shown view asks as soon as its domain changes: old, first and new are requests 0, 1 and 2.
  ASSERT_EQ(icons.requests.size(), 3u);
  icons.requests[1].done(solid(16, 16, Qt::green));  // first.example, too late
  EXPECT_FALSE(view.icon().has_value());
  icons.requests[2].done(std::nullopt);  // new.example has none: the globe stays
  EXPECT_FALSE(view.icon().has_value());
}

TEST_F(WebsiteIconTest, AnAnswerAfterTheViewIsGoneIsDropped) {
  HeldIcons icons;
  auto view = std::make_unique<WebsiteIcon>("example.com", icons.source());
  showOffscreen(*view);
  view.reset();
  icons.requests[0].done(solid(16, 16, Qt::red));
  // There is no view left to inspect; what counts is that the late callback can run without one.
  SUCCEED();
}

TEST_F(WebsiteIconTest, AWideIconIsFittedNotStretched) {
  QRectF frame(0, 0, 20, 20);
  // The smaller of 20 / 64 and 20 / 16 is 0.3125, giving 20 by 5, centred at (20 - 5) / 2 = 7.5.
  // For 8 by 16 the height decides: 1.25 gives 10 by 20 at x = 5. A side of zero gives an empty
  // rectangle.
  EXPECT_EQ(WebsiteIcon::fittedRect(QSizeF(64, 16), frame), QRectF(0, 7.5, 20, 5));
  EXPECT_EQ(WebsiteIcon::fittedRect(QSizeF(8, 16), frame), QRectF(5, 0, 10, 20));
  EXPECT_EQ(WebsiteIcon::fittedRect(QSizeF(0, 16), frame), QRectF());

  HeldIcons icons;
  WebsiteIcon view("wide.example", icons.source());
  showOffscreen(view);
  icons.requests[0].done(solid(64, 16, Qt::red));
  QImage drawn = test::renderTransparent(view);
  EXPECT_EQ(drawn.pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(drawn.pixelColor(10, 2).alpha(), 0);  // above the fitted band
}

}  // namespace
}  // namespace qm
