/*
 * Exercises the desktop notification center over real D-Bus against a mock server on a private
 * bus, and checks the text format of its saved plan. The fixture owns the bus, the server and the
 * center; a test starts the last two in whatever order its scenario needs, and calling
 * makeCenter() again stands for a program restart on the same plan file. Answers arrive through
 * callbacks, so the helpers spin the Qt event loop until one is there. Outgoing traffic is judged
 * by the server's call log, clicks by the responses the handler collects.
 */
#include "notify/desktop_notification_center.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusMessage>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "notify/notification_bus.h"
#include "notify/scheduled_notifications_file.h"
#include "notify/session_notification_center.h"
#include "platform/qt_scheduler.h"
#include "support/fake_helper_launcher.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/scoped_time_zone.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::MockCall;
using test::MockNotificationServer;
using test::PrivateBus;

Date now() { return SystemClock::shared().now(); }

// Without fireAt the request is for immediate delivery; with it, it goes into the saved plan. The
// title carries markup characters so that a test can see whether they reach the server unchanged.
NotificationRequest request(std::string identifier, std::optional<Date> fireAt = std::nullopt) {
  NotificationRequest r;
  r.identifier = std::move(identifier);
  r.title = "Fix <b>the</b> parser & more";
  r.subtitle = "Claude";
  r.body = "This agent needs your input.";
  r.userInfo = Json{{"sessionID", "claude:one"}};
  r.fireAt = fireAt;
  return r;
}

class DesktopNotificationCenterTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but gtest still calls TearDown, which then
    // resets pointers that are null.
    if (auto reason = test::notificationBusUnavailable()) GTEST_SKIP() << *reason;
    test::qtApplication();
    bus = std::make_unique<PrivateBus>();
  }

  void TearDown() override {
    // The center goes first and the bus last, because the center and the server's control object
    // both hold connections to that bus.
    center.reset();
    server.reset();
    bus.reset();
  }

  void startServer(std::optional<std::string> capabilities = std::nullopt) {
    server = std::make_unique<MockNotificationServer>(*bus, capabilities);
  }

  DesktopNotificationCenter& makeCenter() {
    // Resetting first matters: a plain assignment would build the new center while the old one
    // still lived, so two centers would share one plan file and the restart would not be a real
    // one.
    center.reset();
    center = std::make_unique<DesktopNotificationCenter>(
        bus->connect("center"), DesktopNotificationCenter::Options{.planFile = planFile});
    center->setResponseHandler(
        [this](const NotificationResponse& response) { responses.push_back(response); });
    return *center;
  }

  // Adds `r` and waits for the answer.
  std::optional<std::string> add(NotificationRequest r) {
    // The outer optional tells whether the callback ran, the inner one carries the error. An
    // engaged outer value holding nullopt therefore means success.
    std::optional<std::optional<std::string>> answer;
    center->add(std::move(r), [&](std::optional<std::string> error) { answer = error; });
    // The callback must come from a later turn of the event loop, so callers of add() are not
    // re-entered before it returns.
    EXPECT_FALSE(answer.has_value()) << "answered inside the call";
    EXPECT_TRUE(test::runEventLoopUntil([&] { return answer.has_value(); }));
    // On a timeout this text stands in for an error, so a caller that expects nullopt fails as
    // well instead of mistaking silence for success.
    return answer.value_or("no answer");
  }

  std::vector<NotificationRequest> pending() {
    std::optional<std::vector<NotificationRequest>> answer;
    center->pending([&](std::vector<NotificationRequest> requests) { answer = requests; });
    EXPECT_FALSE(answer.has_value()) << "answered inside the call";
    EXPECT_TRUE(test::runEventLoopUntil([&] { return answer.has_value(); }));
    return answer.value_or(std::vector<NotificationRequest>{});
  }

  NotificationAuthorization authorization() {
    std::optional<NotificationAuthorization> answer;
    center->authorization([&](NotificationAuthorization status) { answer = status; });
    EXPECT_FALSE(answer.has_value()) << "answered inside the call";
    EXPECT_TRUE(test::runEventLoopUntil([&] { return answer.has_value(); }));
    return answer.value_or(NotificationAuthorization::notDetermined);
  }

  // Polls the server's log until it holds at least `count` calls of the method. After a timeout
  // the last, shorter list comes back without a failure being recorded, so callers check the size
  // themselves.
  std::vector<MockCall> waitForCalls(const QString& method, std::size_t count) {
    std::vector<MockCall> calls;
    test::runEventLoopUntil([&] {
      calls = server->calls(method);
      return calls.size() >= count;
    });
    return calls;
  }

  // Declared before planFile, whose initializer uses it, and before the center, so the directory
  // outlives whatever works inside it.
  test::TemporaryDirectory state;
  std::filesystem::path planFile = state / "quillmere" / "scheduled-notifications.json";
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<MockNotificationServer> server;
  std::unique_ptr<DesktopNotificationCenter> center;
  std::vector<NotificationResponse> responses;
};

