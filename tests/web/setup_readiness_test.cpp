/*
 * Drives the state of the Safari setup with a clock set by hand, a fake Safari and receipt files
 * in a temporary container. A test or a connection check starts with a fresh id and an expiry, and
 * a receipt with that id and a time inside the window confirms it when the state next looks. A
 * refresh asks Safari about the extension and looks at the running test once the answer is in, so
 * the fake queues its answers for the tests to release. The last tests use the Linux services,
 * whose answers come through a scheduler.
 */
#include "web/setup_readiness.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "platform/manual_scheduler.h"
#include "web/web_files.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;

const fs::path kSafariPath = "/Applications/Safari.app";

// Answers only when the test says so, so that a test can change the state while an answer is
// awaited.
class FakeSafariServices final : public SafariServices {
 public:
  // A request to open an application that has not been answered yet. Without a link, the
  // application is opened by itself.
  struct Opening {
    fs::path application;
    std::optional<std::string> link;
    DoneAnswer answer;
  };

  // The answer is stored, not called, so the code under test goes on as if Safari were still
  // thinking. The identifier is copied into a string because the view may not outlast the call.
  void extensionState(std::string_view extension, StateAnswer answer) override {
    queriedExtensions.emplace_back(extension);
    stateAnswers.push_back(std::move(answer));
  }
  void showExtensionSettings(std::string_view extension, DoneAnswer answer) override {
    settingsExtensions.emplace_back(extension);
    settingsAnswers.push_back(std::move(answer));
  }
  // Each lookup is recorded, even in this const method, so that a test can show that Safari was
  // not even looked for.
  std::optional<fs::path> application(std::string_view bundleIdentifier) const override {
    lookups.emplace_back(bundleIdentifier);
    if (bundleIdentifier != "com.apple.Safari") return std::nullopt;
    return safari;
  }
  void openApplication(const fs::path& application, std::optional<std::string> link,
                       DoneAnswer answer) override {
    openings.push_back({application, std::move(link), std::move(answer)});
  }

  // Answers the oldest request first. The answer leaves the queue before it runs, so that a
  // request made from inside it joins a queue that no longer holds the answered one.
  void answerState(std::optional<bool> enabled) {
    ASSERT_FALSE(stateAnswers.empty());
    auto answer = std::move(stateAnswers.front());
    stateAnswers.pop_front();
    answer(enabled);
  }
  void answerSettings(bool shown) {
    ASSERT_FALSE(settingsAnswers.empty());
    auto answer = std::move(settingsAnswers.front());
    settingsAnswers.pop_front();
    answer(shown);
  }
  // Tests that look at the link or the application of a request have to do so before this call,
  // which drops the whole entry.
  void answerOpening(bool opened) {
    ASSERT_FALSE(openings.empty());
    auto answer = std::move(openings.front().answer);
    openings.pop_front();
    answer(opened);
  }

  // Resetting this makes the lookup come back empty, as on a computer without Safari.
  std::optional<fs::path> safari = kSafariPath;
  std::vector<std::string> queriedExtensions;
  std::vector<std::string> settingsExtensions;
  mutable std::vector<std::string> lookups;
  // Each kind of request has its own queue, so a test can answer them in another order than they
  // were made.
  std::deque<StateAnswer> stateAnswers;
  std::deque<DoneAnswer> settingsAnswers;
  std::deque<Opening> openings;
};

class SetupReadinessTest : public ::testing::Test {
 protected:
  // Refreshes and lets Safari answer at once; true when `done` ran.
  bool refreshWith(std::optional<bool> enabled) {
    // The answer goes to the oldest open query, so no earlier refresh may still be waiting when
    // this is called. `done` is a local captured by reference, which works because the answer runs
    // before the function returns.
    bool done = false;
    readiness.refresh([&done] { done = true; });
    services.answerState(enabled);
    return done;
  }

  // A receipt of the extension, stamped `checkedAt` ms after the clock's present time.
  void writeReceipt(std::string_view file, const std::string& id, double offsetMilliseconds) {
    // A negative offset gives a receipt from the past, a positive one a receipt from the future.
    Json receipt = {{"id", id},
                    {"checkedAt", clock.now().millisecondsSince1970() + offsetMilliseconds}};
    writeText(container / file, dumpJson(receipt));
  }

