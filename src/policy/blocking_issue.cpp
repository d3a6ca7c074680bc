/*
 * Turns a blocking issue, or the reason a channel acts on, into the texts shown to the user. An
 * issue is a kind with optional details: the factories store a pause or the missing access, and
 * `message` reads them back to choose its wording. The button title and the website restriction
 * depend on the kind, and the title in some cases on the channel. Reasons are plain text and are
 * matched against the names of the blocking decisions. The texts returned are constants, so
 * callers may keep the views.
 */
#include "policy/blocking_issue.h"

#include <cassert>

#include "policy/browsing_snapshot.h"
#include "sessions/agent_session.h"

namespace qm {

namespace {

std::string_view perChannel(BlockingChannel channel, std::string_view websites,
                            std::string_view apps) {
  return channel == BlockingChannel::websites ? websites : apps;
}

}  // namespace

BlockingIssue::BlockingIssue(Kind kind) : kind_(kind) {
  // A pause issue without its pause could not say which pause it is.
  assert(kind != Kind::paused);
}

// Uses the private constructor, since the public one asserts that the kind is not `paused`.
BlockingIssue BlockingIssue::paused(ActiveBlockingPause pause) {
  return BlockingIssue(Kind::paused, pause);
}

BlockingIssue BlockingIssue::accessibility(MissingAccess missing) {
  BlockingIssue issue(Kind::accessibilityRequired);
  issue.missingAccess_ = missing;
  return issue;
}

// No text for `required` makes `message` fall back on its general sentence about accessibility
// access.
std::optional<std::string_view> missingAccessText(MissingAccess missing) {
  switch (missing) {
    case MissingAccess::required: return std::nullopt;
    case MissingAccess::atNextLogin: return kAppBlockingAtNextLoginText;
    case MissingAccess::extensionDisabled: return kAppBlockingExtensionDisabledText;
    case MissingAccess::userExtensionsDisabled: return kAppBlockingUserExtensionsDisabledText;
    case MissingAccess::extensionFailed: return kAppBlockingExtensionFailedText;
  }
  return std::nullopt;
}

std::string_view BlockingIssue::message(BlockingChannel channel) const {
  // There is no default case, so compilers that check enum switches can point out a kind added
  // without a text. The return after the switch serves only values outside the enumerators.
  switch (kind_) {
    case Kind::paused:
      // Only the presence of an end date matters here, not whether it has passed: a pause without
      // one lasts until restart.
      return pause_ && pause_->endDate() ? "Blocking is paused." : "Paused until restart.";
    case Kind::setupRequired: return "Finish setup to start blocking.";
    case Kind::disabled:
      return perChannel(channel, "Website blocking is off.", "App blocking is off.");
    case Kind::outsideWorkingHours: return "Outside working hours.";
    case Kind::noRules: return perChannel(channel, "No websites selected.", "No apps selected.");
    case Kind::rulesDisabled:
      return perChannel(channel, "All website rules are off.", "All app rules are off.");
    case Kind::safariExtensionDisabled: return "The Safari extension is off.";
    case Kind::safariBridgeUnavailable: return "The browser extension can’t receive website rules.";
    case Kind::accessibilityRequired:
      return missingAccessText(missingAccess_).value_or("Accessibility access is required.");
    case Kind::sessionStatusUncertain: return "Session status is uncertain.";
    case Kind::browserExtensionDisconnected: return "Connect a browser extension.";
  }
  return "Session status is uncertain.";
}

std::string_view BlockingIssue::actionTitle(BlockingChannel channel) const {
  switch (kind_) {
    case Kind::paused: return "Resume Now";
    case Kind::setupRequired: return "Finish Setup";
    case Kind::disabled: return "Turn On";
    case Kind::outsideWorkingHours: return "Edit Schedule";
    // Having no rules and having them all switched off read differently in `message`, but both are
    // mended in the same place.
    case Kind::noRules:
    case Kind::rulesDisabled: return perChannel(channel, "Manage Websites", "Manage Apps");
    case Kind::safariExtensionDisabled: return "Open Safari Settings";
    case Kind::safariBridgeUnavailable: return "Open Browser Settings";
    case Kind::accessibilityRequired: return "Review Accessibility";
    case Kind::sessionStatusUncertain: return "Open Overview";
    case Kind::browserExtensionDisconnected: return "Set Up Browser Blocking";
  }
  return "Open Overview";
}

std::optional<std::string_view> BlockingIssue::websiteRestriction() const {
  switch (kind_) {
    case Kind::paused: return "paused";
    case Kind::setupRequired: return "setupRequired";
    case Kind::disabled: return "disabled";
    case Kind::outsideWorkingHours: return "outsideWorkingHours";
    // Unlike the switches above, this one has a default: a new kind that gates the website channel
    // stays unreported until it gets its own case here.
    default: return std::nullopt;
  }
}

// An unrecognised reason, including an empty one, ends at the last line and reads as uncertain.
std::string_view blockingReasonText(std::string_view reason) {
  if (reason == toString(BlockingDecision::needsDecision)) {
    return "Blocked: an agent needs your input.";
  }
  if (reason == toString(BlockingDecision::noAgentWorking)) {
    return "Blocked: no monitored agent is working.";
  }
  if (reason == kCheckingSessionsReason) return "Still blocked while sessions reconnect.";
  if (reason == toString(BlockingDecision::agentsWorking)) {
    return "Available while your agents work.";
  }
  if (reason == toString(BlockingDecision::providerLimits)) {
    return "Available until either provider’s usage limit resets.";
  }
  return "Available while session status is uncertain.";
}

// Accepts the same five reasons that have a text of their own in `blockingReasonText`; a reason
// added to one belongs in the other as well, or the status line and this answer disagree.
bool isSessionDecidedReason(std::string_view reason) {
  return reason == toString(BlockingDecision::needsDecision) ||
         reason == toString(BlockingDecision::noAgentWorking) ||
         reason == kCheckingSessionsReason || reason == toString(BlockingDecision::agentsWorking) ||
         reason == toString(BlockingDecision::providerLimits);
}

}  // namespace qm