// ---------------------------------------------------------------------------------------------
// Permission

TEST_F(DesktopNotificationCenterTest, AuthorizedWhileAServerRunsUnavailableWithoutOne) {
  // The center exists before any server does, so the later change to authorized shows that the
  // status follows the bus and is not fixed at construction.
  makeCenter();
  EXPECT_EQ(authorization(), NotificationAuthorization::unavailable);
  startServer();
  EXPECT_EQ(authorization(), NotificationAuthorization::authorized);
  server->stop();
  // Killing the process takes effect on the bus a little later, hence the repeated question
  // instead of a single check.
  EXPECT_TRUE(test::runEventLoopUntil(
      [&] { return authorization() == NotificationAuthorization::unavailable; }));

  std::optional<std::optional<std::string>> requested;
  // Asking for permission reports no error even though the server is gone by now; absence shows in
  // the status, not in this answer.
  center->requestAuthorization([&](std::optional<std::string> error) { requested = error; });
  EXPECT_FALSE(requested.has_value());
  EXPECT_TRUE(test::runEventLoopUntil([&] { return requested.has_value(); }));
  EXPECT_EQ(*requested, std::nullopt);
}

TEST(DesktopNotificationCenterActivation, AnActivatableServerCountsAsAuthorized) {
  if (auto reason = test::notificationBusUnavailable()) GTEST_SKIP() << *reason;
  // The service name is merely handed to the bus and no mock server is started, so the center has
  // to count a name that could be started on demand. The Qt application this test needs was
  // created by notificationBusUnavailable().
  PrivateBus bus({"org.freedesktop.Notifications"});
  DesktopNotificationCenter center(bus.connect("center"), {});
  std::optional<NotificationAuthorization> answer;
  center.authorization([&](NotificationAuthorization status) { answer = status; });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, NotificationAuthorization::authorized);
}

// ---------------------------------------------------------------------------------------------
// Delivery

TEST_F(DesktopNotificationCenterTest, NotifiesWithTheSubtitleAsFirstLineAndMarkupEscaped) {
  startServer();
  makeCenter();
  ASSERT_EQ(add(request("one")), std::nullopt);
  auto calls = server->calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  // The title travels unescaped as the summary, while the subtitle and body are joined by a
  // newline into one body argument. The 0 means that no earlier notification is replaced, and -1
  // leaves the display time to the server.
  EXPECT_EQ(calls[0].arguments,
            (QVariantList{"Quillmere", 0u, "", "Fix <b>the</b> parser & more",
                          "Claude\nThis agent needs your input.", QStringList{"default", ""},
                          QVariantMap{{"desktop-entry", "com.vantlow.Quillmere"}}, -1}));

  NotificationRequest marked = request("two");
  // With an empty subtitle the body must start directly with its own text, without a leading
  // newline. Turning the sound off adds one hint and leaves the others alone.
  marked.subtitle = "";
  marked.body = "a < b && c > d";
  marked.sound = false;
  ASSERT_EQ(add(marked), std::nullopt);
  calls = server->calls("Notify");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].arguments[4], "a &lt; b &amp;&amp; c &gt; d");
  EXPECT_EQ(calls[1].arguments[6],
            (QVariantMap{{"desktop-entry", "com.vantlow.Quillmere"}, {"suppress-sound", true}}));
  // The capabilities are asked once.
  EXPECT_EQ(server->calls("GetCapabilities").size(), 1u);
}

