#pragma once
// The picture of the agents that paired companion devices show: the sessions as grouped on this
// computer, the session counts and each agent account's usage limits. The policy pass builds it;
// the companion host seals it for each device. Its JSON form is the companion link's: keys equal
// the field names, absent optionals are left out, dates are seconds since 2001-01-01T00:00:00Z.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "sessions/session_status.h"

namespace qm {

struct CompanionOverview {
  // The raw texts equal those of `SessionStatus`; the overview keeps its own type so that the
  // session model can grow a case without changing what devices are sent.
  enum class Status { working, needsAttention, completed, idle, unknown };

  struct Session {
    std::string id;  // hashedIdentifier of the agent session's id
    std::string title;
    std::string provider;
    SessionGroup group = SessionGroup::inactive;
    Status status = Status::unknown;
    std::optional<Date> lastActivityAt;

    friend bool operator==(const Session&, const Session&) = default;
  };

  struct Usage {
    struct Window {
      std::string id;
      std::optional<std::int64_t> durationMinutes;
      double usedPercent = 0;
      std::optional<Date> resetsAt;

      friend bool operator==(const Window&, const Window&) = default;
    };

    std::string id;  // hashedIdentifier of the provider name followed by the account id
    std::string provider;
    std::optional<std::string> account;
    std::optional<std::string> accountDetail;
    std::vector<Window> windows;
    Date sampledAt;
    std::optional<Date> exhaustedUntil;
    bool isCached = false;
    bool unavailable = false;

    friend bool operator==(const Usage&, const Usage&) = default;
  };

  std::vector<Session> sessions;
  std::vector<Usage> limits;
  std::int64_t needsInput = 0;
  std::int64_t working = 0;
  std::int64_t idle = 0;
  bool monitoring = true;
  std::optional<std::vector<std::string>> pendingUsageProviders;

  // Every field compares, lists element by element, dates and numbers exactly: a new reading of
  // one window or a new sampling time makes another overview.
  friend bool operator==(const CompanionOverview&, const CompanionOverview&) = default;

  // Standard Base64 of the first 16 bytes of the SHA-256 of the text's UTF-8 bytes: 24
  // characters ending in "==". Stable, so a device can follow a session or account across
  // overviews without learning its real id.
  static std::string hashedIdentifier(std::string_view text);

  // The JSON object, or absent when a `usedPercent` is not a finite number (JSON has no form
  // for it, and writing null would hand the device a record it cannot read).
  std::optional<Json> toJson() const;
};

std::string_view toString(CompanionOverview::Status status);
// Exact raw texts only.
std::optional<CompanionOverview::Status> companionOverviewStatusFromString(std::string_view text);
// A session's status carried over by its raw text; a text the overview does not know is unknown.
CompanionOverview::Status companionOverviewStatus(SessionStatus status);

}  // namespace qm