  // Starts a test of "example.com" and has the extension confirm it 1 s later.
  void confirmTest() {
    readiness.startTest("example.com");
    // The clock is left 1 s into the test, so a caller needs 29 s more to reach the expiry at 30
    // s.
    clock.advance(1);
    writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 0);
    // This also leaves the extension reported as enabled, which a connection check started
    // afterwards depends on.
    refreshWith(true);
    ASSERT_EQ(readiness.verifiedDomain(), "example.com");
  }

  void startCheck() {
    // A check does not start unless Safari has reported the extension enabled, so the refresh has
    // to come first.
    refreshWith(true);
    readiness.checkConnection();
    ASSERT_EQ(readiness.safariConnection().kind(), SafariSetupConnection::Kind::checking);
  }

  // Members are built in this order and destroyed in reverse, so the container, the clock and the
  // fake are there for as long as `readiness` uses them.
  TemporaryContainer container;
  ManualClock clock{Date::fromMillisecondsSince1970(1'780'000'000'000)};
  FakeSafariServices services;
  SetupReadiness readiness{clock, services};
};

TEST_F(SetupReadinessTest, StartsWithNothingKnown) {
  EXPECT_EQ(readiness.safariEnabled(), std::nullopt);
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::waiting());
  EXPECT_EQ(readiness.settingsError(), std::nullopt);
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
  EXPECT_EQ(readiness.verifiedAt(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Refresh

struct RefreshCase {
  const char* name;
  std::optional<bool> answer;
  // Covers the confirmed domain and its time, which stay or go together.
  bool keepsVerifiedResult;
  // When false, the check is dropped and the connection goes back to waiting; it does not count as
  // failed.
  bool keepsRunningCheck;
};

class SetupReadinessRefreshTest : public SetupReadinessTest,
                                  public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(SetupReadinessRefreshTest, AnswerDecidesWhatStays) {
  const RefreshCase& c = GetParam();
  // A confirmed test and a running check are both in place, so that one answer shows its effect on
  // each.
  confirmTest();
  readiness.checkConnection();
  // A copy, since the whole value is compared after the refresh: a check that was restarted with a
  // new id would not pass for the same one.
  const SafariSetupConnection check = readiness.safariConnection();
  ASSERT_EQ(check.kind(), SafariSetupConnection::Kind::checking);

  EXPECT_TRUE(refreshWith(c.answer));

  EXPECT_EQ(services.queriedExtensions.back(), "com.vantlow.Quillmere.Extension");
  EXPECT_EQ(readiness.safariEnabled(), c.answer);
  EXPECT_EQ(readiness.verifiedDomain().has_value(), c.keepsVerifiedResult);
  EXPECT_EQ(readiness.verifiedAt().has_value(), c.keepsVerifiedResult);
  EXPECT_EQ(readiness.safariConnection(),
            c.keepsRunningCheck ? check : SafariSetupConnection::waiting());
}

// A failed query lies between the two real answers: it is no proof that the extension was turned
// off, so the confirmed result stays, but the running check is given up.
INSTANTIATE_TEST_SUITE_P(Answers, SetupReadinessRefreshTest,
                         ::testing::Values(RefreshCase{"enabled", true, true, true},
                                           RefreshCase{"disabled", false, false, false},
                                           RefreshCase{"queryFailed", std::nullopt, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupReadinessTest, DisabledExtensionTurnsAConfirmedTestIntoAnUnconfirmedOne) {
  confirmTest();
  // The refresh takes away the verified domain but not the message. At the expiry, 31 s after the
  // start, no verified domain is left, so the test ends like one that was never confirmed.
  refreshWith(false);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::confirmedMessage("example.com"));
  clock.advance(30);
  readiness.expireTestIfNeeded();
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kNoConfirmationMessage);
}

TEST_F(SetupReadinessTest, ReceiptIsReadUnlessSafariReportsTheExtensionDisabled) {
  readiness.startTest("example.com");
  clock.advance(1);
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 0);
  // The same valid receipt lies there for both refreshes and the answer alone differs: false
  // leaves it unread, while an unknown state does not stop it from being read.
  refreshWith(false);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
  refreshWith(std::nullopt);
  EXPECT_EQ(readiness.verifiedDomain(), "example.com");
}

TEST_F(SetupReadinessTest, EqualAnswersNotifyNobody) {
  refreshWith(true);
  ObservationTracker tracker;
  int notices = 0;
  // The getter called inside the first function is what is being observed. Going from true to true
  // gives no notice, going from true to unknown gives one.
  tracker.track([&] { return readiness.safariEnabled(); }, [&] { ++notices; });
  refreshWith(true);
  EXPECT_EQ(notices, 0);
  refreshWith(std::nullopt);
  EXPECT_EQ(notices, 1);
}

TEST_F(SetupReadinessTest, TheTestIsLookedAtOnlyOnceSafariHasAnswered) {
  // The test starts after Safari was asked, yet this answer confirms it: the active test is looked
  // up when the answer arrives, not when the refresh begins. An empty callback is allowed.
  readiness.refresh({});
  readiness.startTest("example.com");
  clock.advance(1);
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 0);
  services.answerState(true);
  EXPECT_EQ(readiness.verifiedDomain(), "example.com");

  // A test that ended while Safari was asked is not confirmed afterwards.
  readiness.refresh({});
  // Starting this test forgets the result for example.com, so a domain found at the end could only
  // come from the cancelled test.
  readiness.startTest("example.org");
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 0);
  readiness.cancelTest();
  services.answerState(true);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), std::nullopt);
}

