/*
 * Turns ticks, output bytes and times into decisions about one reading at a time. A due poll asks
 * for a launch, and handleOutput then collects the two replies; for Claude it first finishes the
 * authentication status and launches the usage step itself. A reading that runs to its end is
 * settled by complete, fail or a signed-out status, which all replace the state through resetTo.
 * The helpers only note what they want in pending_, and the public event that called them returns
 * it through takeEffects. hasProcess_ is thus true from the moment a launch is requested, so the
 * owner must carry out the effects or report launchFailed.
 */
#include "usage/usage_probe_machine.h"

#include <utility>

#include "base/tick_timing.h"
#include "observers/codex/codex_client_info.h"
#include "sessions/usage_reply_parsers.h"
#include "usage/saved_usage.h"

namespace qm {

namespace {

std::string requestLine(const Json& request) { return dumpJson(request); }

// The answer a reply carries: its payload when that is an object, else an empty object, so that
// an error reply counts as an empty answer.
Json answerOf(const Json* payload) { return payload ? *payload : Json::object(); }

}  // namespace

// takeReplyLine matches the ids 2 and 3 sent here, so both places must change together. The reply
// to id 1 is passed over.
UsageProbeMachine::Command UsageProbeMachine::codexUsageCommand() {
  // No JSON-RPC version member: the app server does not want one.
  return Command{
      {"app-server", "--listen", "stdio://"},
      {requestLine({{"id", 1},
                    {"method", "initialize"},
                    {"params", {{"clientInfo", codexClientInfo()}}}}),
       requestLine({{"method", "initialized"}}),
       requestLine({{"id", 2}, {"method", "account/read"}, {"params", {{"refreshToken", false}}}}),
       requestLine({{"id", 3},
                    {"method", "account/rateLimits/read"},
                    {"params", {{"excludeResetCreditDetails", true}}}})}};
}

// The arguments alone ask the question, so nothing is written to standard input.
UsageProbeMachine::Command UsageProbeMachine::claudeAuthCommand() {
  return Command{{"auth", "status", "--json"}, {}};
}

// Replies repeat these request ids, and takeReplyLine tells the account from the usage by them.
UsageProbeMachine::Command UsageProbeMachine::claudeUsageCommand() {
  return Command{
      {"--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
       "--no-session-persistence", "--safe-mode", "--tools", ""},
      {requestLine({{"type", "control_request"},
                    {"request_id", "account"},
                    {"request", {{"subtype", "initialize"}}}}),
       requestLine({{"type", "control_request"},
                    {"request_id", "usage"},
                    {"request", {{"subtype", "get_usage"}}}})}};
}

UsageProbeMachine::UsageProbeMachine(Provider provider, std::string source,
                                     std::optional<std::string> profileName,
                                     UserDefaults& defaults)
    : provider_(provider),
      source_(std::move(source)),
      profileName_(std::move(profileName)),
      defaults_(defaults) {}

// Emptying pending_ hands each effect out once; otherwise the next call would start or stop the
// same process again.
UsageProbeMachine::Effects UsageProbeMachine::takeEffects() { return std::exchange(pending_, {}); }

UsageProbeMachine::Effects UsageProbeMachine::poll(Date now) {
  if (account_) {
    auto current = account_->currentWindows(now, account_->quotaUnavailable);
    std::optional<Date> exhaustion;
    // The comparison is strict: an exhaustion ending exactly now is already over.
    if (account_->exhaustedUntil && *account_->exhaustedUntil > now) {
      exhaustion = account_->exhaustedUntil;
    }
    // An account with nothing expired is left untouched, including its desktopUsage and
    // usesSavedClaudeUsage.
    if (current != account_->windows || exhaustion != account_->exhaustedUntil) {
      ProviderUsageAccount pruned = *account_;
      pruned.windows = std::move(current);
      pruned.exhaustedUntil = exhaustion;
      pruned.desktopUsage.reset();
      pruned.usesSavedClaudeUsage = false;
      // A Claude account left with nothing current can no longer say how much is used.
      pruned.quotaUnavailable =
          account_->quotaUnavailable ||
          (provider_ == Provider::claude && pruned.windows.empty() && !exhaustion);
      account_ = std::move(pruned);
      // Something expired: read again at once rather than showing stale or empty usage.
      if (!hasProcess_) nextPoll_ = now;
    }
  }

  // A running process keeps a new reading from starting even when nextPoll_ has passed; a later
  // tick picks it up.
  if (hasProcess_) {
    if (isDueOnTick(deadline_, now)) fail(now);
    return takeEffects();
  }

  // When the pruning above has just set nextPoll_ to now, the new reading can start in this same
  // call.
  if (isDueOnTick(nextPoll_, now)) {
    // Counted from the start of the reading: one begun at second 100 puts the next at 160, even if
    // it fails. Only an expiry or setNextPoll brings it forward.
    nextPoll_ = now.addingSeconds(kPollIntervalSeconds);
    if (provider_ == Provider::codex) {
      requestUsage(now);
    } else {
      readingClaudeAuth_ = true;
      launch(claudeAuthCommand(), now);
    }
  }
  return takeEffects();
}

UsageProbeMachine::Effects UsageProbeMachine::handleOutput(std::string_view data, Date now) {
  // Output handed over after the run was ended must not fill the buffer of the next one.
  if (!hasProcess_) return takeEffects();
  // Checked before appending, so the buffer never exceeds the limit: 524,000 bytes held plus 288
  // new ones just fit, and one more fails the run.
  if (buffer_.size() + data.size() > kMaxBufferedOutput) {
    fail(now);
    return takeEffects();
  }

  if (readingClaudeAuth_) {
    // The status is one JSON document: read it whole at end of file.
    if (!data.empty()) {
      buffer_.append(data);
    } else {
      finishClaudeAuth(now);
    }
    return takeEffects();
  }

  if (data.empty()) {
    fail(now);  // the tool ended before both replies
    return takeEffects();
  }
  buffer_.append(data);
  std::size_t start = 0;
  // Handles each finished line. Chunks can split a line anywhere: after "a\nbc", start is 2, and
  // the erase below keeps "bc" until its line feed arrives.
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (takeReplyLine(std::string_view(buffer_).substr(start, end - start))) {
      complete(now);  // the rest of the output goes with the run
      return takeEffects();
    }
  }
  buffer_.erase(0, start);
  return takeEffects();
}

