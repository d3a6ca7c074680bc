/*
 * Turns agent observations, the user's rules, the schedule and the pauses into what the app
 * shields, the website bridge and the companion devices act on. The rule and schedule setters
 * store a value, save it and run applyPolicy, which makes one shared decision, narrows it by each
 * channel's gate and hands out the results. That decision is kept between passes and rebuilt when
 * its inputs change. The observables feed the change signals and the menu bar label, and services
 * reach the model through a handle that stops resolving once the model is destroyed.
 */
#include "policy/app_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/files.h"
#include "observers/agent_root.h"
#include "platform/bundle_info.h"
#include "platform/installed_application.h"
#include "policy/app_model_memory.h"
#include "policy/app_model_settings.h"
#include "policy/companion_blocking_reason.h"

namespace qm {

namespace {

// The shields draw the Codex app's icon for Codex sessions and the Claude app's for Claude
// sessions; other provider names get none.
std::optional<std::string_view> shieldIconKey(std::string_view provider) {
  if (provider == "Codex" || provider == "Codex CLI") return "Codex";
  if (provider == "Claude" || provider == "Claude Code") return "Claude";
  return std::nullopt;
}

// Switches the first rule that `matches`; false when there is none or it is switched so already.
template <class Rule, class Matches>
bool switchFirstRule(std::vector<Rule>& rules, Matches matches, bool isEnabled) {
  auto rule = std::find_if(rules.begin(), rules.end(), matches);
  // The rule is changed in the caller's own copy of the list. The false result lets callers skip
  // the save and the policy pass when nothing would change.
  if (rule == rules.end() || rule->isEnabled == isEnabled) return false;
  rule->isEnabled = isEnabled;
  return true;
}

// The reasons count only for the blocked status, where one channel still checking sessions is
// enough to choose the reconnecting text.
std::string_view menuBarTitle(ObservedSessionSummary::MenuBarStatus status,
                              const std::vector<std::string>& reasons) {
  using Status = ObservedSessionSummary::MenuBarStatus;
  switch (status) {
    case Status::paused: return "Website and app blocking are unavailable.";
    case Status::blocked:
      return std::find(reasons.begin(), reasons.end(), kCheckingSessionsReason) != reasons.end()
                 ? "Still blocked while sessions reconnect."
                 : "No monitored agent is working.";
    case Status::needsInput: return "An observed session needs your input.";
    case Status::working: return "Your agents are working.";
    case Status::idle: return "All observed sessions are idle.";
    case Status::inactive: return "Waiting for live sessions.";
  }
  // Reached only by a value outside the listed ones; without a default case, a compiler can warn
  // when a new status is not handled.
  return "Waiting for live sessions.";
}

// The folder as an absolute, lexically normal path without a trailing separator; empty when it
// cannot be made absolute.
std::filesystem::path standardizedFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  // The overload with an error code keeps a failure from throwing. Symbolic links are not
  // resolved, so two names of one folder count as two folders.
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return {};
  return normalizedPath(absolute);
}

// The snapshot as the website channel publishes it: everything but the continuity's id sets,
// which the bridge neither compares nor writes, with the session list shared, not copied.
BrowsingSnapshot publishedContent(const BrowsingSnapshot& snapshot) {
  // Fields are copied one by one, so a field added to the snapshot reaches the bridge only when it
  // is added here too.
  BrowsingSnapshot content;
  content.version = snapshot.version;
  content.expiresAt = snapshot.expiresAt;
  content.websites = snapshot.websites;
  content.reason = snapshot.reason;
  content.sessionID = snapshot.sessionID;
  content.sessionTitle = snapshot.sessionTitle;
  content.sessions = snapshot.sessions;
  content.idleConfirmedByRollout = snapshot.idleConfirmedByRollout;
  return content;
}

}  // namespace

// Hashes a text once and serves repeats from the map. The returned reference points into that map
// and ends when a later call with a new text finds 4096 entries and clears it, so a caller that
// needs the result for longer has to copy it.
const std::string& AppModelMemory::hashedIdentifier(const std::string& text) {
  auto known = hashedIdentifiers.find(text);
  if (known != hashedIdentifiers.end()) return known->second;
  // An overview holds at most 300 sessions and 40 accounts.
  if (hashedIdentifiers.size() >= 4096) hashedIdentifiers.clear();
  return hashedIdentifiers.emplace(text, CompanionOverview::hashedIdentifier(text)).first->second;
}

