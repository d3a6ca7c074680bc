// The policy pass over fakes and the real browser bridge in a temporary container: gates and
// issues per channel, the decision and who gets it, continuity, shields and the published policy.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "policy/app_model_fixture.h"
#include "support/scoped_environment.h"

namespace qm::app_model_test {
namespace {

using enum BlockingChannel;
using Kind = BlockingIssue::Kind;
using S = AppModelSettings;
using Status = SessionStatus;

const std::string kChromeID = "abcdefghijklmnopabcdefghijklmnop";

class PolicyPassTest : public PolicyModelTest {
 protected:
  // The issue of `channel` is `kind`, shown with these texts.
  void expectIssue(BlockingChannel channel, std::optional<Kind> kind,
                   const std::string& message = "", const std::string& action = "") {
    auto issue = model->blockingIssue(channel);
    if (!kind) {
      EXPECT_EQ(issue, std::nullopt) << "kind " << static_cast<int>(issue->kind());
      return;
    }
    ASSERT_TRUE(issue) << "expected kind " << static_cast<int>(*kind);
    EXPECT_EQ(issue->kind(), *kind);
    EXPECT_EQ(issue->message(channel), message);
    EXPECT_EQ(issue->actionTitle(channel), action);
  }

  // Working hours that exclude this Tuesday evening.
  static BlockingSchedule officeHours() {
    BlockingSchedule schedule;
    schedule.isEnabled = true;
    return schedule;
  }

  // Puts a file where the container belongs, so that the policy file cannot be written.
  void blockContainer() {
    std::filesystem::remove_all(container.path());
    std::ofstream(container.path()) << "not a folder";
  }
};

TEST_F(PolicyPassTest, WebsiteIssuesComeInTheirOrder) {
  defaults.set(S::kAutomaticWebsiteBlockingKey, false);
  WebsiteRule::save({}, defaults);
  S::saveSchedule(officeHours(), defaults);
  auto& m = start();

  expectIssue(websites, Kind::setupRequired, "Finish setup to start blocking.", "Finish Setup");
  m.completeSetup();
  expectIssue(websites, Kind::disabled, "Website blocking is off.", "Turn On");
  m.enableBlocking(websites);
  m.pauseBlocking(websites, BlockingPauseOption::untilRestart());
  expectIssue(websites, Kind::paused, "Paused until restart.", "Resume Now");
  m.enableBlocking(websites);
  expectIssue(websites, Kind::outsideWorkingHours, "Outside working hours.", "Edit Schedule");
  m.setBlockingSchedule(BlockingSchedule{});
  expectIssue(websites, Kind::noRules, "No websites selected.", "Manage Websites");
  m.setWebsiteRules({{"example.com", false}});
  expectIssue(websites, Kind::rulesDisabled, "All website rules are off.", "Manage Websites");
  m.setWebsiteRule("example.com", true);
  // Linux has no Safari: without the Chrome extension connected nothing blocks a website, in
  // every build, whatever Safari's readiness says.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional(kChromeID),
                                        std::optional<std::string>("not-an-id")}) {
    test::ScopedEnvironment chrome("QUILLMERE_CHROME_EXTENSION_ID", id);
    expectIssue(websites, Kind::browserExtensionDisconnected, "Connect a browser extension.",
                "Set Up Browser Blocking");
  }
  m.refreshSafariExtension();
  scheduler.runPending();
  ASSERT_EQ(m.setup().safariEnabled(), false);
  expectIssue(websites, Kind::browserExtensionDisconnected, "Connect a browser extension.",
              "Set Up Browser Blocking");
  EXPECT_TRUE(std::filesystem::exists(container / "browsing-policy.json"))
      << "the policy is still published for the extension to come";

  connectChrome();
  blockContainer();
  scheduler.clock().advance(3);  // an unchanged policy within 2 s is not written again
  m.applyPolicy();
  expectIssue(websites, Kind::safariBridgeUnavailable,
              "The browser extension can’t receive website rules.", "Open Browser Settings");