// The machine already counts the process as running, so a failed start is treated like a failed
// run. Its terminate effect also lets the owner clean up a child that started but could not be
// written to.
UsageProbeMachine::Effects UsageProbeMachine::launchFailed(Date now) {
  if (hasProcess_) fail(now);
  return takeEffects();
}

UsageProbeMachine::Effects UsageProbeMachine::reset(std::optional<ProviderUsageAccount> account) {
  resetTo(std::move(account));
  return takeEffects();
}

UsageProbeMachine::Effects UsageProbeMachine::terminateProcess() {
  stopProcess();
  return takeEffects();
}

std::optional<ProviderUsageAccount> UsageProbeMachine::currentAccount(Date now) const {
  if (provider_ == Provider::codex) return account_;
  // The identity stands in until a first reading succeeds, or after the held account was dropped.
  const std::optional<ProviderUsageAccount>& base = account_ ? account_ : claudeIdentity_;
  if (!base) return std::nullopt;

  auto saved = savedClaudeUsageSample(*base, defaults_, /*desktop=*/false);
  // A sample dated after now, as when the clock was set back, is ignored.
  if (!saved || saved->sampledAt > now) return base;
  // Live windows win while they are readable and complete. An equal sampledAt with different
  // windows means that pruning has removed some since the sample was saved: with two windows saved
  // and one expired, the saved pair is shown and marked unavailable until the next reading.
  if (account_ && !account_->quotaUnavailable && !account_->windows.empty() &&
      !(account_->sampledAt == saved->sampledAt && account_->windows != saved->windows)) {
    return account_;
  }

  ProviderUsageAccount shown;
  shown.id = base->id;
  shown.email = base->email;
  shown.workspace = base->workspace;
  shown.profileName = base->profileName;
  shown.claudeOrganizationID = base->claudeOrganizationID;
  shown.windows = std::move(saved->windows);  // as stored, not pruned
  shown.sampledAt = saved->sampledAt;
  shown.exhaustedUntil = account_ ? account_->exhaustedUntil : std::nullopt;
  shown.quotaUnavailable = true;
  shown.usesSavedClaudeUsage = true;
  return shown;
}