AppModel::AppModel(UserDefaults& defaults, std::unique_ptr<AppModelServices> services,
                   Scheduler& mainScheduler, const Clock& clock, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      services_(std::move(services)),
      scheduler_(mainScheduler),
      clock_(clock),
      memory_(std::make_unique<AppModelMemory>()),
      self_(std::make_shared<AppModel*>(this)) {
  // The services are made in this order, with these arguments, as the application expects: the
  // companion host and the notification center restore their own settings from the same store.
  setup_ = services_->makeSetupReadiness();
  appBlocker_ = services_->makeAppBlocker();
  browserBridge_ = services_->makeBrowserBridge();

  // Fields are set straight from the store: the setters would write back and run a pass.
  const std::int64_t setupVersion = AppModelSettings::setupIntroductionVersion(defaults_);
  isSetupComplete_.set(setupVersion > 0);
  // The companion host is told whether setup is complete, so the flag has to be restored before
  // this line.
  companion_ = services_->makeCompanionHost(defaults_, isSetupComplete_.get());

  firstBlockDirectory_ = BundleInfo::appGroupContainer();
  if (firstBlockDirectory_) {
    if (auto date = services_->readFirstBlockReceipt(*firstBlockDirectory_)) {
      responseComparisonDate_.set(*date);
    }
  }

  // The second argument is true exactly when setup is not complete: version 0 gives true, version
  // 1 gives false.
  notifications_ = services_->makeNotificationCenter(defaults_, setupVersion < 1);

  usageProfiles_.set(AppModelSettings::usageProfiles(defaults_));
  enabledChannels_.set(AppModelSettings::enabledChannels(defaults_));

  const Date now = clock_.now();
  std::map<BlockingChannel, ActiveBlockingPause> pauses;
  for (BlockingChannel channel : allBlockingChannels()) {
    // Restoring may also write: an end date that has passed is removed from the store.
    if (auto restored = restoredPause(channel, defaults_, now)) {
      pauses.insert_or_assign(restored->first, restored->second);
    }
  }
  blockingPauses_.set(std::move(pauses));

  blockingSchedule_.set(AppModelSettings::schedule(defaults_));
  // Derived from the schedule restored just above, and from the same moment the pauses were judged
  // by.
  withinWorkingHours_.set(blockingSchedule_.get().isActive(now));
  ignoredWorkingSessionIDs_.set(AppModelSettings::ignoredWorkingSessionIDs(defaults_));
  websiteRules_.set(WebsiteRule::load(defaults_));
  appRules_.set(AppBlockingRule::load(defaults_));

  // Comes after the receipt is read, because the first-block recorder is installed only when no
  // date is known. The signals are connected after the restoring too, and no policy pass runs in
  // the constructor.
  installServiceCallbacks();
  forwardChangeSignals();
  trackMenuBarLabel();
}

AppModel::~AppModel() {
  // Callbacks that services run from now on find no model.
  self_.reset();
}

void AppModel::installServiceCallbacks() {
  companion_->setShowOnMac([self = Self(self_)] {
    if (auto model = self.lock()) (*model)->requestOverview();
  });

  appBlocker_->setProviderIcon(
      [icons = services_->providerIcons()](std::string_view provider) -> std::optional<QImage> {
        auto key = shieldIconKey(provider);
        // A provider without a key and a missing icon source both end in no icon. This handler
        // needs nothing from the model, so it holds only the icon source.
        if (!key || !icons) return std::nullopt;
        return icons(*key);
      });

  // Only while no first block is known: the recorder removes itself once one is.
  if (!responseComparisonDate_.get()) {
    appBlocker_->setDidBlock([self = Self(self_)](Date moment) {
      if (auto model = self.lock()) (*model)->recordFirstBlock(moment);
    });
  }

  // The desktop's word on app blocking may change between passes (our GNOME Shell extension
  // turned on, off or loaded); the views follow it at once.
  services_->accessibilityTrust().setChangeHandler([self = Self(self_), &scheduler = scheduler_] {
    // The handle is locked inside the posted task, not here, because the model may be destroyed
    // between the posting and the run.
    scheduler.post([self] {
      if (auto model = self.lock()) (*model)->refreshAccessibility();
    });
  });

  // The click arrives while the shield handles its event; the opening starts after it.
  appBlocker_->setOpenSession([self = Self(self_), &scheduler = scheduler_](const std::string& id) {
    // The id is captured by value, since the parameter is a reference that the posted task may
    // outlive.
    scheduler.post([self, id] {
      if (auto model = self.lock()) (*model)->openSessionFromShield(id);
    });
  });
}

// Emits a signal without arguments when the observable notifies; listeners read the new value from
// the model. The subscription captures a bare pointer to the model, so the entries in
// signalForwarding_ must not outlive it.
template <class T, ObservableNotification kNotification>
void AppModel::forward(Observable<T, kNotification>& value, void (AppModel::*signal)()) {
  signalForwarding_.push_back(value.subscribe([this, signal](const T&) { emit(this->*signal)(); }));
}

// A new observable property needs its own line here for its changes to be forwarded as a signal.
void AppModel::forwardChangeSignals() {
  forward(isSetupComplete_, &AppModel::isSetupCompleteChanged);
  forward(responseComparisonDate_, &AppModel::responseComparisonDateChanged);
  forward(overviewRequest_, &AppModel::overviewRequestChanged);
  forward(updateAvailable_, &AppModel::updateAvailableChanged);
  forward(enabledChannels_, &AppModel::enabledChannelsChanged);
  forward(blockingPauses_, &AppModel::blockingPausesChanged);
  forward(withinWorkingHours_, &AppModel::withinWorkingHoursChanged);
  forward(blockingSchedule_, &AppModel::blockingScheduleChanged);
  forward(ignoredWorkingSessionIDs_, &AppModel::ignoredWorkingSessionIDsChanged);
  forward(websiteRules_, &AppModel::websiteRulesChanged);
  forward(appRules_, &AppModel::appRulesChanged);
  forward(appBlockingHasAccessibility_, &AppModel::appBlockingHasAccessibilityChanged);
  forward(appBlockingMissingAccess_, &AppModel::appBlockingMissingAccessChanged);
  forward(appBlockingReason_, &AppModel::appBlockingReasonChanged);
  forward(usageProfiles_, &AppModel::usageProfilesChanged);
  forward(observations_, &AppModel::observationsChanged);
  forward(browserBridgeError_, &AppModel::browserBridgeErrorChanged);
  forward(chromeConnected_, &AppModel::chromeConnectedChanged);
  forward(sessionOpenError_, &AppModel::sessionOpenErrorChanged);
  forward(menuBarLabel_, &AppModel::menuBarLabelChanged);
  forward(browsingReason_, &AppModel::browsingReasonChanged);
}

// ---- Assignments with effects.

void AppModel::setBlockingSchedule(BlockingSchedule schedule) {
  blockingSchedule_.set(std::move(schedule));
  AppModelSettings::saveSchedule(blockingSchedule_.get(), defaults_);
  // Until this pass recomputes it, withinWorkingHours_ still follows the previous schedule.
  applyPolicy();
}

void AppModel::setIgnoredWorkingSessionIDs(std::set<std::string> ids) {
  ignoredWorkingSessionIDs_.set(std::move(ids));
  AppModelSettings::saveIgnoredWorkingSessionIDs(ignoredWorkingSessionIDs_.get(), defaults_);
  applyPolicy();
}

void AppModel::setWebsiteRules(std::vector<WebsiteRule> rules) {
  websiteRules_.set(std::move(rules));
  WebsiteRule::save(websiteRules_.get(), defaults_);
  // A test of a website that is no longer blocked could never be confirmed.
  const auto& test = setup_->activeTest();
  // Switching the tested website off ends the test just as removing it does. This comes before the
  // pass because the pass publishes the active test.
  if (test && !hasEnabledWebsiteRule(test->domain)) setup_->cancelTest();
  applyPolicy();
}

void AppModel::setAppRules(std::vector<AppBlockingRule> rules) {
  appRules_.set(std::move(rules));
  AppBlockingRule::save(appRules_.get(), defaults_);
  applyPolicy();
}

void AppModel::setUsageProfiles(std::vector<UsageProfile> profiles) {
  usageProfiles_.set(std::move(profiles));
  AppModelSettings::saveUsageProfiles(usageProfiles_.get(), defaults_);
  // Profiles matter to the monitor and not to the policy directly, so no pass runs here. Without a
  // monitor the list is only kept and saved.
  if (monitor_) monitor_->setProfiles(usageProfiles_.get());
}

void AppModel::clearSessionOpenError() { sessionOpenError_.set(std::nullopt); }

void AppModel::setUpdateAvailable(bool available) {
  // The flag travels in the website publication, so a change needs a pass; setting the same value
  // again does not cause one.
  if (updateAvailable_.set(available)) applyPolicy();
}

// A fresh random value makes every request a change, so asking twice in a row notifies twice.
void AppModel::requestOverview() { overviewRequest_.set(Uuid::random()); }

// ---- The policy pass.

void AppModel::applyPolicy() {
  // One reading of the clock serves the whole pass, so that pauses, working hours, the decision
  // and its expiry agree. timeFactsAt also keeps its result for one exact moment.
  const Date now = clock_.now();
  // Asked whether or not a decision is made: the open controls follow the answers through it.
  const std::uint64_t openAnswers = services_->sessionLauncher().checkAnswers();

  // Pauses that are over end here; ending one runs no pass of its own.
  for (BlockingChannel channel : allBlockingChannels()) {
    // Has to happen before the gates are asked: gateIssue takes any pause it finds as running and
    // does not look at its end.
    if (auto pause = activePause(channel); pause && pause->isOver(now)) {
      setPause(std::nullopt, channel);
    }
  }
  // Also needed before the gates, which read this value and not the schedule.
  withinWorkingHours_.set(blockingSchedule().isActive(now));

  std::vector<std::string> domains = enabledWebsites();
  const std::optional<BlockingIssue> websiteGate = gateIssue(BlockingChannel::websites);
  const bool websitesActive = !websiteGate;
  std::set<std::string> appIDs = enabledAppBundleIDs();
  // Apps need at least one enabled rule to be active, whereas the website channel stays active
  // with an empty list of domains.
  const bool appsActive = !gateIssue(BlockingChannel::apps) && !appIDs.empty();

  // Stands in for the decision wherever a channel is gated, app access is missing, or no decision
  // was made.
  BrowsingSnapshot allow;
  allow.version = 1;
  allow.expiresAt = BrowsingSnapshot::expiresAtFor(now);
  allow.websites = domains;
  allow.reason = std::string(kManualAllowReason);

  // The decision costs the most, so it is made only when someone acts on it, and made again
  // only when something it rests on changed.
  const bool hasDevices = companion_->hasDevices();
  std::shared_ptr<const BrowsingSnapshot> decided;
  if (websitesActive || appsActive || hasDevices) {
    decided = currentDecision(domains, now, openAnswers);
  }
  // The reference stays valid for the whole pass because decided shares ownership of what it
  // points to. It must stay a reference: presentationOf recognizes the kept decision by its
  // address, and a copy would miss the kept presentation.
  const BrowsingSnapshot& decision = decided ? *decided : allow;

  // Devices block only within working hours after setup, and on the decision as it is: the
  // continuity's carried block is for this computer's channels.
  std::optional<CompanionBlockingReason> companionReason;
  // The channel switches and pauses are not consulted here, so pausing websites on this computer
  // does not by itself change the reason sent to devices.
  if (withinWorkingHours() && isSetupComplete()) {
    companionReason = companionBlockingReason(decision.reason);
  }
  if (hasDevices) {
    if (const CompanionOverview* overview = currentCompanionOverview(now)) {
      companion_->updateOverview(*overview);
    }
  }
  companion_->updatePolicy(companionReason);

  // While the app channel is inactive the desktop is not asked in this pass, and the last known
  // answer stands.
  if (appsActive) refreshAccessibility();
  const BrowsingSnapshot& appSnapshot =
      appsActive && appBlockingHasAccessibility() ? decision : allow;
  // An empty result means the given snapshot applies unchanged; otherwise the carried one replaces
  // it. Each channel has its own continuity, so a block carried for apps does not spill over to
  // websites.
  const std::optional<BrowsingSnapshot> appCarried = appBlockingContinuity_.carry(appSnapshot);
  const BrowsingSnapshot& appResult = appCarried ? *appCarried : appSnapshot;
  // Taken after the carry, so that blockingIssue and the menu bar describe what is in force and
  // not merely what was decided.
  appBlockingReason_.set(appResult.reason);
  // Provides the storage for a presentation that is not kept with the decision, and so has to live
  // until the update below has returned.
  std::optional<AppBlockingPresentation> presentation;
  // The ids are passed whether or not the channel is gated; the gate takes effect through the
  // snapshot alone.
  appBlocker_->update(appIDs, presentationOf(appResult, presentation));

  const BrowsingSnapshot& websiteSnapshot = websitesActive ? decision : allow;
  const std::optional<BrowsingSnapshot> websiteCarried =
      browsingContinuity_.carry(websiteSnapshot);
  BrowserPolicyPublication publication;
  publication.snapshot = publishedContent(websiteCarried ? *websiteCarried : websiteSnapshot);
  browsingReason_.set(publication.snapshot.reason);

  // Comes before the active test is read for the publication below, so that the expiry is settled
  // first.
  setup_->expireTestIfNeeded();

  if (websiteGate) {
    if (auto restriction = websiteGate->websiteRestriction()) {
      publication.websiteRestriction = std::string(*restriction);
    }
  }
  // The snapshot lists only the enabled domains, so the switched-off ones travel separately.
  for (const auto& rule : websiteRules()) {
    if (!rule.isEnabled) publication.disabledWebsites.push_back(rule.domain);
  }
  if (isSetupComplete()) publication.setupTest = setup_->activeTest();
  publication.connectionCheck = setup_->safariConnection().check();
  publication.updateAvailable = updateAvailable();
  // The bridge is asked to record the first block only as long as no date is known, the same
  // condition under which the app blocker keeps its recorder.
  publication.recordFirstBlock = isSetupComplete() && !responseComparisonDate();

  // The outcome is written on every pass, so an error disappears with the next publication that
  // succeeds. blockingIssue reads it for the website channel.
  if (browserBridge_->publish(publication)) {
    browserBridgeError_.set(std::nullopt);
  } else {
    browserBridgeError_.set(std::string(kBrowserBridgeErrorText));
  }
}

// The pointers lead into the observed map and must not be kept beyond the next change of the
// observations.
std::vector<const ProviderObservation*> AppModel::observationPointers() const {
  std::vector<const ProviderObservation*> latest;
  for (const auto& [provider, observation] : observations()) latest.push_back(&observation);
  return latest;
}

// Recomputes the facts only when the moment or the observations' revision differs from the last
// call. The returned reference points into the memory, and a later call may overwrite its text.
const std::string& AppModel::timeFactsAt(Date now) const {
  AppModelMemory& memory = *memory_;
  if (memory.factsAt != now || memory.factsRevision != memory.observationsRevision) {
    memory.facts = BrowsingSnapshot::timeFacts(observationPointers(), now);
    memory.factsAt = now;
    memory.factsRevision = memory.observationsRevision;
  }
  return memory.facts;
}

std::shared_ptr<const BrowsingSnapshot> AppModel::currentDecision(
    const std::vector<std::string>& websites, Date now, std::uint64_t openAnswers) {
  AppModelMemory& memory = *memory_;
  const std::string& facts = timeFactsAt(now);
  const auto& kept = memory.decision;
  // Five inputs have to match for the kept decision to be used again. If a second passes and all
  // five are equal, the same decision is returned with a later expiry; if the passing time alone
  // alters the facts, a new one is made.
  if (!kept || kept->observationsRevision != memory.observationsRevision ||
      kept->openAnswers != openAnswers || kept->websites != websites ||
      kept->ignoredWorkingSessionIDs != ignoredWorkingSessionIDs() || kept->timeFacts != facts) {
    SessionOpener::OpenChoices choose = services_->sessionLauncher().openChoiceResolver();
    auto decision = std::make_shared<AppModelMemory::Decision>();
    decision->observationsRevision = memory.observationsRevision;
    decision->timeFacts = facts;
    decision->websites = websites;
    decision->ignoredWorkingSessionIDs = ignoredWorkingSessionIDs();
    decision->openAnswers = openAnswers;
    // Each open choice made while deciding is recorded beside the snapshot. The presentation is
    // built from these same choices, so the shield cannot contradict the decision about whether a
    // session opens in the desktop app.
    decision->snapshot = BrowsingSnapshot::decide(
        observationPointers(), websites, now, ignoredWorkingSessionIDs(),
        [&openChoices = decision->openChoices, &choose](const AgentSession& session) {
          // If the same session id is asked about again, the later choice replaces the earlier
          // one.
          return openChoices.insert_or_assign(session.id, choose(session))
              .first->second.opensInDesktop();
        });
    // Replaced only once it is fully built. The new decision has no presentation yet, which makes
    // presentationOf build one on first use, and a caller still holding the previous snapshot
    // keeps that one alive.
    memory.decision = std::move(decision);
  }
  // The expiry is no part of the comparison above, so it is renewed on a reused decision as well.
  // Holders of an earlier pointer to the same decision see the new value.
  memory.decision->snapshot.expiresAt = BrowsingSnapshot::expiresAtFor(now);
  // The snapshot, sharing the ownership of the whole kept decision.
  return std::shared_ptr<const BrowsingSnapshot>(memory.decision, &memory.decision->snapshot);
}

const std::optional<AppBlockingPresentation>& AppModel::presentationOf(
    const BrowsingSnapshot& snapshot, std::optional<AppBlockingPresentation>& scratch) {
  auto& kept = memory_->decision;
  // Compares addresses, not contents: only the kept snapshot itself may use the presentation
  // stored with it.
  if (kept && &snapshot == &kept->snapshot) {
    // There are two levels of optional here. The outer one tells whether the presentation was
    // made, the inner one whether there is anything to present, so an empty outcome is remembered
    // too.
    if (!kept->presentation) kept->presentation = makePresentation(snapshot, kept->openChoices);
    return *kept->presentation;
  }
  // A snapshot carried over from an earlier decision: its sessions' open choices are the latest
  // known.
  static const std::map<std::string, SessionOpenChoice> kNoChoices;
  // The result lives in the caller's variable and leaves the kept presentation untouched.
  scratch = makePresentation(snapshot, kept ? kept->openChoices : kNoChoices);
  return scratch;
}

// Names the first obstacle that does not depend on rules, sessions or services. The order decides
// which one is reported: a channel that is both switched off and paused reports being switched
// off.
std::optional<BlockingIssue> AppModel::gateIssue(BlockingChannel channel) const {
  using Kind = BlockingIssue::Kind;
  if (!isSetupComplete()) return BlockingIssue(Kind::setupRequired);
  if (!enabledChannels().contains(channel)) return BlockingIssue(Kind::disabled);
  if (auto pause = activePause(channel)) return BlockingIssue::paused(*pause);
  if (!withinWorkingHours()) return BlockingIssue(Kind::outsideWorkingHours);
  return std::nullopt;
}

// Adds to the gate the obstacles from rules, access and connections, and last the reason in force.
// Access, bridge error and reason are values left by earlier updates; nothing is refreshed here,
// so the answer is as recent as they are.
std::optional<BlockingIssue> AppModel::blockingIssue(BlockingChannel channel) const {
  using Kind = BlockingIssue::Kind;
  if (auto gate = gateIssue(channel)) return gate;
  auto anyEnabled = [](const auto& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const auto& rule) { return rule.isEnabled; });
  };
  if (channel == BlockingChannel::apps) {
    if (appRules().empty()) return BlockingIssue(Kind::noRules);
    if (!anyEnabled(appRules())) return BlockingIssue(Kind::rulesDisabled);
    if (!appBlockingHasAccessibility()) {
      return BlockingIssue::accessibility(appBlockingMissingAccess());
    }
  } else {
    if (websiteRules().empty()) return BlockingIssue(Kind::noRules);
    if (!anyEnabled(websiteRules())) return BlockingIssue(Kind::rulesDisabled);
    // Linux has no Safari, so without the Chrome extension nothing blocks a website, whether
    // or not this build names one.
    if (!chromeConnected()) return BlockingIssue(Kind::browserExtensionDisconnected);
    if (browserBridgeError()) return BlockingIssue(Kind::safariBridgeUnavailable);
  }
  const std::string& reason =
      channel == BlockingChannel::apps ? appBlockingReason() : browsingReason();
  if (!isSessionDecidedReason(reason)) return BlockingIssue(Kind::sessionStatusUncertain);
  return std::nullopt;
}

