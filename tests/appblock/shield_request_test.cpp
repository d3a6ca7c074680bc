// What the app blocker asks of each new shield: whether its chrome may move and resize the
// covered window, and what its overlay shows and does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appblock/appblock_fixture.h"

namespace qm::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The rectangles are x, y, width, height and do not overlap: the first ends at x 500 and y 400,
// the second starts at y 500 and the third at x 600.
constexpr DisplayRect kFirst{100, 100, 400, 300};
constexpr DisplayRect kSecond{100, 500, 400, 300};
constexpr DisplayRect kThird{600, 100, 400, 300};

class ShieldRequestTest : public AppBlockingFixture {
 protected:
  // Gives the first request made for the window. When a shield is made anew for the same window
  // this still finds the older request, so a test after the newer one reads requests_.back().
  const Request& requestFor(WindowNumber window) {
    for (const Request& request : requests_) {
      if (request.target == window) return request;
    }
    // ADD_FAILURE marks the test failed but lets the function go on, which it must, as a reference
    // has to be returned; the first request stands in.
    ADD_FAILURE() << "no shield was made for " << window;
    return requests_.front();
  }
};

TEST_F(ShieldRequestTest, TheChromeGetsWhatTheWindowAllowsAndNothingInFullScreen) {
  windows_.addWindow(11, kViewer, kFirst);
  windows_.addWindow(12, kViewer, kSecond);
  windows_.addWindow(13, kViewer, kThird);
  // Each pair is move, then resize. Window 13 allows both, so only its full screen can account for
  // the refusals expected below.
  windows_.actions[11] = {true, true};
  windows_.actions[12] = {false, true};
  windows_.actions[13] = {true, true};
  windows_.fullScreen[13] = true;
  blockViewer();

  // One request per window, asserted before the lookups because they need the requests to be
  // there.
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_TRUE(requestFor(11).canMove);
  EXPECT_TRUE(requestFor(11).canResize);
  EXPECT_FALSE(requestFor(12).canMove);
  EXPECT_TRUE(requestFor(12).canResize);
  EXPECT_FALSE(requestFor(13).canMove);
  EXPECT_FALSE(requestFor(13).canResize);
  EXPECT_TRUE(requestFor(13).fullScreen);
  EXPECT_TRUE(requestFor(13).overlay.isFullScreen);
  EXPECT_FALSE(requestFor(11).overlay.isFullScreen);
}

TEST_F(ShieldRequestTest, TheOverlayNamesTheApplicationByItsLookElseByItsId) {
  look_.name = "Image Viewer";
  look_.icon = QImage(4, 4, QImage::Format_ARGB32);
  windows_.addWindow(11, kViewer, kFirst);
  blockViewer();
  const ShieldOverlayContent& content = requestFor(11).overlay;
  EXPECT_EQ(content.appName, "Image Viewer");
  ASSERT_TRUE(content.appIcon);
  EXPECT_EQ(content.appIcon->size(), QSize(4, 4));
  EXPECT_EQ(content.presentation, presentation());
  EXPECT_THAT(lookedUp_, ElementsAre(kViewer));

  // Calls makeOverlay directly with an empty look, so the name has to come from the application:
  // its bundle identifier first, and an empty string once that is reset too.
  RunningApplication unnamed = application(kViewer, "org.example.Viewer");
  EXPECT_EQ(controller_->makeOverlay(unnamed, {}, presentation(), false, 11).appName,
            "org.example.Viewer");
  unnamed.bundleIdentifier.reset();
  EXPECT_EQ(controller_->makeOverlay(unnamed, {}, presentation(), false, 11).appName, "");
}