void UsageProbeMachine::launch(Command command, Date now) {
  pending_.launch = std::move(command);
  hasProcess_ = true;
  // Each process gets its own 12 s, so a Claude reading with two steps can take up to about 24 s.
  deadline_ = now.addingSeconds(kRunTimeoutSeconds);
}

void UsageProbeMachine::requestUsage(Date now) {
  launch(provider_ == Provider::codex ? codexUsageCommand() : claudeUsageCommand(), now);
}

void UsageProbeMachine::stopProcess() {
  if (hasProcess_) {
    // A process asked for in this same call never started: drop the request instead.
    if (pending_.launch) {
      pending_.launch.reset();
    } else {
      pending_.terminate = true;
    }
  }
  hasProcess_ = false;
  buffer_.clear();
}

// Clears what belongs to one reading. claudeIdentity_ and nextPoll_ survive it. Since claudeAuth_
// and isSignedOut_ are cleared too, callers read the first before this call and set the second
// after it.
void UsageProbeMachine::resetTo(std::optional<ProviderUsageAccount> account) {
  stopProcess();
  readingClaudeAuth_ = false;
  claudeAuth_ = Json::object();
  accountResponse_.reset();
  quotaResponse_.reset();
  account_ = std::move(account);
  isSignedOut_ = false;
}

void UsageProbeMachine::finishClaudeAuth(Date now) {
  auto parsed = parseJsonValue(buffer_);
  // Output that is not a JSON object counts as an empty status.
  claudeAuth_ = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
  claudeIdentity_ = qm::claudeIdentity(claudeAuth_, profileName_, now);

  if (jsonBool(claudeAuth_, "loggedIn") == false) {
    resetTo(std::nullopt);
    isSignedOut_ = true;
    return;
  }
  // Another account signed in: what is held belongs to the previous one.
  if (claudeIdentity_ && account_ && account_->id != claudeIdentity_->id) account_.reset();

  // The status process is stopped before the usage step is requested, so the owner receives
  // terminate and launch together. In the other order stopProcess would drop the new request.
  stopProcess();
  readingClaudeAuth_ = false;
  requestUsage(now);  // with a deadline of its own; the next reading stays where it was
}

// Replies may come in either order, and a repeated one replaces the earlier. Lines that are not
// JSON objects or carry an unknown id are skipped without failing the run.
bool UsageProbeMachine::takeReplyLine(std::string_view line) {
  auto parsed = parseJsonValue(line);
  if (!parsed || !parsed->is_object()) return false;
  const Json& message = *parsed;

  if (provider_ == Provider::claude) {
    // Control responses only; progress and system messages have no "response" object.
    const Json* response = jsonObject(message, "response");
    if (!response) return false;
    auto requestID = jsonString(*response, "request_id");
    if (!requestID) return false;
    Json answer = answerOf(jsonObject(*response, "response"));
    if (*requestID == "account") {
      accountResponse_ = std::move(answer);
    } else if (*requestID == "usage") {
      quotaResponse_ = std::move(answer);
    } else {
      return false;
    }
  } else {
    auto id = jsonInteger(message, "id");
    if (!id) return false;  // notifications
    Json answer = answerOf(jsonObject(message, "result"));
    if (*id == 2) {
      accountResponse_ = std::move(answer);
    } else if (*id == 3) {
      quotaResponse_ = std::move(answer);
    } else {
      return false;
    }
  }
  return accountResponse_ && quotaResponse_;
}