std::string_view AppModel::blockingReasonText(BlockingChannel channel) const {
  // The qualified name reaches the free function, which takes a reason; the plain name would find
  // this member, which takes a channel.
  return qm::blockingReasonText(channel == BlockingChannel::apps ? appBlockingReason()
                                                                 : browsingReason());
}

std::optional<AppBlockingPresentation> AppModel::makePresentation(
    const BrowsingSnapshot& snapshot, const std::map<std::string, SessionOpenChoice>& openChoices) {
  return AppBlockingPresentation::make(snapshot, openChoices);
}

void AppModel::refreshAccessibility() {
  AccessibilityTrust& trust = services_->accessibilityTrust();
  const bool trusted = trust.isProcessTrusted();
  // Set before the flag, so that whoever reacts to the flag finds the matching detail. While
  // access is granted the value is only a filler, as blockingIssue reads it only when access is
  // missing.
  appBlockingMissingAccess_.set(trusted ? MissingAccess::required : trust.missingAccess());
  appBlockingHasAccessibility_.set(trusted);
}

void AppModel::turnOnAppBlockingAccess() {
  services_->accessibilityTrust().turnOnAccess();
  // Reads the state again at once; no policy pass runs here.
  refreshAccessibility();
}

// ---- Views of the rules and sessions.

