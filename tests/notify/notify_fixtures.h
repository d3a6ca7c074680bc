/*
 * Builds usage data from the inside out, windows into accounts and accounts into one provider's
 * observation, and wraps an in-memory defaults store so that a test can tell how often it was
 * written. Tests note the count and compare it later, since their own set-up writes are counted as
 * well.
 */
#pragma once
// Shared pieces of the notification tests: observations of agent accounts and their usage
// windows, and a user-defaults store that counts its writes.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/date.h"
#include "platform/user_defaults.h"
#include "sessions/agent_session.h"

namespace qm::test {

// The id is fixed, so several windows made here for one account share it and differ by their
// values alone.
inline ProviderUsageWindow usageWindow(std::optional<std::int64_t> minutes, double used,
                                       std::optional<Date> resetsAt) {
  ProviderUsageWindow window;
  window.id = "w";
  window.durationMinutes = minutes;
  window.usedPercent = used;
  window.resetsAt = resetsAt;
  return window;
}

inline ProviderUsageAccount usageAccount(std::string id, std::vector<ProviderUsageWindow> windows,
                                         Date sampledAt, bool quotaUnavailable = false) {
  ProviderUsageAccount account;
  account.id = std::move(id);
  account.windows = std::move(windows);
  account.sampledAt = sampledAt;
  account.quotaUnavailable = quotaUnavailable;
  return account;
}

// The resolved flag is passed on its own and not derived from the list: an empty list can still
// count as resolved.
inline ProviderObservation usageObservation(std::string provider,
                                            std::vector<ProviderUsageAccount> accounts,
                                            Date observedAt, bool resolved = true) {
  ProviderObservation observation;
  observation.provider = std::move(provider);
  observation.observedAt = observedAt;
  observation.usageAccounts = std::move(accounts);
  observation.usageAccountsResolved = resolved;
  return observation;
}

// An in-memory store that counts what is written to it.
class CountingUserDefaults final : public UserDefaults {
 public:
  std::optional<DefaultsValue> value(std::string_view key) const override {
    return store_.value(key);
  }
  void set(std::string_view key, DefaultsValue value) override {
    // Counts calls, not changes: storing the value that is already there counts too.
    ++writes;
    store_.set(key, std::move(value));
  }
  void remove(std::string_view key) override {
    // Counted even when the key holds nothing.
    ++writes;
    store_.remove(key);
  }
  std::vector<std::string> keys() const override { return store_.keys(); }

  std::size_t writes = 0;  // sets and removals

 private:
  InMemoryUserDefaults store_;
};

}  // namespace qm::test
