/*
 * Runs the notification center against a fake system center, a manual clock and a hand-pumped main
 * queue, so that no answer arrives until a test lets it. Most tests store switches, build the
 * center, set the fake's permission, feed observations through process() and then call settle(),
 * which alternates between queued main-thread work and the fake's held answers. Tests that stop
 * halfway pump the queue themselves and change switches or permission while a request waits. The
 * test that opens the settings starts real shell scripts and watches them through the Qt event
 * loop.
 */
#include "notify/session_notification_center.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "notify/notify_fixtures.h"
#include "platform/manual_scheduler.h"
#include "support/fake_user_notification_center.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using A = NotificationAuthorization;
using K = SessionNotificationKind;
using S = SessionStatus;

// Time stands still here unless a test advances the clock; observations carry their own times as
// offsets from this moment.
const Date kStart = Date::fromSecondsSince1970(1'780'000'000);

class SessionNotificationCenterTest : public testing::Test {
 protected:
  // The scheduler is built on the clock, so the clock has to be declared, and thereby initialized,
  // before it.
  SessionNotificationCenterTest() : clock(kStart), main(clock) {}

  // The center reads its switches from the store while it is built, so a test must store them
  // before this call. The raw pointer is taken before ownership moves into the center and is
  // usable only as long as the center keeps the object.
  void make(bool firstRun = false) {
    auto owned = std::make_unique<test::FakeUserNotificationCenter>();
    fake = owned.get();
    center = std::make_unique<SessionNotificationCenter>(defaults, firstRun, std::move(owned),
                                                         main, clock, helpers);
  }

  // All three switches on, permission as `status`, taken in.
  void makeReady(A status = A::authorized) {
    defaults.set(SessionNotificationCenter::kNeedsInputKey, true);
    defaults.set(SessionNotificationCenter::kFinishesKey, true);
    defaults.set(SessionNotificationCenter::kUsageResetsKey, true);
    make();
    // The center starts at notDetermined and learns the real status through a refresh. Any other
    // status is a change and moves the generation on, so later checks compare with a generation
    // read after this set-up.
    fake->status = status;
    center->refreshAuthorization();
    settle();
  }

  // The center's calls, without the usage-reset scheduler's passes that permission changes start.
  std::vector<std::string> sessionCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : fake->calls) {
      // Matched by prefix, because the fake may log an identifier after the name of the call, as
      // in "add setup-test".
      if (!call.starts_with("pending") && !call.starts_with("removePending")) calls.push_back(call);
    }
    return calls;
  }

  // Each round empties the main queue and then releases one held answer, which may queue further
  // work; the loop ends when no answer is left. One round is not enough for a post: it first asks
  // for the permission, then adds the notification once the answer is in, and then hears whether
  // the add worked.
  void settle() {
    do {
      main.runPending();
    } while (fake->releaseOne());
  }

  // One observation of a Claude session, `seconds` after the start.
  ProviderObservation seen(double seconds, S status, std::set<std::string> attentionIDs = {},
                           std::string title = "Fix the parser") {
    // Id and continuity stay the same from call to call, so the detector sees one session going
    // on. That holds while consecutive observations are at most fifteen seconds apart.
    AgentSession session;
    session.id = "claude:one";
    session.provider = "Claude";
    session.title = std::move(title);
    session.status = status;
    SessionNotificationEvidence evidence;
    evidence.continuity = "claude:one";
    evidence.attentionIDs = std::move(attentionIDs);
    session.notificationEvidence = evidence;
    ProviderObservation observation;
    observation.provider = "Claude";
    observation.observedAt = kStart.addingSeconds(seconds);
    observation.sessions = {session};
    return observation;
  }

  // A session that starts waiting for the user with a new question: one needs-input event.
  void askQuestion(const std::string& attentionID = "q1",
                   const std::string& title = "Fix the parser") {
    // The working observation has to come first: the first sight of a session, or the first after
    // a reset, is taken in silently, so a wait shown there would yield no event. Two calls give
    // the times 0 and 3, then 6 and 9, which keeps the stream unbroken. A second event also needs
    // a new attention id, since one already taken in is not announced again.
    center->process(seen(steps, S::working, {}, title));
    center->process(seen(steps + 3, S::needsAttention, {attentionID}, title));
    steps += 6;
  }

  ManualClock clock;
  ManualScheduler main;
  test::CountingUserDefaults defaults;
  test::FakeUserNotificationCenter* fake = nullptr;
  // The launcher watches its helpers through the Qt event loop of this thread.
  QCoreApplication& application = test::qtApplication();
  WatchedHelperLauncher helpers{main};
  // Declared last so that it is destroyed first, while the store, scheduler, clock and launcher it
  // was built with still exist.
  std::unique_ptr<SessionNotificationCenter> center;
  // Seconds after the start at which the next askQuestion() begins.
  double steps = 0;
};

