#pragma once
// The blocking decision as every channel receives it (apps, websites, companion devices): why
// distractions are blocked or available, the session the user is waiting on, the sessions block
// screens list, and the id sets that let a channel's continuity carry a block across uncertain
// observations. The JSON forms are what the policy file and the browser extensions read.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "base/shared_list.h"
#include "sessions/agent_session.h"
#include "sessions/session_status.h"

namespace qm {

// Reasons produced outside the decision; the decision's own are the `BlockingDecision` texts.
inline constexpr std::string_view kManualAllowReason = "manualAllow";
inline constexpr std::string_view kCheckingSessionsReason = "checkingSessions";
inline constexpr std::string_view kManualBlockReason = "manualBlock";

// Where a session's open link takes the user.
inline constexpr std::string_view kOpenTargetCodex = "Codex";
inline constexpr std::string_view kOpenTargetClaude = "Claude";
inline constexpr std::string_view kOpenTargetTerminal = "Terminal";
inline constexpr std::string_view kOpenTargetSession = "session";

// Our own link that opens a session: "quillmere://session?id=<id>". The id is percent-encoded
// except for unreserved characters and ":", so it decodes back to the same text.
std::string sessionOpenURL(std::string_view sessionID);

// One session as block screens and browser extensions show it.
struct BrowsingSession {
  std::string id;
  std::string title;
  std::string provider;
  std::optional<std::string> project;  // last non-empty component of the project path
  std::optional<std::string> accountLabel;
  std::optional<SessionStatus> status;
  bool ignoredForBlocking = false;       // the user ignores it while it works; written only if true
  std::optional<double> lastActivityAt;  // milliseconds since 1970
  std::string openURL;
  std::string openTarget;  // one of the kOpenTarget texts
  std::optional<SessionGroup> group;
  std::optional<std::string> iconURL;  // a data URL, filled in by the publisher

  BrowsingSession() = default;
  // The desktop app's link when `opensInDesktop` and the session has one; otherwise our own link,
  // marked "Terminal" when the session was last opened there.
  BrowsingSession(const AgentSession& session, bool opensInDesktop,
                  std::optional<SessionGroup> group = std::nullopt,
                  std::optional<std::string> accountLabel = std::nullopt,
                  bool ignoredForBlocking = false);

  // Keys equal to the field names, in field order; absent fields are left out.
  OrderedJson toJson() const;
  // Absent when a required key is missing, any key has the wrong type, or a status or group text
  // is unknown. A null stands for an absent optional; unknown keys are ignored.
  static std::optional<BrowsingSession> fromJson(const Json& json);

  friend bool operator==(const BrowsingSession&, const BrowsingSession&) = default;
};

// One decision for one channel.
struct BrowsingSnapshot {
  std::int64_t version = 1;
  double expiresAt = 0;  // milliseconds since 1970: decision time + 12 s
  std::vector<std::string> websites;
  std::string reason;
  std::optional<std::string> sessionID;     // the first listed session
  std::optional<std::string> sessionTitle;  // and its title
  // In display order; shared between copies (a policy pass hands the same list to several
  // channels, and a publication compares it with the last one written).
  SharedList<BrowsingSession> sessions;
  // In memory only: the continuity's evidence.
  std::set<std::string> authoritativeWaitingSessionIDs;  // live sessions waiting for the user
  std::set<std::string> confirmedNonWaitingSessionIDs;   // live ones working, completed or idle
  bool idleConfirmedByRollout = false;  // idle rests on rollout files of an unhealthy observer

  using OpensInDesktop = std::function<bool(const AgentSession&)>;

  // The decision over the latest observation of each agent tool. `websites` is copied unchanged;
  // `opensInDesktop` is asked once per listed session.
  static BrowsingSnapshot decide(const std::vector<ProviderObservation>& observations,
                                 const std::vector<std::string>& websites, Date now,
                                 const std::set<std::string>& ignoredWorkingSessionIDs,
                                 const OpensInDesktop& opensInDesktop);
  // The same over observations kept elsewhere, so that a policy pass copies none of them.
  static BrowsingSnapshot decide(const std::vector<const ProviderObservation*>& observations,
                                 const std::vector<std::string>& websites, Date now,
                                 const std::set<std::string>& ignoredWorkingSessionIDs,
                                 const OpensInDesktop& opensInDesktop);

  // The expiry of a snapshot made at `now`: 12 s later, in milliseconds since 1970.
  static double expiresAtFor(Date now);

  // What the decision makes of `now`, one byte per observation, usage account and session (live,
  // rollout and catalog ones): whether the observation is fresh and its tool exhausted, whether
  // the account is exhausted, and the session's grouping facts. Over the same observations, two
  // moments with equal facts give equal decisions but for the expiry, and group every session
  // alike.
  static std::string timeFacts(const std::vector<const ProviderObservation*>& observations,
                               Date now);

  // The sessions of one observation that enter the decision. Appends the observation's
  // authoritative sessions (visible ones not running under an exhausted account, ignored ones
  // included) to `authoritativeSessions`. Both point into `observation`, which must outlive them.
  static std::vector<const AgentSession*> decisionSessions(
      const ProviderObservation& observation, Date now,
      const std::set<std::string>& ignoredWorkingSessionIDs,
      std::vector<const AgentSession*>& authoritativeSessions);

  // "version", "expiresAt", "websites", "reason", "sessionID", "sessionTitle", "sessions", in
  // this order; the two optional keys are left out when absent.
  OrderedJson toJson() const;
  // Reads the same keys (other keys are ignored); the in-memory fields start empty and false.
  // Absent when a key is missing or of the wrong type, or a session cannot be read.
  static std::optional<BrowsingSnapshot> fromJson(const Json& json);

  friend bool operator==(const BrowsingSnapshot&, const BrowsingSnapshot&) = default;
};

}  // namespace qm