  std::filesystem::remove(container.path());
  connectChrome();
  expectIssue(websites, Kind::sessionStatusUncertain, "Session status is uncertain.",
              "Open Overview");
  EXPECT_EQ(m.blockingReasonText(websites), "Available while session status is uncertain.");
  deliver({});
  expectIssue(websites, std::nullopt);
  EXPECT_EQ(m.browsingReason(), "noAgentWorking");
  EXPECT_EQ(m.blockingReasonText(websites), "Blocked: no monitored agent is working.");
}

TEST_F(PolicyPassTest, AppIssuesComeInTheirOrder) {
  S::saveSchedule(officeHours(), defaults);
  auto& m = start();

  expectIssue(apps, Kind::setupRequired, "Finish setup to start blocking.", "Finish Setup");
  m.completeSetup();
  expectIssue(apps, Kind::disabled, "App blocking is off.", "Turn On");
  m.enableBlocking(apps);
  m.pauseBlocking(apps, BlockingPauseOption::duration(BlockingPause::five));
  expectIssue(apps, Kind::paused, "Blocking is paused.", "Resume Now");
  scheduler.clock().advance(300);
  m.applyPolicy();
  expectIssue(apps, Kind::outsideWorkingHours, "Outside working hours.", "Edit Schedule");
  m.setBlockingSchedule(BlockingSchedule{});
  expectIssue(apps, Kind::noRules, "No apps selected.", "Manage Apps");
  m.setAppRules({{"org.videolan.VLC", "VLC", false, std::nullopt}});
  expectIssue(apps, Kind::rulesDisabled, "All app rules are off.", "Manage Apps");
  services->trust.trusted = false;
  m.setAppRule("org.videolan.VLC", true);
  expectIssue(apps, Kind::accessibilityRequired, "Accessibility access is required.",
              "Review Accessibility");
  EXPECT_EQ(m.blockingReasonText(apps), "Available while session status is uncertain.");
  // Our GNOME Shell extension is installed and waits for the next login.
  services->trust.missing = MissingAccess::atNextLogin;
  m.applyPolicy();
  EXPECT_EQ(m.appBlockingMissingAccess(), MissingAccess::atNextLogin);
  expectIssue(apps, Kind::accessibilityRequired,
              "Log out and back in once to finish enabling app blocking.", "Review Accessibility");

  services->trust.trusted = true;
  m.applyPolicy();
  EXPECT_EQ(m.appBlockingReason(), "unavailable");
  expectIssue(apps, Kind::sessionStatusUncertain, "Session status is uncertain.", "Open Overview");
  deliver({session("claude:a", Status::working)});
  expectIssue(apps, std::nullopt);
  EXPECT_EQ(m.blockingReasonText(apps), "Available while your agents work.");
}

TEST_F(PolicyPassTest, BeforeSetupNothingBlocksAndNothingIsAskedOfTheExtensions) {
  defaults.set(S::kAutomaticAppBlockingKey, true);
  AppBlockingRule::save({{"org.videolan.VLC", "VLC", true, std::nullopt}}, defaults);
  auto& m = start();
  services->setup->startTest("youtube.com");
  deliver({session("claude:a", Status::needsAttention)});

  EXPECT_EQ(services->launcher.resolvers, 0) << "no channel and no device needs a decision";
  expectIssue(websites, Kind::setupRequired, "Finish setup to start blocking.", "Finish Setup");
  expectIssue(apps, Kind::setupRequired, "Finish setup to start blocking.", "Finish Setup");
  EXPECT_EQ(m.browsingReason(), "manualAllow");
  EXPECT_EQ(m.appBlockingReason(), "manualAllow");
  EXPECT_EQ(services->trust.questions, 0);

  const auto& publication = published();
  EXPECT_EQ(publication.websiteRestriction, "setupRequired");
  EXPECT_EQ(publication.snapshot.reason, "manualAllow");
  EXPECT_TRUE(publication.snapshot.sessions.empty());
  EXPECT_EQ(publication.setupTest, std::nullopt);
  EXPECT_FALSE(publication.recordFirstBlock);
  EXPECT_EQ(publication.disabledWebsites, std::vector<std::string>{"pinterest.com"});
  EXPECT_EQ(lastShieldUpdate().bundleIDs, std::set<std::string>{"org.videolan.VLC"});
  EXPECT_EQ(lastShieldUpdate().presentation, std::nullopt);
  EXPECT_EQ(services->companion->reasons,
            (std::vector<std::optional<CompanionBlockingReason>>{std::nullopt}));

  // With a paired device the decision is made, but the device still gets no reason.
  services->companion->paired = true;
  m.applyPolicy();
  EXPECT_EQ(services->launcher.resolvers, 1);
  EXPECT_EQ(services->companion->reasons.back(), std::nullopt);
  EXPECT_EQ(m.browsingReason(), "manualAllow");

  // The policy file on disk says the same.
  auto file = readBrowsingPolicy(container.path(), now());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["reason"], "manualAllow");
  EXPECT_EQ((*file)["websiteRestriction"], "setupRequired");
  EXPECT_EQ((*file)["recordFirstBlock"], false);
  EXPECT_FALSE(file->contains("setupTest"));
}