TEST_F(SetupReadinessTest, AnswersAfterTheReadinessIsGoneDoNothing) {
  auto gone = std::make_unique<SetupReadiness>(clock, services);
  bool done = false;
  gone->refresh([&] { done = true; });
  gone->startTest("example.com");
  gone->openTestPage([&] { done = true; });
  gone->openSafariExtensionSettings([&] { done = true; });
  // Three requests are open at this point, and their answers outlive the object that made them.
  // They must neither touch it nor run the callers' callbacks.
  gone.reset();
  services.answerState(true);
  services.answerOpening(false);
  services.answerSettings(false);
  EXPECT_FALSE(done);
  // A refusal to show the settings would otherwise lead to an attempt to open Safari itself, which
  // would appear here as a new entry.
  EXPECT_TRUE(services.openings.empty());
}

// ---------------------------------------------------------------------------------------------
// The test receipt

struct ReceiptCase {
  const char* name;
  // The receipt's text for the test's id, stamped `checkedAt`.
  std::string (*receipt)(const std::string& id, double checkedAt);
  // Both times count from the start of the test. A receipt with the right id is accepted when 0 <=
  // checkedAfterStart <= readAfterStart and readAfterStart is below 30000.
  double checkedAfterStart;  // ms
  double readAfterStart;     // ms
  bool accepted;
};

// The extra member shows that unknown keys do not spoil a receipt.
std::string plainReceipt(const std::string& id, double checkedAt) {
  return dumpJson(Json{{"id", id}, {"checkedAt", checkedAt}, {"extra", "ignored"}});
}
// Put together by hand so that the time has no decimal point: a JSON integer has to be accepted as
// well as a fraction.
std::string wholeNumberReceipt(const std::string& id, double checkedAt) {
  return R"({"id":")" + id + R"(","checkedAt":)" + std::to_string(std::int64_t(checkedAt)) + "}";
}
// A well-formed id that belongs to no running test.
std::string otherIDReceipt(const std::string&, double checkedAt) {
  return plainReceipt(Uuid::random().text(), checkedAt);
}
// The same UUID in small letters. Ids are compared as text, so this is not a match.
std::string lowerCaseIDReceipt(const std::string& id, double checkedAt) {
  return plainReceipt(Uuid::parse(id)->lowerText(), checkedAt);
}
// The right id and the right time, but the time is a JSON string and is not converted to a number.
std::string textTimeReceipt(const std::string& id, double checkedAt) {
  return dumpJson(Json{{"id", id}, {"checkedAt", std::to_string(checkedAt)}});
}
std::string missingTimeReceipt(const std::string& id, double) { return dumpJson(Json{{"id", id}}); }
// A valid receipt wrapped in an array: it parses, but its top level is not an object.
std::string arrayReceipt(const std::string& id, double checkedAt) {
  return "[" + plainReceipt(id, checkedAt) + "]";
}
std::string notJsonReceipt(const std::string& id, double) { return "id=" + id; }

class SetupReadinessReceiptTest : public SetupReadinessTest,
                                  public ::testing::WithParamInterface<ReceiptCase> {};

