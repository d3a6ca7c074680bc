/*
 * Runs the teardown over the fixture's real controller and a hand-driven scheduler. Finishing,
 * stopping and releasing media must clear the panels, the timer and the wanted media for good, and
 * the media answer must come through the scheduler, not from inside the call.
 */
#include "app/app_blocker_teardown.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "appblock/appblock_fixture.h"

namespace qm {
namespace {

class AppBlockerTeardownTest : public test::AppBlockingFixture {};

TEST_F(AppBlockerTeardownTest, TakesTheRealBlockerDownAndAnswersOnTheMainThread) {
  blockViewer();
  windows_.addWindow(11, kViewer, {0, 0, 800, 600});
  scheduler_.advance(AppBlockingController::kLayoutInterval);
  // Without a panel up at this point, the later checks for no panels would prove nothing.
  ASSERT_FALSE(controller_->panels().empty());

  AppBlockingTeardown teardown(*controller_, scheduler_);
  teardown.setFinishing();
  teardown.stop();
  teardown.releaseMedia();
  EXPECT_TRUE(controller_->isFinishing());
  EXPECT_TRUE(controller_->panels().empty());
  EXPECT_FALSE(controller_->hasTimer());
  ASSERT_FALSE(media().updates.empty());
  EXPECT_TRUE(media().updates.back().empty());
  // Later policy passes change nothing any more.
  controller_->update({"org.example.Viewer"}, presentation());
  scheduler_.advance(AppBlockingController::kLayoutInterval * 4);
  EXPECT_TRUE(controller_->panels().empty());

  int answers = 0;
  teardown.whenMediaFinished([&] { ++answers; });
  EXPECT_EQ(answers, 0) << "the answer comes on a turn of the main thread";
  scheduler_.runPending();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(teardown.waitForMedia(0));
}

TEST_F(AppBlockerTeardownTest, AnAnswerAfterTheTeardownEndedIsDropped) {
  int answers = 0;
  {
    // The inner scope destroys the teardown while its answer is still outstanding, so the turn
    // below must not run the callback.
    AppBlockingTeardown teardown(*controller_, scheduler_);
    teardown.whenMediaFinished([&] { ++answers; });
  }
  scheduler_.runPending();
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace qm