TEST_F(PolicyPassTest, APauseEndingNowEndsAtTheStartOfThePassThatBlocks) {
  auto& m = startReady();
  deliver({session("claude:a", Status::working)});
  m.pauseBlocking(websites, BlockingPauseOption::duration(BlockingPause::fortyFive));
  const Date end = now().addingSeconds(2700);
  EXPECT_EQ(defaults.dateValue(S::pauseKey(websites)), end);
  EXPECT_EQ(published().websiteRestriction, "paused");

  scheduler.clock().setNow(end);
  int& pauseChanges = countSignal(&AppModel::blockingPausesChanged);
  const int passes = static_cast<int>(services->companion->reasons.size());
  deliver({session("claude:a", Status::needsAttention)});
  EXPECT_EQ(services->companion->reasons.size(), static_cast<std::size_t>(passes + 1))
      << "ending the pause starts no pass of its own";
  EXPECT_EQ(m.activePause(websites), std::nullopt);
  EXPECT_FALSE(defaults.value(S::pauseKey(websites)));
  EXPECT_EQ(pauseChanges, 1);
  EXPECT_EQ(m.browsingReason(), "needsDecision");
  EXPECT_EQ(published().websiteRestriction, std::nullopt);
  EXPECT_EQ(published().snapshot.sessionID, "claude:a");
}

TEST_F(PolicyPassTest, AWebsiteChannelWithoutEnabledRulesIsNotGated) {
  defaults.set(S::kSetupIntroductionVersionKey, 1);
  WebsiteRule::save({{"example.com", false}, {"example.org", false}}, defaults);
  auto& m = start();
  deliver({});

  EXPECT_EQ(services->launcher.resolvers, 1);
  EXPECT_EQ(m.browsingReason(), "noAgentWorking");
  const auto& publication = published();
  EXPECT_EQ(publication.websiteRestriction, std::nullopt);
  EXPECT_EQ(publication.snapshot.reason, "noAgentWorking");
  EXPECT_TRUE(publication.snapshot.websites.empty());
  EXPECT_EQ(publication.disabledWebsites, (std::vector<std::string>{"example.com", "example.org"}));
  expectIssue(websites, Kind::rulesDisabled, "All website rules are off.", "Manage Websites");
}

TEST_F(PolicyPassTest, AppsWithoutAccessibilityShieldNothing) {
  auto& m = startReady();
  services->trust.trusted = false;
  deliver({session("claude:a", Status::needsAttention)});

  EXPECT_EQ(services->trust.questions, 1);
  EXPECT_FALSE(m.appBlockingHasAccessibility());
  EXPECT_EQ(m.appBlockingReason(), "manualAllow");
  EXPECT_EQ(lastShieldUpdate().bundleIDs, std::set<std::string>{"org.videolan.VLC"});
  EXPECT_EQ(lastShieldUpdate().presentation, std::nullopt);
  expectIssue(apps, Kind::accessibilityRequired, "Accessibility access is required.",
              "Review Accessibility");
  EXPECT_EQ(m.browsingReason(), "needsDecision") << "websites do not need Accessibility";

  // Granted: the next pass shields.
  services->trust.trusted = true;
  int& changes = countSignal(&AppModel::appBlockingHasAccessibilityChanged);
  m.applyPolicy();
  EXPECT_TRUE(m.appBlockingHasAccessibility());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(m.appBlockingReason(), "needsDecision");
  ASSERT_TRUE(lastShieldUpdate().presentation);
  EXPECT_EQ(lastShieldUpdate().presentation->reason, "needsDecision");

  // An inactive app channel asks nothing.
  m.pauseBlocking(apps, BlockingPauseOption::untilRestart());
  const int questions = services->trust.questions;
  m.applyPolicy();
  EXPECT_EQ(services->trust.questions, questions);
  EXPECT_EQ(m.appBlockingReason(), "manualAllow");
  EXPECT_EQ(lastShieldUpdate().presentation, std::nullopt);
}