TEST_P(SetupReadinessReceiptTest, AcceptsOnlyItsOwnIdInsideTheWindow) {
  const ReceiptCase& c = GetParam();
  readiness.startTest("example.com");
  // Copied because the refresh may end the test, as it does in the case read at the expiry, while
  // its id and times are still needed.
  const SafariSetupTest test = *readiness.activeTest();
  writeText(container / kSafariTestReceiptFileName,
            c.receipt(test.id, test.startedAt + c.checkedAfterStart));
  // Set from the start of the test and not advanced, so that the case's milliseconds apply
  // directly, even a value such as 29999.5.
  clock.setNow(Date::fromMillisecondsSince1970(test.startedAt + c.readAfterStart));

  refreshWith(true);

  if (c.accepted) {
    EXPECT_EQ(readiness.verifiedDomain(), "example.com");
    // The time is the one stamped in the receipt, not the time of reading: for "inTime" it is
    // 1000.5 ms after the start, although the clock stands at 2000.
    EXPECT_EQ(readiness.verifiedAt(),
              Date::fromMillisecondsSince1970(test.startedAt + c.checkedAfterStart));
    EXPECT_EQ(readiness.testMessage(), "Safari confirmed the blocking screen on example.com.");
    EXPECT_EQ(readiness.activeTest(), test);  // confirmed, but it runs its 30 s
  } else {
    EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
    EXPECT_EQ(readiness.verifiedAt(), std::nullopt);
    // The exact message depends on the case: most leave the test waiting, while "readAtExpiry"
    // ends it with the message about a missing confirmation.
    EXPECT_NE(readiness.testMessage(), SetupReadiness::confirmedMessage("example.com"));
  }
}

// The limits are tried from both sides. Read at 2000, stamps of 0 and 2000 are accepted, -1 and
// 2001 are not. Read at 29999.5 a stamp of 29999 still counts, but at 30000 even a stamp of 1000
// comes too late.
INSTANTIATE_TEST_SUITE_P(
    Receipts, SetupReadinessReceiptTest,
    ::testing::Values(ReceiptCase{"inTime", plainReceipt, 1000.5, 2000, true},
                      ReceiptCase{"wholeNumber", wholeNumberReceipt, 1000, 2000, true},
                      ReceiptCase{"stampedAtTheStart", plainReceipt, 0, 2000, true},
                      ReceiptCase{"stampedNow", plainReceipt, 2000, 2000, true},
                      ReceiptCase{"stampedJustBeforeExpiry", plainReceipt, 29999, 29999.5, true},
                      ReceiptCase{"otherTest", otherIDReceipt, 1000, 2000, false},
                      ReceiptCase{"idInOtherLetterCase", lowerCaseIDReceipt, 1000, 2000, false},
                      ReceiptCase{"stampedBeforeTheStart", plainReceipt, -1, 2000, false},
                      ReceiptCase{"stampedInTheFuture", plainReceipt, 2001, 2000, false},
                      ReceiptCase{"readAtExpiry", plainReceipt, 1000, 30000, false},
                      ReceiptCase{"timeAsText", textTimeReceipt, 1000, 2000, false},
                      ReceiptCase{"noTime", missingTimeReceipt, 1000, 2000, false},
                      ReceiptCase{"notAnObject", arrayReceipt, 1000, 2000, false},
                      ReceiptCase{"notJson", notJsonReceipt, 1000, 2000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupReadinessTest, ReceiptsAreNotReadThroughLinksNorWhenHuge) {
  readiness.startTest("example.com");
  const std::string id = readiness.activeTest()->id;
  clock.advance(1);
  writeReceipt("elsewhere.json", id, 0);
  // The link leads to a receipt that would be accepted as a plain file, so the refusal is due to
  // the link alone.
  fs::create_symlink(container / "elsewhere.json", container / kSafariTestReceiptFileName);
  refreshWith(true);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);

  // The link has to go first, so that the next receipt is a plain file and nothing but its size
  // can refuse it.
  fs::remove(container / kSafariTestReceiptFileName);
  // Id and time are right, and the padding is a valid JSON string of 71680 spaces, so the receipt
  // is well formed and merely too large.
  Json padded = {{"id", id},
                 {"checkedAt", clock.now().millisecondsSince1970()},
                 {"padding", std::string(70 * 1024, ' ')}};
  writeText(container / kSafariTestReceiptFileName, dumpJson(padded));
  refreshWith(true);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
}

TEST_F(SetupReadinessTest, ReceiptStampedAheadIsAcceptedOnceTheClockPassesIt) {
  readiness.startTest("example.com");
  // Stamped 5 s after the start. At 2 s that is still the future and the receipt is passed over
  // without ending the test; at 6 s the same file is accepted.
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 5000);
  clock.advance(2);
  refreshWith(true);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
  clock.advance(4);
  refreshWith(true);
  EXPECT_EQ(readiness.verifiedDomain(), "example.com");
}