std::vector<std::string> AppModel::enabledWebsites() const {
  // Keeps the order of the rules. currentDecision compares this list element by element, so merely
  // reordering enabled rules leads to a new decision.
  std::vector<std::string> domains;
  for (const auto& rule : websiteRules()) {
    if (rule.isEnabled) domains.push_back(rule.domain);
  }
  return domains;
}

std::set<std::string> AppModel::enabledAppBundleIDs() const {
  std::set<std::string> ids;
  for (const auto& rule : appRules()) {
    if (rule.isEnabled) ids.insert(rule.id);
  }
  return ids;
}

bool AppModel::hasEnabledWebsiteRule(std::string_view domain) const {
  const auto& rules = websiteRules();
  return std::any_of(rules.begin(), rules.end(), [&](const WebsiteRule& rule) {
    return rule.isEnabled && rule.domain == domain;
  });
}

std::vector<AgentSession> AppModel::sessions() const {
  std::vector<AgentSession> all;
  for (const AgentSession* session : sessionPointers()) all.push_back(*session);
  return all;
}

// Joins the visible sessions and the catalog sessions of each provider. The pointers lead into the
// observations and end with their next change; sessions() returns copies for callers that need
// them longer.
std::vector<const AgentSession*> AppModel::sessionPointers() const {
  std::vector<const AgentSession*> all;
  for (const auto& [provider, observation] : observations()) {
    std::vector<const AgentSession*> visible = observation.visibleSessionPointers();
    all.insert(all.end(), visible.begin(), visible.end());
    for (const AgentSession& session : observation.catalogSessions) all.push_back(&session);
  }
  return all;
}