TEST_F(PolicyPassTest, OutsideWorkingHoursAPairedDeviceStillGetsADecisionButNoReason) {
  S::saveSchedule(officeHours(), defaults);
  auto& m = startReady();
  services->companion->paired = true;
  deliver({});

  EXPECT_FALSE(m.withinWorkingHours());
  EXPECT_EQ(services->launcher.resolvers, 1);
  EXPECT_EQ(services->companion->reasons.back(), std::nullopt);
  expectIssue(websites, Kind::outsideWorkingHours, "Outside working hours.", "Edit Schedule");
  expectIssue(apps, Kind::outsideWorkingHours, "Outside working hours.", "Edit Schedule");
  EXPECT_EQ(published().websiteRestriction, "outsideWorkingHours");
  EXPECT_EQ(m.browsingReason(), "manualAllow");
  EXPECT_EQ(lastShieldUpdate().presentation, std::nullopt);

  // Within the hours the device blocks on the same decision.
  int& hoursChanges = countSignal(&AppModel::withinWorkingHoursChanged);
  m.setBlockingSchedule(BlockingSchedule{});
  EXPECT_TRUE(m.withinWorkingHours());
  EXPECT_EQ(hoursChanges, 1);
  EXPECT_EQ(services->companion->reasons.back(), CompanionBlockingReason::noAgentWorking);
  deliver({session("claude:a", Status::needsAttention)});
  EXPECT_EQ(services->companion->reasons.back(), CompanionBlockingReason::needsInput);
  deliver({session("claude:a", Status::working)});
  EXPECT_EQ(services->companion->reasons.back(), std::nullopt);
}

TEST_F(PolicyPassTest, WithoutChannelsOrDevicesNoDecisionIsMade) {
  defaults.set(S::kSetupIntroductionVersionKey, 1);
  auto& m = start();
  m.pauseBlocking(websites, BlockingPauseOption::untilRestart());
  deliver({session("claude:a", Status::needsAttention)});
  EXPECT_EQ(services->launcher.resolvers, 0);
  EXPECT_GT(services->launcher.revisionQuestions, 0)
      << "the launcher is asked all the same: the views' open controls follow its answers";
  EXPECT_EQ(m.browsingReason(), "manualAllow");
  EXPECT_EQ(services->companion->reasons.back(), std::nullopt);
}

TEST_F(PolicyPassTest, UnavailableAfterABlockIsCarriedAsCheckingSessions) {
  auto& m = startReady();
  connectChrome();
  services->companion->paired = true;
  deliver({session("claude:a", Status::needsAttention)});
  EXPECT_EQ(m.appBlockingReason(), "needsDecision");
  EXPECT_EQ(m.browsingReason(), "needsDecision");
  EXPECT_EQ(services->companion->reasons.back(), CompanionBlockingReason::needsInput);
  ASSERT_TRUE(lastShieldUpdate().presentation);
  ASSERT_EQ(lastShieldUpdate().presentation->sections.size(), 1u);
  EXPECT_EQ(lastShieldUpdate().presentation->sections[0].id, "needsInput");
  EXPECT_EQ(lastShieldUpdate().presentation->sections[0].cards[0].id, "claude:a");

  // The observations grow stale: the decision is "unavailable".
  scheduler.clock().advance(15);
  m.applyPolicy();
  for (BlockingChannel channel : allBlockingChannels()) {
    expectIssue(channel, std::nullopt);
    EXPECT_EQ(m.blockingReasonText(channel), "Still blocked while sessions reconnect.");
  }
  EXPECT_EQ(m.appBlockingReason(), "checkingSessions");
  EXPECT_EQ(m.browsingReason(), "checkingSessions");
  EXPECT_EQ(lastShieldUpdate().presentation, (AppBlockingPresentation{"checkingSessions", {}}));
  EXPECT_EQ(services->companion->reasons.back(), std::nullopt) << "devices get no carried block";
  EXPECT_EQ(published().snapshot.reason, "checkingSessions");
  EXPECT_TRUE(published().snapshot.sessions.empty());

  // Once the waiting session is seen again, not waiting, the block ends.
  deliver({session("claude:a", Status::working)});
  EXPECT_EQ(m.browsingReason(), "agentsWorking");
  EXPECT_EQ(lastShieldUpdate().presentation, std::nullopt);
}