TEST_F(SetupReadinessTest, ReadingTheSameConfirmationAgainKeepsTheFirstTime) {
  confirmTest();
  const auto firstTime = readiness.verifiedAt();
  clock.advance(3);
  // The same id with a stamp 3 s later. The test is already confirmed, so the later stamp does not
  // replace the first.
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 0);
  refreshWith(true);
  EXPECT_EQ(readiness.verifiedAt(), firstTime);
}

TEST_F(SetupReadinessTest, WithoutAContainerNoReceiptIsRead) {
  readiness.startTest("example.com");
  clock.advance(1);
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 0);
  // The receipt is already on disk and would confirm the test; nothing but this variable changes
  // between the writing and the refresh.
  test::ScopedEnvironment noGroup("QUILLMERE_APP_GROUP", "");
  refreshWith(true);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Starting, ending and expiring the test

TEST_F(SetupReadinessTest, StartingATestForgetsTheLastResultEvenForTheSameDomain) {
  confirmTest();
  // Taken 1 s after the first test began, so the times below show that the new test gets a full 30
  // s of its own.
  const Date start = clock.now();
  readiness.startTest("example.com");
  const auto& test = readiness.activeTest();
  ASSERT_TRUE(test);
  EXPECT_TRUE(isUuidText(test->id));
  EXPECT_EQ(test->startedAt, start.millisecondsSince1970());
  EXPECT_EQ(test->expiresAt, start.millisecondsSince1970() + 30000);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
  EXPECT_EQ(readiness.verifiedAt(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(),
            "Waiting for Safari to confirm the blocking screen… Allow website access if Safari "
            "asks, then reload the test page.");
}

TEST_F(SetupReadinessTest, AnUnconfirmedTestExpiresAfterThirtySecondsWithAMessage) {
  readiness.startTest("example.com");
  // The clock advances in seconds while a test keeps milliseconds. 29.999 s leaves 1 ms to go; the
  // next step lands on the expiry itself, which already counts as expired.
  clock.advance(29.999);
  readiness.expireTestIfNeeded();
  EXPECT_TRUE(readiness.activeTest());
  clock.advance(0.001);
  readiness.expireTestIfNeeded();
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(),
            "No confirmation received. Enable the extension, allow access to this website, reload "
            "the page and retry. Redirects that remove the test link also prevent verification.");
}

TEST_F(SetupReadinessTest, RefreshEndsATestThatRanOutWithoutReadingItsLateReceipt) {
  readiness.startTest("example.com");
  // The stamp at 1 s lies inside the window, but nothing reads the file before 30 s. The expiry is
  // looked at first, so the receipt no longer helps.
  writeReceipt(kSafariTestReceiptFileName, readiness.activeTest()->id, 1000);
  clock.advance(30);
  refreshWith(true);
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.verifiedDomain(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kNoConfirmationMessage);
}

TEST_F(SetupReadinessTest, AConfirmedTestKeepsItsMessageWhenItRunsOutOrIsCancelled) {
  confirmTest();
  // With the second spent in the helper this makes exactly 30 s.
  clock.advance(29);
  readiness.expireTestIfNeeded();
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::confirmedMessage("example.com"));

  confirmTest();
  // Cancelling takes away the active test but not its result: the domain and the message belong to
  // the confirmation and stay.
  readiness.cancelTest();
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::confirmedMessage("example.com"));
  EXPECT_EQ(readiness.verifiedDomain(), "example.com");
}

TEST_F(SetupReadinessTest, CancellingAnUnconfirmedTestClearsItsMessage) {
  readiness.startTest("example.com");
  // With no confirmation behind it, the waiting message goes away together with the test it was
  // about.
  readiness.cancelTest();
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Opening the test page

TEST_F(SetupReadinessTest, OpensTheTestLinkInSafari) {
  readiness.startTest("example.com");
  const std::string id = readiness.activeTest()->id;
  bool done = false;
  readiness.openTestPage([&] { done = true; });
  ASSERT_EQ(services.openings.size(), 1u);
  EXPECT_EQ(services.lookups, std::vector<std::string>{"com.apple.Safari"});
  EXPECT_EQ(services.openings[0].application, kSafariPath);
  // The id travels in the fragment, which a browser keeps to itself and does not send to the
  // website.
  EXPECT_EQ(services.openings[0].link, "https://example.com/#quillmere-test=" + id);
  EXPECT_FALSE(done);

  services.answerOpening(true);
  EXPECT_TRUE(done);
  EXPECT_EQ(readiness.activeTest()->id, id);
  // An opened page is not yet a confirmation, so the same test keeps waiting for its receipt.
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kWaitingMessage);
}