TEST_F(DesktopNotificationCenterTest, PlainBodiesForAServerWithoutMarkup) {
  // This list lacks "body-markup", so escaping would show the user a literal "&lt;" in place of
  // "<".
  startServer("body actions");
  makeCenter();
  NotificationRequest r = request("one");
  r.body = "a < b & c";
  ASSERT_EQ(add(r), std::nullopt);
  auto calls = server->calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments[4], "Claude\na < b & c");
}

TEST_F(DesktopNotificationCenterTest, ADeliveryWithoutServerFails) {
  makeCenter();
  EXPECT_NE(add(request("one")), std::nullopt);
}

TEST(DesktopNotificationBody, EscapesOnlyWithMarkup) {
  NotificationRequest r;
  r.subtitle = "Codex <CLI>";
  r.body = "Tom & Jerry";
  EXPECT_EQ(desktopNotificationBody(r, true), "Codex &lt;CLI&gt;\nTom &amp; Jerry");
  EXPECT_EQ(desktopNotificationBody(r, false), "Codex <CLI>\nTom & Jerry");
  r.subtitle.clear();
  EXPECT_EQ(desktopNotificationBody(r, false), "Tom & Jerry");
}

// ---------------------------------------------------------------------------------------------
// Clicks

TEST_F(DesktopNotificationCenterTest, ClicksOnOurNotificationsBecomeResponses) {
  startServer();
  makeCenter();
  ASSERT_EQ(add(request("ours")), std::nullopt);
  // Each test has a fresh server process, so its numbering starts again at 1.
  const uint ours = 1;  // the server's first id

  // Another program claiming to be the server, a foreign id and another action: all ignored.
  QDBusConnection stranger = bus->connect("stranger");
  QDBusMessage fake = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "ActionInvoked");
  fake << ours << QStringLiteral("default");
  stranger.send(fake);
  // A blocking round trip on the same connection: by the time the reply arrives, the bus has
  // already handled the forged signal, which places it ahead of the real ones below.
  stranger.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId"));
  server->emitActionInvoked(77, "default");
  server->emitActionInvoked(ours, "snooze");
  server->emitActionInvoked(ours, "default");

  // The bus keeps the order of what it passes on: once the last click is in, the others were
  // either heard or never sent to us.
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !responses.empty(); }));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].requestIdentifier, "ours");
  EXPECT_EQ(responses[0].actionIdentifier, "default");
  EXPECT_EQ(responses[0].userInfo, (Json{{"sessionID", "claude:one"}}));
}

TEST_F(DesktopNotificationCenterTest, TheReplacedTestNotificationIsClosed) {
  startServer();
  // Here the center is handed over to the session center, so the fixture's own `center` stays
  // empty. The defaults, scheduler and helpers are declared before `notifications` and thus
  // outlive it.
  auto desktop = std::make_unique<DesktopNotificationCenter>(
      bus->connect("center"), DesktopNotificationCenter::Options{.planFile = planFile});
  InMemoryUserDefaults defaults;
  QtScheduler main;
  test::FakeHelperLauncher helpers;
  SessionNotificationCenter notifications(defaults, false, std::move(desktop), main,
                                          SystemClock::shared(), helpers);
  for (int sent = 1; sent <= 2; ++sent) {
    notifications.sendTestNotification();
    // Waiting for the first send to finish gives the second one a known notification to close.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !notifications.sendingTest().get(); }));
    EXPECT_EQ(notifications.testMessage().get(),
              "Test notification sent. If no banner appears, check Do Not Disturb and this "
              "computer’s notification settings.");
  }
  const auto calls = server->calls();
  std::vector<QString> sequence;
  for (const auto& call : calls) {
    if (call.method == "Notify" || call.method == "CloseNotification") {
      // Argument 3 of Notify is the summary and argument 0 of CloseNotification is the id, so the
      // sequence shows that notification 1 is closed before its successor is sent.
      sequence.push_back(
          call.method + " " +
          (call.method == "Notify" ? call.arguments[3].toString() : call.arguments[0].toString()));
    }
  }
  EXPECT_EQ(sequence,
            (std::vector<QString>{"Notify Quillmere is ready to notify you", "CloseNotification 1",
                                  "Notify Quillmere is ready to notify you"}));
}