// Leaves out the catalog sessions that sessionPointers includes, so they have no influence on the
// menu bar status.
ObservedSessionSummary AppModel::sessionSummary() const {
  std::vector<const AgentSession*> visible;
  for (const auto& [provider, observation] : observations()) {
    std::vector<const AgentSession*> sessions = observation.visibleSessionPointers();
    visible.insert(visible.end(), sessions.begin(), sessions.end());
  }
  return ObservedSessionSummary(visible);
}

std::vector<ProviderObservation> AppModel::usageObservations() const {
  std::vector<ProviderObservation> withUsage;
  // The fixed list sets the order of the result, Codex before Claude, whatever the order of the
  // map. One account with a usage window, an exhaustion time or an unavailable quota is enough to
  // include the provider.
  for (const char* provider : {"Codex", "Claude"}) {
    auto observation = observations().find(provider);
    if (observation == observations().end()) continue;
    const auto& accounts = observation->second.usageAccounts;
    if (std::any_of(accounts.begin(), accounts.end(), [](const ProviderUsageAccount& account) {
          return !account.windows.empty() || account.exhaustedUntil || account.quotaUnavailable;
        })) {
      withUsage.push_back(observation->second);
    }
  }
  return withUsage;
}

std::optional<std::string> AppModel::accountLabel(const AgentSession& session) const {
  // Tests the beginning of the name, so "Codex CLI" looks under "Codex"; a name that does not
  // start that way looks under "Claude".
  const char* key = session.provider.starts_with("Codex") ? "Codex" : "Claude";
  auto observation = observations().find(key);
  if (observation == observations().end()) return std::nullopt;
  return observation->second.accountLabel(session);
}