TEST_F(SetupReadinessTest, WithoutSafariTheTestEndsAtOnce) {
  services.safari.reset();
  readiness.startTest("example.com");
  bool done = false;
  readiness.openTestPage([&] { done = true; });
  // There is nothing to wait for, so the callback runs before the call returns.
  EXPECT_TRUE(done);
  EXPECT_TRUE(services.openings.empty());
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), "Safari could not be found on this computer.");

  readiness.openTestPage({});  // no test at all
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kSafariNotFoundMessage);
}

class SetupReadinessLinkTest : public SetupReadinessTest,
                               public ::testing::WithParamInterface<const char*> {};

// Only a plain host becomes a link; anything else could make it point somewhere else.
TEST_P(SetupReadinessLinkTest, AnythingButAPlainHostIsNotAValidLink) {
  // Any text can start a test. The domain is examined when the link is built, and a test without a
  // link ends when its page is to be opened.
  readiness.startTest(GetParam());
  EXPECT_EQ(safariTestLink(*readiness.activeTest()), std::nullopt);
  readiness.openTestPage({});
  EXPECT_TRUE(services.openings.empty());
  // Safari is present in this fixture but is not even looked up: the link is refused first, and
  // the user sees the same message as without Safari.
  EXPECT_TRUE(services.lookups.empty());
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kSafariNotFoundMessage);
}

INSTANTIATE_TEST_SUITE_P(Domains, SetupReadinessLinkTest,
                         ::testing::Values("", "Example.com", "www.example.com", "example.com/path",
                                           "evil.example@example.com", "example.com:8080",
                                           "example.com#x", "example", "exa mple.com",
                                           "example.com\n"));

TEST_F(SetupReadinessTest, AFailedOpeningEndsTheTestItOpened) {
  readiness.startTest("example.com");
  bool done = false;
  readiness.openTestPage([&] { done = true; });
  // The active test is still the one this opening was for, so the failure ends it and replaces the
  // waiting message.
  services.answerOpening(false);
  EXPECT_TRUE(done);
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), "Could not open the test page in Safari. Try again.");
}

TEST_F(SetupReadinessTest, AFailedOpeningLeavesAStoppedOrNewerTestAlone) {
  readiness.startTest("example.com");
  readiness.openTestPage({});
  readiness.cancelTest();
  // The failure arrives after its test was cancelled. It must not bring up an error for something
  // the user has already stopped.
  services.answerOpening(false);
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), std::nullopt);

  readiness.startTest("example.com");
  readiness.openTestPage({});
  readiness.startTest("example.org");
  // The open request belongs to the test for example.com, while example.org is now the active one.
  // The copy lets the check below cover the id and the times as well.
  const SafariSetupTest newer = *readiness.activeTest();
  services.answerOpening(false);
  EXPECT_EQ(readiness.activeTest(), newer);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kWaitingMessage);
}

// ---------------------------------------------------------------------------------------------
// The connection check

TEST_F(SetupReadinessTest, NoCheckUnlessSafariReportsTheExtensionEnabled) {
  // Safari has not been asked yet, so the state is unknown, and that blocks a check just as a
  // reported false does.
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::waiting());
  refreshWith(false);
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::waiting());
}

TEST_F(SetupReadinessTest, ACheckStartsWithAFreshIdAndFifteenSeconds) {
  refreshWith(true);
  const double now = clock.now().millisecondsSince1970();
  readiness.checkConnection();
  const auto& check = readiness.safariConnection().check();
  ASSERT_TRUE(check);
  EXPECT_TRUE(isUuidText(check->id));
  EXPECT_EQ(check->startedAt, now);
  EXPECT_EQ(check->expiresAt, now + 15000);

  // Unanswered, it keeps running until its time is up.
  const SafariSetupConnection running = readiness.safariConnection();
  clock.advance(14.999);
  // The same call that started the check also polls it. At 14.999 s it leaves the check as it is,
  // with id and times unchanged; 1 ms later it turns it into a failure.
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection(), running);
  clock.advance(0.001);
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::failed());
}