TEST_F(ShieldRequestTest, ALaterPresentationKeepsTheNameIconAndFullScreenOfTheShield) {
  look_.name = "Image Viewer";
  windows_.addWindow(11, kViewer, kFirst);
  windows_.fullScreen[11] = true;
  blockViewer();
  // Changed only after the shield was made: the request's makeOverlay must take the new
  // presentation but go on giving the name it was made with.
  look_.name = "Renamed";

  const ShieldOverlayContent later = requestFor(11).makeOverlay(presentation("needsDecision"));
  EXPECT_EQ(later.presentation.reason, "needsDecision");
  EXPECT_EQ(later.appName, "Image Viewer");
  EXPECT_TRUE(later.isFullScreen);
  // The application was looked up once, when the shield was made.
  EXPECT_EQ(lookedUp_.size(), 1u);
}

TEST_F(ShieldRequestTest, TheOverlayReachesTheModelThroughTheControllerWhileItLives) {
  windows_.addWindow(11, kViewer, kFirst);
  blockViewer();
  // Both are copied out of the request, so the test still holds the callbacks after the controller
  // is reset.
  const ShieldOverlayContent content = requestFor(11).overlay;
  const auto makeOverlay = requestFor(11).makeOverlay;

  // Without handlers nothing happens.
  content.openSession("codex:1");
  EXPECT_FALSE(content.icon("Codex"));

  std::vector<std::string> opened;
  // The handlers are set after the shield was made, yet the content copied earlier reaches them:
  // its callbacks find the handler when they are called, not when they are built.
  controller_->setOpenSession([&](const std::string& id) { opened.push_back(id); });
  std::vector<std::string> asked;
  controller_->setProviderIcon([&](std::string_view provider) -> std::optional<QImage> {
    asked.emplace_back(provider);
    return QImage(2, 2, QImage::Format_ARGB32);
  });
  content.openSession("codex:1");
  EXPECT_THAT(opened, ElementsAre("codex:1"));
  EXPECT_TRUE(content.icon("Claude Code"));
  EXPECT_THAT(asked, ElementsAre("Claude Code"));

  // Once the controller is gone its shields' callbacks do nothing.
  controller_.reset();
  content.openSession("codex:2");
  content.exitFullScreen();
  EXPECT_FALSE(content.icon("Codex"));
  EXPECT_THAT(opened, ElementsAre("codex:1"));
  // No window request was recorded, so exitFullScreen asked nothing of the window system. The
  // makeOverlay callback can still be called, and gives content with an empty reason.
  EXPECT_TRUE(windows_.requests.empty());
  EXPECT_TRUE(makeOverlay(presentation()).presentation.reason.empty());
}

TEST_F(ShieldRequestTest, ExitFullScreenMakesTheShieldAnewAsAWindowedOneAfterTheSuspension) {
  windows_.addWindow(11, kViewer, kFirst);
  windows_.fullScreen[11] = true;
  windows_.actions[11] = {true, true};
  blockViewer();
  FakeShieldPanel* fullScreenShield = panelOver(11);
  ASSERT_NE(fullScreenShield, nullptr);
  EXPECT_TRUE(fullScreenShield->isTargetFullScreen);

  requestFor(11).overlay.exitFullScreen();
  EXPECT_THAT(windows_.requests, ElementsAre("full screen 11 off"));
  // Within the suspension the shield stays as it is.
  controller_->refresh();
  // Compares pointers: the very same panel must survive the refresh, not an equal one made in its
  // place.
  EXPECT_EQ(panelOver(11), fullScreenShield);

  scheduler_.advance(AppBlockingController::kLayoutInterval);
  FakeShieldPanel* windowed = panelOver(11);
  ASSERT_NE(windowed, fullScreenShield);
  EXPECT_FALSE(windowed->isTargetFullScreen);
  // The newest request is read here because requestFor(11) would find the full-screen one, which
  // was made first. The allowed move and resize now count, as the window no longer fills the
  // screen.
  EXPECT_TRUE(requests_.back().canMove);
  EXPECT_TRUE(requests_.back().canResize);
  EXPECT_THAT(*log_, Contains("shield 11 out"));
}

}  // namespace
}  // namespace qm::test