// ---- The menu bar.

AppModel::MenuBarLabel AppModel::makeMenuBarLabel() const {
  using Status = ObservedSessionSummary::MenuBarStatus;
  if (!isSetupComplete()) return {Status::inactive, "Finish setup to start blocking."};
  // The reasons of the channels that can block.
  std::vector<std::string> reasons;
  if (!blockingIssue(BlockingChannel::websites)) reasons.push_back(browsingReason());
  if (!blockingIssue(BlockingChannel::apps)) reasons.push_back(appBlockingReason());
  const Status status = sessionSummary().menuBarStatus(reasons);
  return {status, std::string(menuBarTitle(status, reasons))};
}

// Each posted run calls this method again, so the label and the watch on the values behind it are
// renewed together.
void AppModel::trackMenuBarLabel() {
  // The handler runs while a watched value is being changed, so it only posts; the label is
  // computed afresh, from the changed state, in the posted task.
  MenuBarLabel label = menuBarTracking_.track(
      [this] { return makeMenuBarLabel(); },
      [self = Self(self_), &scheduler = scheduler_] {
        scheduler.post([self] {
          if (auto model = self.lock()) (*model)->trackMenuBarLabel();
        });
      });
  menuBarLabel_.set(std::move(label));
}

// ---- Usage profiles.

void AppModel::addUsageProfile(UsageLimitProbeProvider provider,
                               const std::filesystem::path& directory) {
  // Both folders are brought to the same form before they are compared: "/data/a/../b/" becomes
  // "/data/b".
  const std::filesystem::path folder = standardizedFolder(directory);
  if (folder.empty()) return;
  // The default folder is always observed.
  if (folder == standardizedFolder(defaultAgentRoot(provider, homeDirectory()))) return;
  struct stat info {};
  // stat follows symbolic links, so a link to a folder is accepted and listed under its own path.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const auto& profiles = usageProfiles();
  // Provider and folder must both match to count as a duplicate, so one folder may be listed once
  // for each provider.
  if (std::any_of(profiles.begin(), profiles.end(), [&](const UsageProfile& profile) {
        return profile.provider == provider && normalizedPath(profile.directory) == folder;
      })) {
    return;
  }
  std::vector<UsageProfile> added = profiles;
  added.push_back(UsageProfile{provider, folder});
  setUsageProfiles(std::move(added));
}

