/*
 * Tests make plain value objects with the free functions and build views on the fixture's
 * services(). Time hangs on one instant: usageNow() starts the fixture's clock and is also the
 * default sample time of accounts and the time of observations, so such data is zero seconds old
 * until a test moves clock(). The scheduler, launcher and icons are wired to the fixture's own
 * clock, fakes and temporary folder, and services() bundles them for the view.
 */
#pragma once
// What the usage view tests share: the locale and time zone pinned (en_US, Europe/Berlin), a
// hand-driven clock and scheduler, a session launcher over a fake desktop, and builders for
// windows, accounts, sessions and observations.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launch/session_launcher.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "sessions/agent_session.h"
#include "support/calendars.h"
#include "support/fake_process_table.h"
#include "support/fake_workspace.h"
#include "support/scoped_environment.h"
#include "support/scoped_time_zone.h"
#include "support/temporary_directory.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/usage/usage_view_services.h"
#include "ui/ui_test.h"

namespace qm::test {

// A fixed instant: Thursday 5 March 2026, 15:00 in Berlin.
inline Date usageNow() { return dateAt("2026-03-05T15:00:00+01:00"); }

inline ProviderUsageWindow usageWindow(std::string id, std::optional<std::int64_t> minutes,
                                       double used, std::optional<Date> resetsAt) {
  return ProviderUsageWindow{std::move(id), minutes, used, resetsAt};
}

inline ProviderUsageAccount usageAccount(std::string id, std::vector<ProviderUsageWindow> windows,
                                         Date sampledAt = usageNow()) {
  ProviderUsageAccount account;
  account.id = std::move(id);
  account.windows = std::move(windows);
  account.sampledAt = sampledAt;
  return account;
}

// A session attributed (verified) to `accountID`.
inline AgentSession usageSession(std::string id, std::string provider, SessionStatus status,
                                 std::string accountID, std::optional<Date> lastActivity = {}) {
  AgentSession session;
  session.id = std::move(id);
  session.provider = std::move(provider);
  // Reads session.id, not the parameter: `id` has been moved from by now and its content is
  // unspecified.
  session.title = "Session " + session.id;
  session.project = "quillmere";
  session.status = status;
  session.observed = true;
  session.lastActivityAt = lastActivity;
  session.usageAccountID = std::move(accountID);
  session.usageAccountAttributionVerified = true;
  return session;
}

inline ProviderObservation usageObservation(std::string provider,
                                            std::vector<ProviderUsageAccount> accounts,
                                            std::vector<AgentSession> sessions = {}) {
  ProviderObservation observation;
  observation.provider = std::move(provider);
  observation.usageAccounts = std::move(accounts);
  observation.sessions = std::move(sessions);
  // Fixed, with no parameter as for an account's sampledAt; a test that needs another observation
  // time sets the field on the result.
  observation.observedAt = usageNow();
  return observation;
}

// Members are built in the order they are declared, whatever the initializer list says. Locale and
// time zone therefore come first, and the launcher, icons and services come after the objects
// passed to them. Destruction runs backwards, so the environment is restored last. Keep that order
// when adding a member.
class UsageViewTest : public UiTest {
 protected:
  UsageViewTest()
      : clock_(usageNow()),
        scheduler_(clock_),
        launcher_(SessionLauncher::Services{defaults_, workspace_, processes_, scheduler_,
                                            folder_.path() / "launchers",
                                            folder_.path() / "focus"}),
        icons_(workspace_),
        services_{launcher_, clock_, scheduler_, &icons_} {}

  ManualClock& clock() { return clock_; }
  ManualScheduler& scheduler() { return scheduler_; }
  FakeWorkspace& workspace() { return workspace_; }
  UsageViewServices& services() { return services_; }

 private:
  // LC_ALL takes precedence over LANG and the single LC_ variables, so the machine's own settings
  // cannot change formatted text.
  ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  ScopedTimeZone zone_{"Europe/Berlin"};
  TemporaryDirectory folder_;
  ManualClock clock_;
  ManualScheduler scheduler_;
  InMemoryUserDefaults defaults_;
  FakeWorkspace workspace_;
  FakeProcessTable processes_;
  SessionLauncher launcher_;
  ApplicationIcons icons_;
  UsageViewServices services_;
};

}  // namespace qm::test
