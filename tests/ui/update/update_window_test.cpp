/*
 * Checks the window that reports the result of an update check, and when the desktop updater may
 * check at all. The first test builds the view directly from each kind of result and reads its
 * labels and buttons. The next two open it through showUpdateWindow, click a button, and then
 * verify the opened addresses, the closing callback and the deletion of the view. The last test
 * varies the feed variable in the environment and reads the updater's state.
 */
#include "ui/update/update_window.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "support/fake_workspace.h"
#include "support/scoped_environment.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::FakeWorkspace;

class UpdateWindowTest : public test::UiTest {};

// The notes contain a line break and a tag so that the tests can tell plain text from interpreted
// markup.
const ReleaseInfo kRelease{"1.4.0", "Faster start.\n<b>Not markup</b>", "https://example.com/get",
                           false};

TEST_F(UpdateWindowTest, ShowsWhatTheCheckFound) {
  struct Case {
    ReleaseCheckResult result;
    const char* title;
    const char* message;
    bool download;
    const char* closeTitle;
  };
  // A newer release names both versions, while the up-to-date message names the installed 1.3 and
  // not the 1.4.0 in the result. A failure shows the error text as its message and needs no
  // release.
  const Case cases[] = {
      {{ReleaseCheckResult::Kind::newer, kRelease, {}}, UpdateView::kNewVersionTitle,
       "Quillmere 1.4.0 is available — you have 1.3.", true, UpdateView::kNotNowTitle},
      {{ReleaseCheckResult::Kind::upToDate, kRelease, {}}, UpdateView::kUpToDateTitle,
       "Quillmere 1.3 is the newest version available.", false, UpdateView::kDoneTitle},
      {{ReleaseCheckResult::Kind::failed, {}, "The release feed is not valid JSON."},
       UpdateView::kFailedTitle, "The release feed is not valid JSON.", false,
       UpdateView::kDoneTitle},
  };
  for (const auto& c : cases) {
    UpdateView view(c.result, "1.3", {});
    EXPECT_EQ(view.windowTitle(), QString::fromUtf8(UpdateView::kWindowTitle));
    EXPECT_EQ(view.titleLabel()->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(view.messageLabel()->text(), QString::fromUtf8(c.message));
    EXPECT_EQ(view.downloadButton() != nullptr, c.download) << c.title;
    // The notes and the download button come as a pair, present for a newer release alone; the
    // other views return null for both.
    EXPECT_EQ(view.notesLabel() != nullptr, c.download) << c.title;
    EXPECT_EQ(view.closeButton()->text(), QString::fromUtf8(c.closeTitle));
  }
  UpdateView view({ReleaseCheckResult::Kind::newer, kRelease, {}}, "1.3", {});
  EXPECT_EQ(view.notesLabel()->text(), QString::fromStdString(kRelease.notes));
  // Release notes come from outside the program, so they must be shown literally: the tag stays
  // visible as typed characters.
  EXPECT_EQ(view.notesLabel()->textFormat(), Qt::PlainText);
}

TEST_F(UpdateWindowTest, TheDownloadButtonOpensThePageInTheBrowserAndCloses) {
  FakeWorkspace workspace;
  workspace.add({"browser", "/apps/browser.desktop", "Browser", "", "browser %u"});
  // The page's scheme is https, so this handler is what makes the opened address resolve to the
  // browser entry added above.
  workspace.setHandler("https", "browser");
  int closed = 0;
  // A QPointer becomes null when its widget is destroyed, which lets the test observe the deletion
  // without touching freed memory.
  QPointer<UpdateView> view = showUpdateWindow({ReleaseCheckResult::Kind::newer, kRelease, {}},
                                               "1.3", workspace, [&] { ++closed; });
  ASSERT_TRUE(view);
  QTest::mouseClick(view->downloadButton(), Qt::LeftButton);
  // Deferred deletions wait for an event loop, and none is running here, so they are delivered
  // explicitly. Without this the view would still exist at the check below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(workspace.openedURLs().size(), 1u);
  EXPECT_EQ(workspace.openedURLs()[0].url, kRelease.downloadPage);
  EXPECT_EQ(workspace.openedURLs()[0].application, "browser");
  EXPECT_FALSE(view);
  EXPECT_EQ(closed, 1);
}

TEST_F(UpdateWindowTest, ClosingWithoutDownloadingOpensNothing) {
  // The close button reads differently for the two kinds but must act the same: the callback runs
  // once, the view goes away and no address is opened, even when a download page is known.
  for (auto kind : {ReleaseCheckResult::Kind::newer, ReleaseCheckResult::Kind::upToDate}) {
    FakeWorkspace workspace;
    int closed = 0;
    QPointer<UpdateView> view =
        showUpdateWindow({kind, kRelease, {}}, "1.3", workspace, [&] { ++closed; });
    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(workspace.openedURLs().empty());
  }
}

TEST_F(UpdateWindowTest, TheDesktopUpdaterChecksOnlyWithAnHttpsFeed) {
  FakeWorkspace workspace;
  struct Case {
    std::optional<std::string> feed;
    bool canCheck;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"http://example.com/feed.json", false},
      {"https://example.com/feed.json", true},
  };
  for (const auto& c : cases) {
    // Set before the updater is built, because the feed decides whether checking is possible. An
    // empty optional stands for an unset variable, which counts the same as an empty one; plain
    // http is refused too.
    test::ScopedEnvironment feed("QUILLMERE_RELEASE_FEED_URL", c.feed);
    AppUpdater updater(desktopUpdateFramework(workspace));
    EXPECT_EQ(updater.canCheckForUpdates.get(), c.canCheck) << c.feed.value_or("(unset)");
    EXPECT_FALSE(updater.isInstallingUpdate.get());
  }
}

}  // namespace
}  // namespace qm