void AppModel::removeUsageProfile(const UsageProfile& profile) {
  std::vector<UsageProfile> profiles = usageProfiles();
  std::erase(profiles, profile);
  // Runs even when the profile was not in the list; the unchanged list is then saved and handed to
  // the monitor again.
  setUsageProfiles(std::move(profiles));
}

// ---- Opening sessions.

void AppModel::openSession(const std::optional<AgentSession>& session,
                           std::function<void()> done) {
  // Cleared first, so that an error shown afterwards belongs to this attempt.
  sessionOpenError_.set(std::nullopt);
  if (!session) {
    sessionOpenError_.set(std::string(kSessionUnavailableText));
    if (done) done();
    return;
  }
  services_->sessionLauncher().open(
      *session, [self = Self(self_), done = std::move(done)](std::optional<std::string> error) {
        auto model = self.lock();
        // When the model is gone, done is not called either, so a caller cannot count on it after
        // the model's end.
        if (!model) return;
        if (error) (*model)->sessionOpenError_.set(std::move(*error));
        if (done) done();
      });
}

void AppModel::openSessionFromShield(const std::string& sessionID) {
  // Whatever its status: a finished session can still be opened.
  openSessionShowingErrors(findSession(sessionID, false), {});
}

// ---- Rule operations.

bool AppModel::addAppRules(const std::vector<std::filesystem::path>& urls) {
  std::vector<AppBlockingRule> rules = appRules();
  // Turns false as soon as one path is refused, yet the others are still added: two ordinary apps
  // and a terminal give two rules and the result false.
  bool accepted = true;
  const std::string ownIdentifier = BundleInfo::bundleIdentifier();
  for (const auto& url : urls) {
    auto application = InstalledApplication::fromURL(url);
    if (!application || application->id == ownIdentifier ||
        AppBlockingRule::neverBlockedBundleIDs().contains(application->id)) {
      accepted = false;
      continue;
    }
    auto existing = std::find_if(rules.begin(), rules.end(), [&](const AppBlockingRule& rule) {
      return rule.id == application->id;
    });
    if (existing != rules.end()) {
      // Choosing a known app again refreshes its name and path but leaves its switch alone, so a
      // rule that was turned off stays off.
      existing->name = application->name;
      existing->bundlePath = url.string();
    } else {
      rules.push_back({application->id, application->name, true, url.string()});
    }
  }
  // Compares whole rules, so choosing the same apps again without any difference causes neither a
  // save nor a pass.
  if (rules != appRules()) setAppRules(std::move(rules));
  return accepted;
}

bool AppModel::isAppRuleEnabled(std::string_view id) const {
  const auto& rules = appRules();
  auto rule = std::find_if(rules.begin(), rules.end(),
                           [&](const AppBlockingRule& candidate) { return candidate.id == id; });
  return rule != rules.end() && rule->isEnabled;
}

void AppModel::setAppRule(std::string_view id, bool isEnabled) {
  std::vector<AppBlockingRule> rules = appRules();
  auto matches = [&](const AppBlockingRule& rule) { return rule.id == id; };
  if (switchFirstRule(rules, matches, isEnabled)) setAppRules(std::move(rules));
}

void AppModel::removeAppRule(std::string_view id) {
  std::vector<AppBlockingRule> rules = appRules();
  std::erase_if(rules, [&](const AppBlockingRule& rule) { return rule.id == id; });
  setAppRules(std::move(rules));
}

bool AppModel::addWebsiteRule(std::string_view text) {
  auto rule = WebsiteRule::newRule(text, websiteRules());
  // The current rules are passed along with the text, and a text that yields no rule leaves
  // everything unchanged.
  if (!rule) return false;
  std::vector<WebsiteRule> rules = websiteRules();
  rules.push_back(std::move(*rule));
  setWebsiteRules(std::move(rules));
  return true;
}

AppModel::WebsiteRuleAdder AppModel::addWebsiteRuleFromInbox() {
  // The returned function may outlive the model and then does nothing. It also drops the result,
  // so a refused domain goes unreported.
  return [self = Self(self_)](const std::string& domain) {
    if (auto model = self.lock()) (*model)->addWebsiteRule(domain);
  };
}

void AppModel::setWebsiteRule(std::string_view domain, bool isEnabled) {
  std::vector<WebsiteRule> rules = websiteRules();
  auto matches = [&](const WebsiteRule& rule) { return rule.domain == domain; };
  if (switchFirstRule(rules, matches, isEnabled)) setWebsiteRules(std::move(rules));
}

void AppModel::removeWebsiteRule(std::string_view domain) {
  std::vector<WebsiteRule> rules = websiteRules();
  std::erase_if(rules, [&](const WebsiteRule& rule) { return rule.domain == domain; });
  setWebsiteRules(std::move(rules));
}

// ---- Channel switches, pauses, setup and ignored sessions.

void AppModel::enableBlocking(BlockingChannel channel) {
  std::set<BlockingChannel> channels = enabledChannels();
  channels.insert(channel);
  enabledChannels_.set(std::move(channels));
  defaults_.set(AppModelSettings::switchKey(channel), true);
  // Switching a channel on also ends its pause, which would otherwise still gate it. setPause runs
  // no pass of its own, hence the call after it.
  setPause(std::nullopt, channel);
  applyPolicy();
}