// ---------------------------------------------------------------------------------------------
// Scheduled requests

TEST_F(DesktopNotificationCenterTest, AScheduledRequestSurvivesARestartAndFiresAtItsInstant) {
  startServer();
  makeCenter();
  // Two seconds leave room to restart the center before the instant while keeping the wait short.
  const Date fireAt = now().addingSeconds(2);
  ASSERT_EQ(add(request("usage-reset.k.300.1", fireAt)), std::nullopt);
  ASSERT_EQ(pending().size(), 1u);
  // The plan holds notification texts and user info, so the file and its folder must be accessible
  // to their owner alone.
  struct stat info {};
  ASSERT_EQ(::stat(planFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(planFile.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  center.reset();

  // The time zone changes while the program is not running; the instant stays.
  test::ScopedTimeZone zone("Pacific/Kiritimati");
  makeCenter();
  const auto waiting = pending();
  ASSERT_EQ(waiting.size(), 1u);
  // Compares the whole request, so each field, including the exact fireAt, has to survive being
  // written and read back.
  EXPECT_EQ(waiting[0], request("usage-reset.k.300.1", fireAt));
  // On a slow machine the restart may eat up the two seconds. Silence is therefore demanded only
  // if less than about 1.5 of them have passed, which leaves half a second for asking the server.
  if (now() < fireAt.addingSeconds(-0.5)) {
    EXPECT_TRUE(server->calls("Notify").empty());
  }

  ASSERT_EQ(waitForCalls("Notify", 1).size(), 1u);
  EXPECT_GE(now(), fireAt);
  EXPECT_TRUE(pending().empty());
  // An empty pending list could be true in memory alone; reading the file proves that the fired
  // request was removed there too.
  const auto stored = readFileCapped(planFile, kMaxScheduledNotificationsSize);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(readScheduledNotifications(*stored.contents).empty());
}

TEST_F(DesktopNotificationCenterTest, ARequestDueWhileNotRunningIsDeliveredOnceAtStart) {
  startServer();
  ASSERT_TRUE(createPrivateDirectory(planFile.parent_path()));
  // Writes the plan by hand before any center exists: one request ten minutes overdue and one an
  // hour ahead.
  ASSERT_TRUE(writeFileAtomically(
      planFile,
      scheduledNotificationsText({request("usage-reset.k.300.1", now().addingSeconds(-600)),
                                  request("later", now().addingSeconds(3600))})));
  makeCenter();
  ASSERT_EQ(waitForCalls("Notify", 1).size(), 1u);
  EXPECT_EQ(pending().size(), 1u);

  // Taken out of the saved plan before it was sent: a restart cannot send it again.
  center.reset();
  makeCenter();
  const auto waiting = pending();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].identifier, "later");
}

TEST_F(DesktopNotificationCenterTest, ReplacingAndRemovingWaitingRequestsIsSaved) {
  // No server runs in this test, as accepting and saving a scheduled request does not need one.
  makeCenter();
  ASSERT_EQ(add(request("a", now().addingSeconds(7200))), std::nullopt);
  ASSERT_EQ(add(request("b", now().addingSeconds(3600))), std::nullopt);
  NotificationRequest replacement = request("a", now().addingSeconds(1800));
  replacement.body = "replaced";
  ASSERT_EQ(add(replacement), std::nullopt);
  auto waiting = pending();
  ASSERT_EQ(waiting.size(), 2u);
  // The replacement moves "a" from 7200 to 1800 seconds ahead, in front of "b" at 3600. Two
  // entries rather than three show that the identifier is the key.
  EXPECT_EQ(waiting[0].body, "replaced");  // earliest first

  center->removePending({"b", "unknown"});
  center.reset();
  makeCenter();
  waiting = pending();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].identifier, "a");
}

TEST_F(DesktopNotificationCenterTest, AScheduledRequestThatCannotBeSavedIsRefused) {
  // The plan's folder cannot be made: a file stands where it should be.
  planFile = state / "blocked" / "scheduled-notifications.json";
  ASSERT_TRUE(writeFileAtomically(state / "blocked", "not a folder"));
  makeCenter();
  EXPECT_NE(add(request("a", now().addingSeconds(3600))), std::nullopt);
  // A refused request must not linger in memory either, or it would fire although the caller was
  // told it failed.
  EXPECT_TRUE(pending().empty());
}