// The window works as for the test receipt, but lasts 15 s, and the result is one of several kinds
// and not just accepted or refused.
struct ConnectionReceiptCase {
  const char* name;
  // When false, the receipt carries a random id in place of the check's own.
  bool ownID;
  double checkedAfterStart;  // ms
  double readAfterStart;     // ms
  SafariSetupConnection::Kind result;
};

class SetupReadinessConnectionTest : public SetupReadinessTest,
                                     public ::testing::WithParamInterface<ConnectionReceiptCase> {};

TEST_P(SetupReadinessConnectionTest, ReceiptConfirmsOnlyItsOwnCheckInTime) {
  const ConnectionReceiptCase& c = GetParam();
  startCheck();
  // Copied because the next call may replace the connection with a result that holds no check.
  const SafariSetupConnectionCheck check = *readiness.safariConnection().check();
  Json receipt = {{"id", c.ownID ? check.id : Uuid::random().text()},
                  {"checkedAt", check.startedAt + c.checkedAfterStart}};
  writeText(container / kSafariConnectionReceiptFileName, dumpJson(receipt));
  clock.setNow(Date::fromMillisecondsSince1970(check.startedAt + c.readAfterStart));
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection().kind(), c.result);
}

// A receipt that does not fit is passed over and the check goes on, since the right one may still
// come. Failure comes from the time running out, as at 15000, where even a stamp of 500 is not
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Receipts, SetupReadinessConnectionTest,
    ::testing::Values(ConnectionReceiptCase{"inTime", true, 500, 1000,
                                            SafariSetupConnection::Kind::verified},
                      ConnectionReceiptCase{"stampedAtTheStart", true, 0, 1000,
                                            SafariSetupConnection::Kind::verified},
                      ConnectionReceiptCase{"otherCheck", false, 500, 1000,
                                            SafariSetupConnection::Kind::checking},
                      ConnectionReceiptCase{"stampedBeforeTheStart", true, -1, 1000,
                                            SafariSetupConnection::Kind::checking},
                      ConnectionReceiptCase{"stampedInTheFuture", true, 1001, 1000,
                                            SafariSetupConnection::Kind::checking},
                      // The expiry is tested before the receipt is read.
                      ConnectionReceiptCase{"readAtExpiry", true, 500, 15000,
                                            SafariSetupConnection::Kind::failed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupReadinessTest, AResultStaysUntilTheCheckIsReset) {
  startCheck();
  // Kept as a copy, since the id is needed after the check itself is gone.
  std::string id = readiness.safariConnection().check()->id;
  clock.advance(15);
  readiness.checkConnection();
  ASSERT_EQ(readiness.safariConnection(), SafariSetupConnection::failed());
  // A matching receipt written afterwards changes nothing.
  writeReceipt(kSafariConnectionReceiptFileName, id, -1000);
  readiness.checkConnection();
  refreshWith(true);
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::failed());

  // The return value tells whether there was anything to reset; the second call finds the
  // connection already waiting.
  EXPECT_TRUE(readiness.resetSafariConnection());
  EXPECT_FALSE(readiness.resetSafariConnection());
  readiness.checkConnection();
  ASSERT_TRUE(readiness.safariConnection().check());
  // The receipt of the first check is still on disk, and the new id is what keeps it from
  // confirming this one.
  EXPECT_NE(readiness.safariConnection().check()->id, id);
  id = readiness.safariConnection().check()->id;
  clock.advance(1);
  writeReceipt(kSafariConnectionReceiptFileName, id, 0);
  readiness.checkConnection();
  ASSERT_EQ(readiness.safariConnection(), SafariSetupConnection::verified());
  // This is 21 s after the start and past the expiry at 15 s, which no longer matters once a check
  // is verified.
  clock.advance(20);
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::verified());
}

// ---------------------------------------------------------------------------------------------
// The extension's settings

TEST_F(SetupReadinessTest, SettingsShownLeaveNoError) {
  bool done = false;
  readiness.openSafariExtensionSettings([&] { done = true; });
  EXPECT_EQ(services.settingsExtensions,
            std::vector<std::string>{"com.vantlow.Quillmere.Extension"});
  services.answerSettings(true);
  EXPECT_TRUE(done);
  EXPECT_EQ(readiness.settingsError(), std::nullopt);
  // Safari is opened by itself as a fallback, so success must not leave such a request behind.
  EXPECT_TRUE(services.openings.empty());
}