std::optional<ActiveBlockingPause> AppModel::activePause(BlockingChannel channel) const {
  const auto& pauses = blockingPauses();
  auto pause = pauses.find(channel);
  // A pause that is found may already be over; callers that care compare its end themselves.
  if (pause == pauses.end()) return std::nullopt;
  return pause->second;
}

// Updates the pauses in memory and the stored end date together, and leaves the policy pass to the
// caller, which lets applyPolicy itself use it without recursion.
void AppModel::setPause(std::optional<ActiveBlockingPause> pause, BlockingChannel channel) {
  std::map<BlockingChannel, ActiveBlockingPause> pauses = blockingPauses();
  if (pause) {
    pauses.insert_or_assign(channel, *pause);
  } else {
    pauses.erase(channel);
  }
  blockingPauses_.set(std::move(pauses));
  // A pause until restart is never stored, so it ends with the process.
  const std::string key = AppModelSettings::pauseKey(channel);
  if (pause && pause->endDate()) {
    defaults_.set(key, *pause->endDate());
  } else {
    // Also clears the date of an earlier timed pause when one until restart takes its place;
    // otherwise the old pause could return with the next start.
    defaults_.remove(key);
  }
}

void AppModel::pauseBlocking(BlockingChannel channel, BlockingPauseOption option) {
  const Date now = clock_.now();
  if (!enabledChannels().contains(channel)) return;
  // A running pause is neither replaced nor extended; one whose end has passed no longer runs,
  // even before the policy pass removes it.
  if (auto current = activePause(channel); current && !current->isOver(now)) return;
  auto pause = option.activePause(now);
  if (!pause) return;
  setPause(pause, channel);
  applyPolicy();
}

std::optional<std::pair<BlockingChannel, ActiveBlockingPause>> AppModel::restoredPause(
    BlockingChannel channel, UserDefaults& defaults, Date now) {
  const std::string key = AppModelSettings::pauseKey(channel);
  auto stored = defaults.value(key);
  if (!stored) return std::nullopt;
  auto end = stored->dateValue();
  if (!end) return std::nullopt;
  // An end equal to the present moment counts as over. A past date is removed from the store,
  // while a value that is not a date is ignored and left there.
  if (*end > now) return std::pair(channel, ActiveBlockingPause::until(*end));
  defaults.remove(key);
  return std::nullopt;
}

void AppModel::completeSetup() {
  if (isSetupComplete()) return;
  // Has to be set before the pass, since gateIssue holds both channels back until setup is
  // complete.
  isSetupComplete_.set(true);
  defaults_.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  // The user's own choice, on or off, stands; without one, chosen apps start being blocked.
  if (!defaults_.value(AppModelSettings::kAutomaticAppBlockingKey) &&
      !enabledAppBundleIDs().empty()) {
    std::set<BlockingChannel> channels = enabledChannels();
    channels.insert(BlockingChannel::apps);
    enabledChannels_.set(std::move(channels));
    defaults_.set(AppModelSettings::kAutomaticAppBlockingKey, true);
  }
  // Runs once the flag and the channels are final, so that blocking can begin with this very pass.
  applyPolicy();
  companion_->completeSetup();
}

void AppModel::toggleIgnoredSession(const AgentSession& session) {
  std::set<std::string> ids = ignoredWorkingSessionIDs();
  // Taking a session off the list works whatever its status, so one that stopped working can still
  // be removed. Only adding requires it to be working.
  if (ids.erase(session.id) == 0) {
    // The model's own view decides, not the status the caller saw.
    const std::vector<AgentSession> known = sessions();
    bool working = std::any_of(known.begin(), known.end(), [&](const AgentSession& candidate) {
      return candidate.id == session.id && candidate.status == SessionStatus::working;
    });
    if (!working) return;
    ids.insert(session.id);
  }
  setIgnoredWorkingSessionIDs(std::move(ids));
}

void AppModel::refreshSafariExtension(std::function<void()> done) {
  // Without website blocking or an enabled website nothing is refreshed, and done is then called
  // before this method returns.
  if (enabledChannels().contains(BlockingChannel::websites) && !enabledWebsites().empty()) {
    setup_->refresh(std::move(done));
  } else if (done) {
    done();
  }
}

// ---- First block.

void AppModel::recordFirstBlock(Date moment) {
  // A known date is never replaced from here, and without the shared folder nothing is recorded.
  if (responseComparisonDate() || !firstBlockDirectory_) return;
  // Without a result (a busy lock, a failed write) the recorder stays for the next block.
  if (auto recorded = services_->recordFirstBlock(*firstBlockDirectory_, moment)) {
    // The date adopted is the one the recording returns, which need not be the moment passed in.
    adoptResponseComparisonDate(*recorded);
  }
}

void AppModel::loadFirstBlockReceipt() {
  if (!firstBlockDirectory_) return;
  auto date = services_->readFirstBlockReceipt(*firstBlockDirectory_);
  // Adopts a receipt that appeared or changed since the last reading; a missing one does not erase
  // the known date.
  if (!date || date == responseComparisonDate()) return;
  adoptResponseComparisonDate(*date);
}

// Once the date is set, later passes also stop asking the website bridge to record a first block.
void AppModel::adoptResponseComparisonDate(Date date) {
  responseComparisonDate_.set(date);
  appBlocker_->setDidBlock({});
}

}  // namespace qm