void UsageProbeMachine::complete(Date now) {
  bool signedOutHint = false;
  std::optional<ProviderUsageAccount> account;
  if (provider_ == Provider::claude) {
    signedOutHint = jsonBool(claudeAuth_, "loggedIn") == false;
    account = claudeUsageAccount(*accountResponse_, claudeAuth_, *quotaResponse_, source_,
                                 profileName_, now);
    if (account) {
      if (!account->quotaUnavailable && !account->windows.empty() &&
          !account->usesSavedClaudeUsage) {
        // Saved before older windows are carried forward, so the sample holds only what this
        // reading returned. Its sampledAt equals the account's, which currentAccount relies on.
        saveClaudeUsageSample(ClaudeUsageSample{account->windows, account->sampledAt}, *account,
                              defaults_, /*desktop=*/false);
      }
      // An identity for a different account must go, or currentAccount could fall back on it once
      // the held account is dropped.
      if (!claudeIdentity_ || claudeIdentity_->id != account->id) claudeIdentity_.reset();
    }
  } else {
    const Json* signedInAccount = jsonMember(*accountResponse_, "account");
    // Only an explicit null means signed out. An error reply was stored as an empty object, has no
    // "account" member and gives no hint.
    signedOutHint = signedInAccount && signedInAccount->is_null();
    account = codexUsageAccount(*accountResponse_, *quotaResponse_, source_, profileName_, now);
  }

  std::optional<ProviderUsageAccount> carried;
  // Needs the previous account_, so it must run before resetTo replaces it. Without a new account
  // the held one is dropped.
  if (account) carried = account->carryingForwardWindows(account_, now);
  resetTo(carried);
  isSignedOut_ = signedOutHint && !carried;
}

void UsageProbeMachine::fail(Date now) {
  // Tested first because resetTo clears the flag. With the status unread, the earlier identity is
  // no longer confirmed.
  if (readingClaudeAuth_) claudeIdentity_.reset();
  if (provider_ == Provider::codex) {
    resetTo(std::nullopt);
    return;
  }

  // Keep-last-good: a recent Claude account with usage data outlives one failed reading, unless
  // the last authentication status names someone else.
  bool survives = jsonBool(claudeAuth_, "loggedIn") != false && account_ &&
                  account_->hasUsageData() &&
                  now.secondsSince(account_->sampledAt) < kKeepAccountSeconds;
  // Sampled 299 s ago the account can still survive; at 300 s it cannot. The e-mail and
  // organization are compared only when the status names them, so a status that was never read
  // does not rule the account out.
  if (survives) {
    if (auto email = jsonString(claudeAuth_, "email")) {
      survives = account_->email == *email;
    }
  }
  if (survives) {
    if (auto organization = jsonString(claudeAuth_, "orgName")) {
      survives = account_->workspace == *organization;
    }
  }
  if (!survives) {
    resetTo(std::nullopt);
    return;
  }

  // The copy keeps the names and the sampling time but loses its windows and exhaustion. What it
  // shows after that is decided by carryingForwardWindows, which still needs the old account_ and
  // so runs before resetTo.
  ProviderUsageAccount kept = *account_;
  kept.windows.clear();
  kept.exhaustedUntil.reset();
  kept.quotaUnavailable = true;
  kept.codexAccountID.reset();
  kept.desktopUsage.reset();
  kept.usesSavedClaudeUsage = false;
  resetTo(kept.carryingForwardWindows(account_, now));
}

}  // namespace qm