TEST_F(SetupReadinessTest, SettingsThatCannotBeShownExplainAndOpenSafari) {
  bool done = false;
  readiness.openSafariExtensionSettings([&] { done = true; });
  // The refusal sets the message and asks for Safari to be opened, both before this call returns.
  services.answerSettings(false);
  EXPECT_EQ(readiness.settingsError(),
            "Safari could not open this extension’s settings directly. In Safari, choose "
            "Settings → Extensions → Quillmere. Also check Extensions for your Safari profile.");
  ASSERT_EQ(services.openings.size(), 1u);
  EXPECT_EQ(services.openings[0].application, kSafariPath);
  EXPECT_EQ(services.openings[0].link, std::nullopt);
  // The callback waits for the fallback as well and runs after Safari's opening has been answered,
  // whatever that answer is.
  EXPECT_FALSE(done);
  services.answerOpening(false);  // ignored
  EXPECT_TRUE(done);
  EXPECT_EQ(readiness.settingsError(), SetupReadiness::kSettingsErrorMessage);

  // The next attempt starts without the old message.
  readiness.openSafariExtensionSettings({});
  EXPECT_EQ(readiness.settingsError(), std::nullopt);
}

TEST_F(SetupReadinessTest, SettingsFailureWithoutSafariOnlyExplains) {
  services.safari.reset();
  bool done = false;
  readiness.openSafariExtensionSettings([&] { done = true; });
  // There is no application to fall back on, so the callback runs straight from this answer and
  // the message is all the user gets.
  services.answerSettings(false);
  EXPECT_TRUE(done);
  EXPECT_EQ(readiness.settingsError(), SetupReadiness::kSettingsErrorMessage);
  EXPECT_TRUE(services.openings.empty());
}

// ---------------------------------------------------------------------------------------------
// Linux

TEST(LinuxSafariServices, ThereIsNoSafariAndAnswersComeLater) {
  // Holds the answers back until the test runs it, which makes the moment of each answer visible.
  ManualScheduler scheduler;
  LinuxSafariServices services(scheduler);
  std::vector<std::string> answers;
  services.extensionState("com.vantlow.Quillmere.Extension", [&](std::optional<bool> enabled) {
    // Tells all three states apart, so that "disabled" below proves a definite false and not an
    // unknown state.
    answers.push_back(enabled ? (*enabled ? "enabled" : "disabled") : "unknown");
  });
  services.showExtensionSettings("com.vantlow.Quillmere.Extension", [&](bool shown) {
    answers.push_back(shown ? "shown" : "not shown");
  });
  services.openApplication("/usr/bin/true", "https://example.com/", [&](bool opened) {
    answers.push_back(opened ? "opened" : "not opened");
  });
  EXPECT_TRUE(answers.empty());  // never inside the call
  scheduler.runPending();
  // The answers come in the order of the requests, and each one is a refusal.
  EXPECT_EQ(answers, (std::vector<std::string>{"disabled", "not shown", "not opened"}));
  EXPECT_EQ(services.application("com.apple.Safari"), std::nullopt);
}

TEST(LinuxSetupReadiness, ReportsTheExtensionOffAndRunsNoCheck) {
  TemporaryContainer container;
  ManualScheduler scheduler;
  LinuxSafariServices services(scheduler);
  SetupReadiness readiness(scheduler.clock(), services);

  bool done = false;
  readiness.refresh([&] { done = true; });
  scheduler.runPending();
  EXPECT_TRUE(done);
  // A definite false and not an unknown state; as neither lets a check start, the connection below
  // stays at waiting.
  EXPECT_EQ(readiness.safariEnabled(), false);
  readiness.checkConnection();
  EXPECT_EQ(readiness.safariConnection(), SafariSetupConnection::waiting());

  readiness.startTest("example.com");
  readiness.openTestPage({});
  // The scheduler was not run in between: the lookup finds no Safari, so the test ends inside the
  // call.
  EXPECT_EQ(readiness.activeTest(), std::nullopt);
  EXPECT_EQ(readiness.testMessage(), SetupReadiness::kSafariNotFoundMessage);

  readiness.openSafariExtensionSettings({});
  // The settings do go through the scheduler, so the message is not there until the pending answer
  // has run.
  scheduler.runPending();
  EXPECT_EQ(readiness.settingsError(), SetupReadiness::kSettingsErrorMessage);
}

}  // namespace
}  // namespace qm