TEST(DesktopNotificationPlanFile, LiesInTheStateFolderOfTheBundle) {
  test::ScopedEnvironment state("XDG_STATE_HOME", "/state");
  test::ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", "com.example.Test");
  EXPECT_EQ(DesktopNotificationCenter::defaultPlanFile(),
            std::filesystem::path("/state/com.example.Test/scheduled-notifications.json"));
  // Joined to the state folder, ".." would put the plan at /state/../scheduled-notifications.json,
  // outside that folder, so no path is given.
  test::ScopedEnvironment escaping("QUILLMERE_BUNDLE_ID", "..");
  EXPECT_EQ(DesktopNotificationCenter::defaultPlanFile(), std::nullopt);
}

TEST(DesktopSessionNotificationCenter, KeepsItsPlanInTheStateFolder) {
  test::qtApplication();
  test::TemporaryDirectory home;
  // Points the state folder at a temporary directory, so the test does not touch the plan of the
  // user running it.
  test::ScopedEnvironment state("XDG_STATE_HOME", home.path().string());
  InMemoryUserDefaults defaults;
  QtScheduler main;
  test::FakeHelperLauncher helpers;
  auto notifications = makeDesktopSessionNotificationCenter(defaults, true, main, helpers);
  EXPECT_TRUE(notifications->needsInput().get());
  bool answered = false;
  notifications->refreshAuthorization([&] { answered = true; });
  EXPECT_TRUE(test::runEventLoopUntil([&] { return answered; }));
  // This test sets up no private bus, so whether a server answers depends on the machine. It
  // requires just that the status has been settled.
  EXPECT_NE(notifications->authorization().get(), NotificationAuthorization::notDetermined);
}

// ---------------------------------------------------------------------------------------------
// The stored plan

TEST(ScheduledNotificationsFile, RoundTripsAndLeavesOutImmediateRequests) {
  NotificationRequest scheduled = request("usage-reset.k.300.100", Date::fromSecondsSince1970(100));
  scheduled.userInfo = Json{{"provider", "Claude"}, {"resetsAt", 100.0}};
  const auto text = scheduledNotificationsText({scheduled, request("now")});
  EXPECT_EQ(readScheduledNotifications(text), std::vector<NotificationRequest>{scheduled});
}

TEST(ScheduledNotificationsFile, DropsMalformedEntriesAndKeepsTheRest) {
  // The one valid entry, placed first and last. Between them, "b" has an array as userInfo, "c" a
  // string as sound, "d" a fireAt far out of range and "e" no subtitle. The final repeat of "a"
  // must be dropped as a duplicate, which leaves one request.
  const std::string good = R"({"identifier":"a","title":"t","subtitle":"","body":"b","sound":true,)"
                           R"("userInfo":{},"fireAt":1000})";
  const std::string text = R"({"requests":[)" + good + "," +
                           R"({"identifier":"b","title":"t","subtitle":"","body":"b",)"
                           R"("sound":true,"userInfo":[],"fireAt":1000},)" +
                           R"({"identifier":"c","title":"t","subtitle":"","body":"b",)"
                           R"("sound":"yes","userInfo":{},"fireAt":1000},)" +
                           R"({"identifier":"d","title":"t","subtitle":"","body":"b",)"
                           R"("sound":true,"userInfo":{},"fireAt":1e300},)" +
                           R"({"identifier":"e","title":"t","body":"b",)"
                           R"("sound":true,"userInfo":{},"fireAt":1000},)" +
                           good + "]}";
  const auto requests = readScheduledNotifications(text);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].identifier, "a");
  EXPECT_EQ(requests[0].fireAt, Date::fromSecondsSince1970(1000));

  // Damage to the document as a whole, such as a wrong container type or text cut off inside the
  // array, yields an empty plan rather than an exception.
  for (const char* broken : {"", "[]", "{\"requests\":{}}", "{\"requests\":[1,"}) {
    EXPECT_TRUE(readScheduledNotifications(broken).empty()) << broken;
  }
}

}  // namespace
}  // namespace qm
