/*
 * Checks how an observable value reports changes to its subscribers and to trackers that record
 * which values a computation read. A subscription lasts as long as its token, while a tracker
 * fires at most once for each track call and must be armed again to hear more. The tests drive
 * both through set and modify, collect the notices in local vectors or counters, and destroy
 * tokens, trackers and owning values in differing orders, even while a notice is being delivered.
 */
#include "platform/observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

// An object owning observable properties, as the model does.
struct Owner {
  Observable<int> count;
  Observable<std::string> name{"start"};
  // Sends a notice for every assignment, even an equal one, whereas the two fields above stay
  // silent unless the value changes.
  Observable<bool, ObservableNotification::onEveryAssignment> saved;
};

TEST(ObservableTest, SubscribersHearOnlyChanges) {
  Owner owner;
  std::vector<int> heard;
  auto token = owner.count.subscribe([&](const int& value) { heard.push_back(value); });

  // set returns whether the value changed: 0 to 1 is a change and 1 to 1 is not, so only 1 and 2
  // are heard.
  EXPECT_TRUE(owner.count.set(1));
  EXPECT_FALSE(owner.count.set(1));
  EXPECT_TRUE(owner.count.set(2));
  EXPECT_EQ(heard, (std::vector<int>{1, 2}));
  EXPECT_EQ(owner.count.get(), 2);

  token.reset();
  owner.count.set(3);
  EXPECT_EQ(heard, (std::vector<int>{1, 2}));
}

TEST(ObservableTest, EveryAssignmentVariantTellsEqualAssignments) {
  Owner owner;
  int notices = 0;
  auto token = owner.saved.subscribe([&](const bool&) { ++notices; });
  // The return value still tells whether the value differed, apart from the notice: false to false
  // and true to true return false, yet all three calls are counted.
  EXPECT_FALSE(owner.saved.set(false));
  EXPECT_TRUE(owner.saved.set(true));
  EXPECT_FALSE(owner.saved.set(true));
  EXPECT_EQ(notices, 3);
}

TEST(ObservableTest, ModifyingInPlaceTellsSubscribersAndTrackers) {
  Observable<std::vector<int>, ObservableNotification::onEveryAssignment> list;
  std::vector<std::size_t> heard;
  auto token =
      list.subscribe([&](const std::vector<int>& value) { heard.push_back(value.size()); });
  ObservationTracker tracker;
  int changes = 0;
  tracker.track([&] { return list.get().size(); }, [&] { ++changes; });

  list.modify([](std::vector<int>& value) { value.push_back(7); });
  // A modify that leaves the value alone still notifies under this policy, so heard gets the size
  // 1 twice. The tracker was disarmed when it fired on the first modify, which keeps changes at 1.
  list.modify([](std::vector<int>&) {});
  EXPECT_EQ(list.get(), std::vector<int>{7});
  EXPECT_EQ(heard, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(changes, 1);
}

TEST(ObservableTest, EitherSideMayGoFirst) {
  std::vector<int> heard;
  ObservationToken outliving;
  {
    Owner owner;
    outliving = owner.count.subscribe([&](const int& value) { heard.push_back(value); });
    {
      auto shortLived = owner.count.subscribe([&](const int&) { heard.push_back(-1); });
    }
    owner.count.set(5);
  }
  outliving.reset();  // the value is gone: nothing to remove, nothing to crash
  EXPECT_EQ(heard, (std::vector<int>{5}));
}

TEST(ObservableTest, HandlersChangingTheListDuringANotice) {
  Owner owner;
  std::vector<std::string> heard;
  // Still empty when the first handler is created; the capture by reference lets that handler
  // reach the token assigned further down.
  ObservationToken second;
  ObservationToken late;
  auto first = owner.count.subscribe([&](const int&) {
    heard.push_back("first");
    second.reset();  // removed before its turn: skipped
    late = owner.count.subscribe([&](const int&) { heard.push_back("late"); });
  });
  second = owner.count.subscribe([&](const int&) { heard.push_back("second"); });
  owner.count.set(1);
  EXPECT_EQ(heard, (std::vector<std::string>{"first"}));  // "late" waits for the next notice
}

TEST(ObservableTest, OwnerDestroyedDuringANoticeSilencesTheRest) {
  auto owner = std::make_unique<Owner>();
  std::vector<std::string> heard;
  auto first = owner->count.subscribe([&](const int&) {
    heard.push_back("first");
    // Destroys the value while its own set call is still running. Delivery has to end here without
    // going back to the destroyed subscriber list.
    owner.reset();
  });
  auto second = owner->count.subscribe([&](const int&) { heard.push_back("second"); });
  owner->count.set(1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"first"}));
}