TEST_F(PolicyPassTest, ShieldsShowTheListedSessionsBySection) {
  auto& m = startReady();
  const std::string noResume = "The CLI or session resume information is unavailable.";
  services->launcher.openChoices = {{"codex:b", {SessionOpenTarget::desktop, std::nullopt}},
                                    {"claude:c", {SessionOpenTarget::terminal, noResume}}};
  auto codex = session("codex:b", Status::completed);
  codex.navigation.desktopID = "0195e3a1-7c2b-7d40-9a51-3f2a6b8c9d10";
  auto old = session("claude:c", Status::idle);
  old.lastActivityAt = now().addingSeconds(-9000);
  deliver({session("claude:a", Status::needsAttention), old}, {codex});
  EXPECT_EQ(m.appBlockingReason(), "needsDecision");

  const auto& presentation = lastShieldUpdate().presentation;
  ASSERT_TRUE(presentation);
  ASSERT_EQ(presentation->sections.size(), 3u);
  EXPECT_EQ(presentation->sections[0].cards[0].id, "claude:a");
  EXPECT_EQ(presentation->sections[1].id, "recentlyWorking");
  EXPECT_EQ(presentation->sections[1].cards[0].id, "codex:b");
  EXPECT_EQ(presentation->sections[1].cards[0].open,
            (SessionOpenChoice{SessionOpenTarget::desktop, std::nullopt}))
      << "the pass's resolver decided";
  EXPECT_EQ(published().snapshot.sessions[1].openTarget, "Codex") << "and the link's target";
  EXPECT_EQ(presentation->sections[2].id, "inactive");
  EXPECT_EQ(presentation->sections[2].cards[0].id, "claude:c");
  EXPECT_EQ(presentation->sections[2].cards[0].lastActivity, old.lastActivityAt);
  EXPECT_EQ(presentation->sections[2].cards[0].open->unavailableReason, noResume);
  EXPECT_EQ(services->launcher.resolvers, 1) << "one predicate per pass";
}

TEST_F(PolicyPassTest, TheBridgeErrorIsSetOnceAndClearedByTheNextWrite) {
  auto& m = startReady();
  int& changes = countSignal(&AppModel::browserBridgeErrorChanged);
  connectChrome();
  blockContainer();
  deliver({});
  EXPECT_EQ(m.browserBridgeError(),
            "The browser extension cannot receive website rules. Check that Quillmere can write "
            "to its data folder.");
  expectIssue(websites, Kind::safariBridgeUnavailable,
              "The browser extension can’t receive website rules.", "Open Browser Settings");
  EXPECT_EQ(m.browsingReason(), "noAgentWorking") << "the rest of the pass goes on";
  EXPECT_EQ(m.appBlockingReason(), "noAgentWorking");
  scheduler.clock().advance(3);
  deliver({});
  EXPECT_EQ(changes, 1);

  std::filesystem::remove(container.path());
  deliver({});
  EXPECT_EQ(m.browserBridgeError(), std::nullopt);
  EXPECT_EQ(changes, 2);
  expectIssue(websites, std::nullopt);
  ASSERT_TRUE(readBrowsingPolicy(container.path(), now()));
}

