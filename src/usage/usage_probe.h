#pragma once
// What the session monitor needs of a usage probe: polling on every tick, resetting after a
// sleep, when monitoring stops and when a profile goes, and the readings the observations are
// built from. `UsageLimitProbe` is the real one; tests hand the monitor probes of their own.

#include <optional>

#include "base/date.h"
#include "sessions/usage_model.h"

namespace qm {

class UsageProbe {
 public:
  virtual ~UsageProbe() = default;

  // Prunes the held account, ends an overdue run and starts a due reading.
  virtual void poll(Date now) = 0;
  // Stops any run and holds `account`.
  virtual void reset(std::optional<ProviderUsageAccount> account) = 0;
  // After a sleep the identity is forgotten and the next poll reads at once.
  virtual void clearClaudeIdentity() = 0;
  virtual void setNextPoll(Date nextPoll) = 0;

  // The last account read (the raw reading).
  virtual const std::optional<ProviderUsageAccount>& account() const = 0;
  // The last run found the tool signed out.
  virtual bool isSignedOut() const = 0;
  // The account to publish (Claude may show its saved last good windows).
  virtual std::optional<ProviderUsageAccount> currentAccount(Date now) const = 0;
};

}  // namespace qm