// ---------------------------------------------------------------------------------------------
// Creation and switches

TEST_F(SessionNotificationCenterTest, FirstRunSwitchesEverythingOnWhenNothingIsStored) {
  make(true);
  EXPECT_TRUE(center->needsInput().get());
  EXPECT_TRUE(center->finishes().get());
  EXPECT_TRUE(center->usageResets().get());
  EXPECT_TRUE(center->usageResetScheduler().enabled());
  for (auto key :
       {SessionNotificationCenter::kNeedsInputKey, SessionNotificationCenter::kFinishesKey,
        SessionNotificationCenter::kUsageResetsKey}) {
    // The switches are stored, not just shown as on, so a later start that is no first run reads
    // the same state.
    EXPECT_EQ(defaults.boolValue(key), true) << key;
  }
  EXPECT_EQ(center->authorization().get(), A::notDetermined);
  EXPECT_TRUE(fake->hasResponseHandler());
  // Building the center attaches the click handler but asks the system nothing, so creation alone
  // cannot bring up a permission prompt.
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(SessionNotificationCenterTest, FirstRunWritesNothingOnceAnySwitchIsStored) {
  defaults.set(SessionNotificationCenter::kFinishesKey, false);
  // The write above was counted too, so the check compares with this number and not with zero.
  const std::size_t writes = defaults.writes;
  make(true);
  EXPECT_EQ(defaults.writes, writes);
  // A single stored switch, even one that is off, shows that a choice was made. The first-run
  // values are then left out for all three, and the two missing switches read as off.
  EXPECT_FALSE(center->needsInput().get());
  EXPECT_FALSE(center->finishes().get());
  EXPECT_FALSE(center->usageResets().get());
  EXPECT_FALSE(defaults.value(SessionNotificationCenter::kNeedsInputKey).has_value());
}

TEST_F(SessionNotificationCenterTest, LaterRunsReadTheSwitchesAsStored) {
  defaults.set(SessionNotificationCenter::kNeedsInputKey, true);
  defaults.set(SessionNotificationCenter::kUsageResetsKey, "yes");  // not a Boolean: off
  make(false);
  EXPECT_TRUE(center->needsInput().get());
  // Nothing is stored for this switch, and a missing value reads as off.
  EXPECT_FALSE(center->finishes().get());
  EXPECT_FALSE(center->usageResets().get());
}

TEST_F(SessionNotificationCenterTest, SwitchesPersistAndOnlySessionKindsResetTheDetector) {
  makeReady();
  // The set-up has already moved the generation on, so the checks below are relative to it.
  const std::uint64_t generation = center->generation();
  // Usage resets are the scheduler's concern. Their switch leaves the generation alone, so the
  // detector keeps its memory of running turns. The last argument says whether switching may ask
  // for permission.
  center->setUsageResetsEnabled(false, false);
  EXPECT_EQ(defaults.boolValue(SessionNotificationCenter::kUsageResetsKey), false);
  EXPECT_FALSE(center->usageResetScheduler().enabled());
  EXPECT_EQ(center->generation(), generation);

  center->setEnabled(false, K::finished, false);
  EXPECT_EQ(defaults.boolValue(SessionNotificationCenter::kFinishesKey), false);
  EXPECT_FALSE(center->finishes().get());
  // Each switch of a session kind moves the generation on by one, which also invalidates posts
  // that are still waiting for a permission answer.
  EXPECT_EQ(center->generation(), generation + 1);
  center->setEnabled(false, K::needsInput, false);
  EXPECT_FALSE(center->needsInput().get());
  EXPECT_EQ(center->generation(), generation + 2);
}

// ---------------------------------------------------------------------------------------------
// Permission

TEST_F(SessionNotificationCenterTest, DescribesEveryPermissionState) {
  make();
  const std::pair<A, std::string> cases[] = {
      {A::notDetermined, "This computer’s permission is required to deliver notifications."},
      {A::denied,
       "Notifications are disabled on this computer. Open Settings → Notifications → "
       "Quillmere and enable Allow Notifications."},
      {A::authorized,
       "Allowed by this computer. Do Not Disturb and your notification settings control "
       "delivery."},
      {A::provisional, "Quiet delivery is allowed by this computer."},
      {A::ephemeral, "Notification permission is unavailable."},
      // The desktop refuses only when no notification service runs.
      {A::unavailable, "No notification service is running on this desktop."},
  };
  // One center goes through the states in turn, so the text has to follow each change and not just
  // the first status it reads.
  for (const auto& [status, text] : cases) {
    fake->status = status;
    center->refreshAuthorization();
    settle();
    EXPECT_EQ(center->authorizationDescription(), text);
  }
}

TEST_F(SessionNotificationCenterTest, AChangedPermissionResetsTheDetectorAndReachesTheScheduler) {
  make();
  fake->status = A::unavailable;
  center->refreshAuthorization();
  settle();
  EXPECT_EQ(center->authorization().get(), A::unavailable);
  EXPECT_EQ(center->usageResetScheduler().authorization(), A::unavailable);
  EXPECT_EQ(center->generation(), 1u);
  // The first refresh found a change and brought the generation to 1. This one finds the same
  // status and leaves it there; otherwise each routine refresh would wipe what the detector knows
  // about running turns.
  center->refreshAuthorization();
  settle();
  EXPECT_EQ(center->generation(), 1u);
}

TEST_F(SessionNotificationCenterTest, PermissionCanBeRequestedOnlyWhenUndecidedAndWanted) {
  make();
  EXPECT_FALSE(center->canRequestAuthorization());  // every switch off
  // One switch is enough to make the permission wanted. It is set without asking, so the
  // permission is still undecided at the next check.
  center->setUsageResetsEnabled(true, false);
  EXPECT_TRUE(center->canRequestAuthorization());
  fake->status = A::unavailable;
  center->refreshAuthorization();
  settle();
  // The switch is still on, but a status other than notDetermined leaves nothing to ask for.
  EXPECT_FALSE(center->canRequestAuthorization());
}

TEST_F(SessionNotificationCenterTest, SwitchingOnAsksForPermissionOnceAndRefreshesAfter) {
  make();
  fake->status = A::notDetermined;
  center->setEnabled(true, K::needsInput, true);
  center->setEnabled(true, K::finished, true);  // a request is under way: no second one
  EXPECT_TRUE(center->requesting());
  fake->status = A::authorized;
  fake->requestAuthorizationError = "no";
  // The first refresh still says "not determined"; the request follows, then a refresh.
  main.runPending();
  ASSERT_EQ(fake->calls, std::vector<std::string>{"authorization"});
  // The fake answers with the status it has at the release. Put back to notDetermined, the first
  // answer makes the center go on to the request; set to authorized right after, it lets the
  // closing refresh find the new state.
  fake->status = A::notDetermined;
  fake->releaseOne();
  fake->status = A::authorized;
  settle();
  EXPECT_EQ(sessionCalls(),
            (std::vector<std::string>{"authorization", "requestAuthorization", "authorization"}));
  // The failed request is reported even though the refresh after it finds the permission granted,
  // and in the center's own words, not with the fake's "no".
  EXPECT_EQ(center->errorMessage().get(),
            "This computer could not request notification permission. Try again in Settings.");
  EXPECT_EQ(center->authorization().get(), A::authorized);
  EXPECT_FALSE(center->requesting());
}

TEST_F(SessionNotificationCenterTest, NoPromptWhenPermissionIsDecided) {
  make();
  fake->status = A::unavailable;
  // The center still believes notDetermined at this point. The refresh that precedes a request
  // finds the real status, and the request is left out.
  center->setEnabled(true, K::needsInput, true);
  settle();
  EXPECT_EQ(fake->count("requestAuthorization"), 0u);
  EXPECT_FALSE(center->requesting());
  // Turning a switch off never asks.
  center->setEnabled(false, K::needsInput, true);
  EXPECT_FALSE(center->requesting());
  // Switching off with asking allowed queues nothing at all, not even a refresh.
  EXPECT_EQ(main.pendingCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Session notifications

TEST_F(SessionNotificationCenterTest, PostsARedactedNeedsInputNotification) {
  makeReady();
  askQuestion("q1", "Look at ~/secret/plan.md now");
  settle();
  ASSERT_EQ(fake->delivered.size(), 1u);
  const NotificationRequest request = fake->delivered[0];
  EXPECT_TRUE(isUuidText(request.identifier));
  // The path alone is replaced; the words around it stay, so the user can still recognize the
  // session.
  EXPECT_EQ(request.title, "Look at [redacted] now");
  EXPECT_EQ(request.subtitle, "Claude");
  EXPECT_EQ(request.body, "This agent needs your input.");
  EXPECT_TRUE(request.sound);
  // The session id travels in userInfo, under the key from which a click is later resolved.
  EXPECT_EQ(request.userInfo, (Json{{"sessionID", "claude:one"}}));
  EXPECT_EQ(request.fireAt, std::nullopt);

  askQuestion("q2");
  settle();
  ASSERT_EQ(fake->delivered.size(), 2u);
  // A fresh identifier for each event keeps the second notification from replacing the first.
  EXPECT_NE(fake->delivered[1].identifier, request.identifier);
}

TEST_F(SessionNotificationCenterTest, PostsAFinishedNotification) {
  makeReady();
  // A finish is announced for a turn that was seen at work before, so the same turn id has to go
  // from inProgress to completed over two observations. The dereferences hold because seen() fills
  // in the evidence each time.
  auto turn = [&](double seconds, S status, const char* turnStatus) {
    ProviderObservation observation = seen(seconds, status);
    observation.sessions[0].notificationEvidence->turnID = "t1";
    observation.sessions[0].notificationEvidence->turnStatus = turnStatus;
    return observation;
  };
  center->process(turn(0, S::working, "inProgress"));
  center->process(turn(3, S::completed, "completed"));
  settle();
  ASSERT_EQ(fake->delivered.size(), 1u);
  EXPECT_EQ(fake->delivered[0].body, "This agent has finished its response.");
}

struct GatingCase {
  // Becomes the suffix of the test's name, so it must be unique and free of spaces and
  // punctuation.
  const char* name;
  A authorization;
  bool needsInput;
  bool posted;
};

class SessionNotificationGating : public SessionNotificationCenterTest,
                                  public testing::WithParamInterface<GatingCase> {};

TEST_P(SessionNotificationGating, PostsOnlyWhenDeliverableAndSwitchedOn) {
  const GatingCase& c = GetParam();
  makeReady(c.authorization);
  // Comes after makeReady(), which switches all kinds on, and does not ask, so the permission
  // stays the one of the case.
  center->setEnabled(c.needsInput, K::needsInput, false);
  askQuestion();
  settle();
  EXPECT_EQ(fake->delivered.size(), c.posted ? 1u : 0u);
  // A blocked post must not reach the system at all. Looking at delivered alone would also accept
  // an add that the system turned down.
  EXPECT_EQ(fake->count("add"), c.posted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(SessionNotificationCenter, SessionNotificationGating,
                         testing::Values(GatingCase{"authorized", A::authorized, true, true},
                                         GatingCase{"provisional", A::provisional, true, true},
                                         GatingCase{"switchedOff", A::authorized, false, false},
                                         GatingCase{"denied", A::denied, true, false},
                                         GatingCase{"unavailable", A::unavailable, true, false},
                                         GatingCase{"ephemeral", A::ephemeral, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionNotificationCenterTest, AQuestionSeenWithoutPermissionIsNeverAnnouncedLater) {
  makeReady(A::denied);
  center->process(seen(0, S::working));
  center->process(seen(3, S::needsAttention, {"q1"}));
  fake->status = A::authorized;
  center->refreshAuthorization();
  settle();
  // The changed permission has reset the detector, so second 6 is a new first sight and is taken
  // in silently. Second 9 shows the same question once more, which is nothing new either.
  center->process(seen(6, S::needsAttention, {"q1"}));
  center->process(seen(9, S::needsAttention, {"q1"}));
  settle();
  EXPECT_TRUE(fake->delivered.empty());
}

TEST_F(SessionNotificationCenterTest, APostWaitingForPermissionIsDroppedByAReset) {
  makeReady();
  askQuestion();
  // The set-up asked for the permission as well, so only the increase is checked.
  const std::size_t asked = fake->count("authorization");
  main.runPending();  // the post asks for the permission and waits
  ASSERT_EQ(fake->count("authorization"), asked + 1);
  center->setEnabled(false, K::needsInput, false);
  // The switch ends up as it was, so looking at the switch when the answer arrives would let the
  // old post through. The generation shows that a reset came in between.
  center->setEnabled(true, K::needsInput, false);  // on again: the generation still moved on
  settle();
  EXPECT_TRUE(fake->delivered.empty());

  // After the reset the working observation at second 6 is the new baseline, and the new question
  // at second 9 yields an event again. This time the reset is made directly, with no switch
  // touched.
  askQuestion("q2");
  main.runPending();
  center->resetDetector();  // monitoring stopped, sleep or wake
  settle();
  EXPECT_TRUE(fake->delivered.empty());
}

TEST_F(SessionNotificationCenterTest, AFailedPostSetsTheErrorMessage) {
  makeReady();
  fake->refuses = [](const NotificationRequest&) { return true; };
  askQuestion();
  settle();
  EXPECT_EQ(center->errorMessage().get(),
            "This computer could not deliver a notification. Check notification settings.");
}

TEST_F(SessionNotificationCenterTest, ARefusedUsageReminderSetsTheErrorMessage) {
  makeReady();
  center->setMonitoringActive(true);
  // The prefix singles out usage reminders, so the message checked below comes from the
  // scheduler's path and not from a session post.
  fake->refuses = [](const NotificationRequest& r) { return r.identifier.starts_with("usage"); };
  // The window is half used and resets an hour after the clock's present time, which gives the
  // scheduler a future moment to plan for.
  center->process(test::usageObservation(
      "Codex",
      {test::usageAccount("a", {test::usageWindow(300, 50, kStart.addingSeconds(3600))}, kStart)},
      kStart));
  settle();
  EXPECT_EQ(center->errorMessage().get(),
            "This computer could not schedule a usage limit notification.");
}

TEST_F(SessionNotificationCenterTest, AnUnchangedObservationCostsNoWriteNoCallNoTask) {
  makeReady();
  center->setMonitoringActive(true);
  ProviderObservation observation = test::usageObservation(
      "Codex",
      {test::usageAccount("a", {test::usageWindow(300, 50, kStart.addingSeconds(3600))}, kStart)},
      kStart);
  // One observation carries both usage and a session, so the scheduler and the detector both have
  // to recognize that nothing changed.
  observation.sessions = seen(0, S::working).sessions;
  center->process(observation);
  settle();
  const std::size_t calls = fake->calls.size();
  const std::size_t writes = defaults.writes;

  // The observation time and the clock move on together by three seconds; windows, sample time and
  // session stay equal. The time alone must not count as a change.
  observation.observedAt = kStart.addingSeconds(3);
  clock.advance(3);
  center->process(observation);
  // Checked without settling first, so work that was merely queued would show up in the pending
  // count.
  EXPECT_EQ(fake->calls.size(), calls);
  EXPECT_EQ(defaults.writes, writes);
  EXPECT_EQ(main.pendingCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Clicks

NotificationResponse click(std::string sessionID, std::string action = "default") {
  // Uses the same userInfo key as the posted notifications do; the identifier plays no part in
  // finding the session.
  return NotificationResponse{"id", Json{{"sessionID", std::move(sessionID)}}, std::move(action)};
}

TEST_F(SessionNotificationCenterTest, ClicksBeforeTheModelStartsWaitAndArriveInOrder) {
  make();
  fake->respond(click("claude:a"));
  fake->respond(click("codex:b"));
  settle();
  // No handler is set yet, so both clicks are kept, oldest first.
  EXPECT_EQ(center->pendingClicks(), (std::vector<std::string>{"claude:a", "codex:b"}));

  std::vector<std::string> opened;
  // Setting the handler hands over nothing by itself, so the model can finish starting before it
  // calls deliverPendingClicks().
  center->setOpenSession([&](const std::string& id) { opened.push_back(id); });
  EXPECT_TRUE(opened.empty());  // handed over only when asked to
  center->deliverPendingClicks();
  EXPECT_EQ(opened, (std::vector<std::string>{"claude:a", "codex:b"}));
  EXPECT_TRUE(center->pendingClicks().empty());

  fake->respond(click("claude:c"));
  EXPECT_EQ(opened.size(), 2u);  // on the main thread, not inside the response
  settle();
  // With a handler in place the click goes straight to it and needs no further
  // deliverPendingClicks().
  EXPECT_EQ(opened.back(), "claude:c");
}

TEST_F(SessionNotificationCenterTest, IgnoresOtherActionsAndResponsesWithoutASession) {
  make();
  std::vector<std::string> opened;
  center->setOpenSession([&](const std::string& id) { opened.push_back(id); });
  fake->respond(click("claude:a", "dismiss"));
  fake->respond(NotificationResponse{"setup-test", Json::object(), "default"});
  // A number under the right key is not taken as a session id.
  fake->respond(NotificationResponse{"x", Json{{"sessionID", 42}}, "default"});
  settle();
  // An accepted click would end up either here or among the pending ones, so both have to be
  // empty.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(center->pendingClicks().empty());
}

// ---------------------------------------------------------------------------------------------
// The test notification

TEST_F(SessionNotificationCenterTest, TestNotificationReplacesThePreviousOne) {
  make();  // every switch off: the test does not look at them
  fake->status = A::authorized;
  center->refreshAuthorization();
  settle();
  // Drops the refresh above from the log, so the exact comparison below covers the test
  // notification alone.
  fake->calls.clear();
  center->sendTestNotification();
  EXPECT_TRUE(center->sendingTest().get());
  center->sendTestNotification();  // under way: returns at once
  settle();
  // The second press left no trace: one permission question and one add. The removal comes before
  // the add because both use the same fixed identifier.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"authorization", "removeDelivered setup-test",
                                                   "add setup-test"}));
  ASSERT_EQ(fake->delivered.size(), 1u);
  EXPECT_EQ(fake->delivered[0].title, "Quillmere is ready to notify you");
  EXPECT_EQ(fake->delivered[0].body, "This is a setup test, not an agent event.");
  EXPECT_EQ(fake->delivered[0].subtitle, "");
  // Without a session id, a click on this notification opens nothing.
  EXPECT_TRUE(fake->delivered[0].userInfo.empty());
  EXPECT_EQ(center->testMessage().get(),
            "Test notification sent. If no banner appears, check Do Not Disturb and this "
            "computer’s notification settings.");
  EXPECT_FALSE(center->sendingTest().get());

  center->sendTestNotification();
  EXPECT_EQ(center->testMessage().get(), std::nullopt);  // cleared when a test starts
  settle();
  EXPECT_EQ(fake->delivered.size(), 1u);  // the older one was withdrawn first
}

TEST_F(SessionNotificationCenterTest, TestNotificationReportsWhyItWasNotSent) {
  make();
  // The center is not refreshed here: sending a test asks for the permission itself, so it goes by
  // the present status and not by a remembered one.
  fake->status = A::unavailable;
  center->sendTestNotification();
  settle();
  EXPECT_EQ(center->testMessage().get(),
            "No notification service is running on this desktop, so the test could not be sent.");
  EXPECT_EQ(fake->count("add"), 0u);

  fake->status = A::notDetermined;
  center->sendTestNotification();
  settle();
  EXPECT_EQ(center->testMessage().get(),
            "Enable a notification option and allow notifications on this computer before "
            "testing.");
  EXPECT_EQ(fake->count("add"), 0u);

  // A service that comes up later is used by the next test.
  fake->status = A::authorized;
  center->sendTestNotification();
  settle();
  EXPECT_EQ(fake->count("add"), 1u);

  fake->status = A::authorized;
  fake->refuses = [](const NotificationRequest&) { return true; };
  center->sendTestNotification();
  settle();
  EXPECT_EQ(center->testMessage().get(),
            "The test could not be sent. Check this computer’s notification settings and retry.");
  EXPECT_FALSE(center->sendingTest().get());
  // The refusal is reported in the test's own line, and the error line for real notifications
  // stays empty.
  EXPECT_EQ(center->errorMessage().get(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Notification settings

TEST(NotificationSettingsCommands, EveryInstalledOneInTheirOrder) {
  test::TemporaryDirectory gnome, kde, xfce, empty;
  auto install = [](const std::filesystem::path& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  install(gnome / "gnome-control-center");
  install(kde / "systemsettings");
  install(kde / "kcmshell6");
  install(xfce / "xfce4-notifyd-config");
  // The directories are listed in the opposite order of the expected result. The order therefore
  // comes from the function's own preference and not from the search path.
  const std::string all =
      xfce.path().string() + ":" + kde.path().string() + ":" + gnome.path().string();
  EXPECT_EQ(notificationSettingsCommands(all),
            (std::vector<std::vector<std::string>>{
                {(gnome / "gnome-control-center").string(), "notifications"},
                {(kde / "systemsettings").string(), "kcm_notifications"},
                {(kde / "kcmshell6").string(), "kcm_notifications"},
                {(xfce / "xfce4-notifyd-config").string()}}));
  EXPECT_TRUE(notificationSettingsCommands(empty.path().string()).empty());
}

// Real settings programs: the first that opens is the one. One started outside its desktop
// exits with an error at once, which is no opened settings; when none opens, the line says so.
TEST_F(SessionNotificationCenterTest, OpensTheNotificationSettingsOrSaysThatNothingCould) {
  make();
  test::TemporaryDirectory bin;
  const auto log = bin / "log";
  auto install = [&](const char* program, const std::string& body) {
    // The stream is a temporary and closes at the end of the statement, so the script is complete
    // and no longer open for writing when it is run.
    std::ofstream(bin / program) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
  };
  // Logs that it ran and then fails, as a settings program outside its desktop does, so the center
  // has to go on to the next one.
  install("gnome-control-center", "echo gnome >> '" + log.string() + "'\nexit 1\n");
  // Logs its first argument and exits with 0, which counts as opened.
  install("systemsettings", "echo \"$1\" >> '" + log.string() + "'\n");
  // With this directory as the whole path, the settings programs of the machine running the test
  // are out of reach. The scripts still work, since their interpreter is given by an absolute path
  // and echo is built into the shell.
  test::ScopedEnvironment path("PATH", bin.path().string());
  auto openAndWait = [&] {
    center->openNotificationSettings();
    // Exit codes arrive through the event loop, so the result is known once no helper is watched
    // any more. The limit of 30 seconds turns a hang into a failed assertion.
    return test::runEventLoopUntil([&] { return helpers.watchedCount() == 0; }, 30.0);
  };

  ASSERT_TRUE(openAndWait());
  std::ifstream first(log);
  // Both lines in this order show that the failing program was tried first and that the next one
  // got the argument for its notifications page.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "gnome\nkcm_notifications\n");
  EXPECT_EQ(center->errorMessage().get(), std::nullopt);

  // Replaces the script that worked. The first one still exits with 1, so now no candidate is
  // left.
  install("systemsettings", "exit 2\n");
  ASSERT_TRUE(openAndWait());
  EXPECT_EQ(center->errorMessage().get(),
            "Could not open this computer’s notification settings.");

  // Shown again, the page reports the present state: the press is past.
  center->clearPressResults();
  EXPECT_EQ(center->errorMessage().get(), std::nullopt);
  {
    test::ScopedEnvironment nothing("PATH", "");
    center->openNotificationSettings();
  }
  // With no program to start there is nothing to wait for: the error is set before the call
  // returns, without the event loop.
  EXPECT_EQ(center->errorMessage().get(),
            "Could not open this computer’s notification settings.");
}

// The lines follow the state they report: the service coming back clears the test's "no service"
// and every error; a delivery that works again clears the delivery failure. Showing the page
// again keeps a failure that reports a state.
TEST_F(SessionNotificationCenterTest, LinesThatReportAStateFollowIt) {
  makeReady(A::unavailable);
  center->sendTestNotification();
  settle();
  EXPECT_EQ(center->testMessage().get(),
            "No notification service is running on this desktop, so the test could not be sent.");
  fake->status = A::authorized;
  // The line said that no service runs, which stops being true with this refresh, so it goes
  // without a new test being sent.
  center->refreshAuthorization();
  settle();
  EXPECT_EQ(center->testMessage().get(), std::nullopt);

  fake->refuses = [](const NotificationRequest&) { return true; };
  askQuestion("q1");
  settle();
  ASSERT_TRUE(center->errorMessage().get().has_value());
  center->clearPressResults();
  // A failed delivery describes a state that still lasts, unlike the result of a press, so showing
  // the page again must not hide it.
  EXPECT_TRUE(center->errorMessage().get().has_value());
  fake->refuses = nullptr;
  // The next delivery that succeeds is what clears the error, and it takes a new attention id to
  // get one.
  askQuestion("q2");
  settle();
  EXPECT_EQ(center->errorMessage().get(), std::nullopt);

  // A sent test's outcome is a press's result, gone when the page is shown again.
  center->sendTestNotification();
  settle();
  ASSERT_TRUE(center->testMessage().get().has_value());
  center->clearPressResults();
  EXPECT_EQ(center->testMessage().get(), std::nullopt);
}

TEST_F(SessionNotificationCenterTest, DestroyedCenterDropsItsQueuedWork) {
  makeReady();
  askQuestion();
  fake->respond(click("claude:a"));
  ASSERT_GT(main.pendingCount(), 0u);
  // The center owns the fake, so the fake pointer must not be used after this line.
  center.reset();
  // The queue outlives the center. Its tasks still run, and each has to notice that the center is
  // gone instead of touching it.
  main.runPending();
  EXPECT_EQ(main.pendingCount(), 0u);
}

}  // namespace
}  // namespace qm
