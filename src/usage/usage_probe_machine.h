#pragma once
// What a usage probe decides, without processes: when a reading starts, which command runs with
// which request lines, how the tool's standard output is read, and which account is kept when a
// run ends or fails. The owner (`UsageLimitProbe`) starts and stops the processes it is told to
// and feeds their output back; tests drive it with plain bytes and times.
//
// Codex is asked in one run of its app server (JSON-RPC lines). Claude Code is asked in two: its
// authentication status, then a stream-JSON session whose two control requests return the
// account and the usage. At most one process runs at a time; a reading starts at most once per
// 60 s and a run is abandoned 12 s after its start.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "platform/user_defaults.h"
#include "sessions/usage_model.h"

namespace qm {

class UsageProbeMachine {
 public:
  using Provider = UsageLimitProbeProvider;

  static constexpr double kPollIntervalSeconds = 60;
  static constexpr double kRunTimeoutSeconds = 12;
  static constexpr std::size_t kMaxBufferedOutput = 524288;
  // A failed Claude reading keeps an account sampled less than this long ago.
  static constexpr double kKeepAccountSeconds = 300;

  // One process to start: the tool's arguments and the lines (without their line feeds) to
  // write to its standard input, in order.
  struct Command {
    std::vector<std::string> arguments;
    std::vector<std::string> requestLines;
    friend bool operator==(const Command&, const Command&) = default;
  };

  // What the owner must do after a call, in this order: stop the running process (and remove
  // its working folder), then start `launch`. When starting fails, the owner reports it with
  // `launchFailed`.
  struct Effects {
    bool terminate = false;
    std::optional<Command> launch;
  };

  static Command codexUsageCommand();
  static Command claudeAuthCommand();
  static Command claudeUsageCommand();

  // `source` is the fallback account identity (`usageProbeSourceID`); `defaults` holds the saved
  // Claude samples and must outlive the machine.
  UsageProbeMachine(Provider provider, std::string source,
                    std::optional<std::string> profileName, UserDefaults& defaults);

  // Prunes the held account's expired windows and exhaustion, abandons a run past its deadline,
  // and starts a reading when one is due.
  Effects poll(Date now);
  // Standard output of the running process; empty `data` means end of file. Ignored when no
  // process runs.
  Effects handleOutput(std::string_view data, Date now);
  // The command of the last `launch` effect could not be started or written to.
  Effects launchFailed(Date now);
  // Ends any run and holds `account`.
  Effects reset(std::optional<ProviderUsageAccount> account);
  // Ends any run; the held account stays.
  Effects terminateProcess();

  // The account to publish. Codex: the held account. Claude: the held account (or the identity
  // known from the authentication status alone), with the saved last good windows standing in
  // while the live ones are unreadable.
  std::optional<ProviderUsageAccount> currentAccount(Date now) const;

  Provider provider() const { return provider_; }
  const std::string& source() const { return source_; }
  const std::optional<std::string>& profileName() const { return profileName_; }
  const std::optional<ProviderUsageAccount>& account() const { return account_; }
  bool isSignedOut() const { return isSignedOut_; }
  const std::optional<ProviderUsageAccount>& claudeIdentity() const { return claudeIdentity_; }
  Date nextPoll() const { return nextPoll_; }
  Date deadline() const { return deadline_; }
  bool hasProcess() const { return hasProcess_; }
  bool readingClaudeAuth() const { return readingClaudeAuth_; }

  // After a sleep the monitor forgets the identity and asks for a reading at the next poll.
  void clearClaudeIdentity() { claudeIdentity_.reset(); }
  void setNextPoll(Date nextPoll) { nextPoll_ = nextPoll; }

 private:
  Effects takeEffects();
  void launch(Command command, Date now);
  void requestUsage(Date now);
  void stopProcess();
  void resetTo(std::optional<ProviderUsageAccount> account);
  void fail(Date now);
  void finishClaudeAuth(Date now);
  // Handles one complete line of the usage step; true once both replies are in.
  bool takeReplyLine(std::string_view line);
  void complete(Date now);

  Provider provider_;
  std::string source_;
  std::optional<std::string> profileName_;
  UserDefaults& defaults_;

  bool hasProcess_ = false;
  std::string buffer_;
  Date deadline_ = Date::distantPast();
  Date nextPoll_ = Date::distantPast();
  bool readingClaudeAuth_ = false;
  Json claudeAuth_ = Json::object();
  std::optional<ProviderUsageAccount> claudeIdentity_;
  std::optional<Json> accountResponse_;
  std::optional<Json> quotaResponse_;
  std::optional<ProviderUsageAccount> account_;
  bool isSignedOut_ = false;

  Effects pending_;
};

}  // namespace qm