TEST(ObservationTrackerTest, FiresOnceForValuesThatWereRead) {
  Owner owner;
  ObservationTracker tracker;
  int fired = 0;
  // track runs the computation at once and hands back its result, 0 + 1 = 1. The reads made during
  // that run decide which changes reach the handler.
  int result = tracker.track([&] { return owner.count.get() + 1; }, [&] { ++fired; });
  EXPECT_EQ(result, 1);

  owner.name.set("unread");  // not read by the computation
  EXPECT_EQ(fired, 0);
  owner.count.set(0);  // equal assignment: silent
  EXPECT_EQ(fired, 0);
  owner.count.set(7);
  EXPECT_EQ(fired, 1);
  owner.count.set(8);  // once only
  EXPECT_EQ(fired, 1);
}

TEST(ObservationTrackerTest, FirstChangeOfAnyReadValueFiresAndDisarmsTheOthers) {
  Owner owner;
  ObservationTracker tracker;
  int fired = 0;
  tracker.track(
      [&] {
        // Reading a value twice registers it once.
        return owner.name.get().size() + owner.count.get() + owner.count.get();
      },
      [&] { ++fired; });
  owner.name.set("changed");
  owner.count.set(3);
  EXPECT_EQ(fired, 1);
}

TEST(ObservationTrackerTest, HandlerMayTrackAgain) {
  Owner owner;
  ObservationTracker tracker;
  std::vector<int> seen;
  std::function<void()> follow = [&] {
    // The handler calls follow, which reads count again and arms the tracker for the next change.
    // The new value must already be in place when the handler runs, or seen would repeat the old
    // one.
    seen.push_back(tracker.track([&] { return owner.count.get(); }, [&] { follow(); }));
  };
  follow();
  owner.count.set(1);
  owner.count.set(2);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(ObservationTrackerTest, NeverFiresAfterTrackerOrOwnerIsGone) {
  int fired = 0;
  Owner owner;
  {
    ObservationTracker tracker;
    tracker.track([&] { return owner.count.get(); }, [&] { ++fired; });
  }
  owner.count.set(1);
  EXPECT_EQ(fired, 0);

  ObservationTracker outliving;
  {
    Owner shortLived;
    outliving.track([&] { return shortLived.count.get(); }, [&] { ++fired; });
  }
  EXPECT_EQ(fired, 0);  // destroying the value is no change
  outliving.cancel();   // and disarming afterwards is safe

  ObservationTracker restarted;
  restarted.track([&] { return owner.count.get(); }, [&] { ++fired; });
  // A second track on the same tracker replaces the first, so count is no longer watched. Adding
  // 10 instead of 1 tells the handlers apart: a total of 10 means that only the second ran, and
  // once.
  restarted.track([&] { return owner.name.get(); }, [&] { fired += 10; });
  owner.count.set(2);  // read only by the replaced computation
  EXPECT_EQ(fired, 0);
  owner.name.set("x");
  EXPECT_EQ(fired, 10);
}

TEST(ObservationTrackerTest, NestedComputationsRecordIntoTheInnermost) {
  Owner owner;
  ObservationTracker outer;
  ObservationTracker inner;
  std::vector<std::string> fired;
  outer.track(
      [&] {
        // This read of count belongs to inner alone. Outer records name, which is read after inner
        // has finished, so recording must return to the outer tracker by then.
        inner.track([&] { return owner.count.get(); }, [&] { fired.push_back("inner"); });
        return owner.name.get();
      },
      [&] { fired.push_back("outer"); });
  owner.count.set(1);
  EXPECT_EQ(fired, (std::vector<std::string>{"inner"}));
  owner.name.set("x");
  EXPECT_EQ(fired, (std::vector<std::string>{"inner", "outer"}));
}

TEST(ObservationTrackerTest, ReadsOutsideAComputationAreNotTracked) {
  Owner owner;
  ObservationTracker tracker;
  int fired = 0;
  // The computation reads no observable, so nothing is armed; the get below comes after track has
  // returned.
  tracker.track([] { return 0; }, [&] { ++fired; });
  (void)owner.count.get();
  owner.count.set(1);
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace qm
