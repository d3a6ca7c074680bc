#pragma once
// Reads one agent account's rate limits by running that agent's own command-line tool as a
// short-lived child process (see `UsageProbeMachine` for what is asked and kept). The session
// monitor owns one probe per agent tool and usage profile and calls `poll` on every tick.
//
// A probe is used on one thread that runs a Qt event loop (the observation thread): the tool's
// output is read there. Each run gets a private 0700 folder under the temporary directory as its
// working directory, removed when the run ends. A run's process group is killed and reaped when
// the run ends, on `reset`, and when the probe is destroyed.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/date.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "sessions/usage_model.h"
#include "usage/piped_process.h"
#include "usage/usage_probe.h"
#include "usage/usage_probe_machine.h"

namespace qm {

class UsageLimitProbe final : public UsageProbe {
 public:
  using Provider = UsageLimitProbeProvider;

  // The probe for `provider`'s tool, looked for from `home` (`usageToolCandidates`); null when
  // the tool is not installed. `environment` is given to every child. For a profile, its folder
  // becomes the tool's configuration folder ("CLAUDE_CONFIG_DIR" or "CODEX_HOME"; a Codex
  // profile also drops "CODEX_SQLITE_HOME"). `defaults` holds the saved Claude samples; it and
  // `clock` (the time of output-driven steps) must outlive the probe.
  static std::unique_ptr<UsageLimitProbe> make(Provider provider,
                                               const std::filesystem::path& home,
                                               ProcessEnvironment environment,
                                               const std::optional<UsageProfile>& profile,
                                               UserDefaults& defaults,
                                               const Clock& clock = SystemClock::shared());

  // A probe running `executable`, as `make` builds it once the tool is found.
  UsageLimitProbe(Provider provider, std::filesystem::path executable,
                  ProcessEnvironment environment, const std::optional<UsageProfile>& profile,
                  UserDefaults& defaults, const Clock& clock = SystemClock::shared());
  ~UsageLimitProbe() override;
  UsageLimitProbe(const UsageLimitProbe&) = delete;
  UsageLimitProbe& operator=(const UsageLimitProbe&) = delete;

  // Prunes the held account, abandons a run 12 s after its start, starts a due reading.
  void poll(Date now) override;
  // The account to publish (Claude may show its saved last good windows).
  std::optional<ProviderUsageAccount> currentAccount(Date now) const override;
  // Stops the run and holds `account`.
  void reset(std::optional<ProviderUsageAccount> account) override;
  // Stops the run; the held account stays.
  void terminateProcess();
  // After a sleep the monitor forgets the identity and asks for a reading at the next poll.
  void clearClaudeIdentity() override { machine_.clearClaudeIdentity(); }
  void setNextPoll(Date nextPoll) override { machine_.setNextPoll(nextPoll); }

  Provider provider() const { return machine_.provider(); }
  const std::filesystem::path& executable() const { return executable_; }
  const ProcessEnvironment& environment() const { return environment_; }
  const std::string& source() const { return machine_.source(); }
  const std::optional<std::string>& profileName() const { return machine_.profileName(); }
  const std::optional<ProviderUsageAccount>& account() const override {
    return machine_.account();
  }
  bool isSignedOut() const override { return machine_.isSignedOut(); }
  const std::optional<ProviderUsageAccount>& claudeIdentity() const {
    return machine_.claudeIdentity();
  }
  Date nextPoll() const { return machine_.nextPoll(); }

  // The running child, if any, and its working folder.
  bool isRunning() const { return machine_.hasProcess(); }
  std::optional<pid_t> processID() const;
  const std::optional<std::filesystem::path>& workingDirectory() const {
    return workingDirectory_;
  }

 private:
  void apply(UsageProbeMachine::Effects effects);
  bool launch(const UsageProbeMachine::Command& command);
  void stopProcess();

  UsageProbeMachine machine_;
  std::filesystem::path executable_;
  ProcessEnvironment environment_;
  const Clock& clock_;
  std::unique_ptr<PipedProcess> process_;
  std::optional<std::filesystem::path> workingDirectory_;
};

}  // namespace qm