// A container left open to others (by an older version, or made by hand) before the start is
// ours: the first write makes it private again.
TEST_F(PolicyPassTest, AContainerOpenToOthersBeforeTheStartIsMadePrivate) {
  std::filesystem::create_directories(container.path());
  ASSERT_EQ(::chmod(container.path().c_str(), 0755), 0);
  auto& m = startReady();
  deliver({});
  EXPECT_EQ(m.browserBridgeError(), std::nullopt);
  ASSERT_TRUE(readBrowsingPolicy(container.path(), now()));
  EXPECT_EQ(web_fixtures::modeOf(container.path()), 0700u);
}

TEST_F(PolicyPassTest, AContainerOfAnotherUserIsNotWrittenAndReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  std::filesystem::create_directories(container.path());
  ASSERT_EQ(::chmod(container.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(container.path().c_str(), 65534, 65534), 0);
  auto& m = startReady();
  deliver({});
  EXPECT_EQ(m.browserBridgeError(), AppModel::kBrowserBridgeErrorText);
  EXPECT_FALSE(std::filesystem::exists(container / "browsing-policy.json"));
  EXPECT_EQ(web_fixtures::modeOf(container.path()), 0755u);
}

TEST_F(PolicyPassTest, AnUnchangedPassNotifiesNobody) {
  auto& m = startReady();
  services->companion->paired = true;
  deliver({session("claude:a", Status::needsAttention)});
  scheduler.runPending();

  std::vector<int*> counts;
  for (auto signal : {&AppModel::isSetupCompleteChanged,
                      &AppModel::responseComparisonDateChanged,
                      &AppModel::overviewRequestChanged,
                      &AppModel::updateAvailableChanged,
                      &AppModel::enabledChannelsChanged,
                      &AppModel::blockingPausesChanged,
                      &AppModel::withinWorkingHoursChanged,
                      &AppModel::blockingScheduleChanged,
                      &AppModel::ignoredWorkingSessionIDsChanged,
                      &AppModel::websiteRulesChanged,
                      &AppModel::appRulesChanged,
                      &AppModel::appBlockingHasAccessibilityChanged,
                      &AppModel::appBlockingReasonChanged,
                      &AppModel::usageProfilesChanged,
                      &AppModel::observationsChanged,
                      &AppModel::browserBridgeErrorChanged,
                      &AppModel::chromeConnectedChanged,
                      &AppModel::sessionOpenErrorChanged,
                      &AppModel::menuBarLabelChanged,
                      &AppModel::browsingReasonChanged}) {
    counts.push_back(&countSignal(signal));
  }
  scheduler.clock().advance(3);
  m.applyPolicy();
  scheduler.runPending();
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(*counts[i], 0) << "signal " << i;
}

TEST_F(PolicyPassTest, ThePublicationCarriesTestCheckUpdateAndFirstBlockRequest) {
  safari.extensionEnabled = true;
  auto& m = startReady();
  m.refreshSafariExtension();
  scheduler.runPending();
  services->setup->startTest("youtube.com");
  services->setup->checkConnection();
  m.applyPolicy();

  const auto& publication = published();
  EXPECT_EQ(publication.setupTest, services->setup->activeTest());
  ASSERT_TRUE(publication.connectionCheck);
  EXPECT_EQ(publication.connectionCheck, services->setup->safariConnection().check());
  EXPECT_FALSE(publication.updateAvailable);
  EXPECT_TRUE(publication.recordFirstBlock) << "no first block is known yet";

  m.setUpdateAvailable(true);
  EXPECT_TRUE(published().updateAvailable) << "published at once, though nothing else changed";

  // The test ends in the pass once its time is up.
  scheduler.clock().advance(30);
  m.applyPolicy();
  EXPECT_EQ(services->setup->activeTest(), std::nullopt);
  EXPECT_EQ(published().setupTest, std::nullopt);

  // Once the first block is known, the extensions are no longer asked for it.
  services->appBlocker->block(now());
  ASSERT_TRUE(m.responseComparisonDate());
  m.applyPolicy();
  EXPECT_FALSE(published().recordFirstBlock);
}

}  // namespace
}  // namespace qm::app_model_test
