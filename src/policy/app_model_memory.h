#pragma once
// What the application model keeps between policy passes, so that a pass whose inputs did not
// change makes nothing again: the heartbeat runs a pass every 3 s, most of them over the same
// observations, and deciding over a thousand sessions, building their shield cards and the
// devices' session list cost far more than comparing what they were made from.
//
// Private to the model (app_model.cpp, app_model_overview.cpp); main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "policy/app_blocking_presentation.h"
#include "policy/browsing_snapshot.h"
#include "policy/companion_overview.h"
#include "sessions/session_open_choice.h"

namespace qm {

struct AppModelMemory {
  // The last decision and everything it was made from besides the observations' revision and
  // time facts below: the enabled websites, the ignored sessions and the revision of the
  // launcher's answers.
  struct Decision {
    std::uint64_t observationsRevision = 0;
    std::string timeFacts;
    std::vector<std::string> websites;
    std::set<std::string> ignoredWorkingSessionIDs;
    std::uint64_t openAnswers = 0;
    BrowsingSnapshot snapshot;  // its expiry is set anew by every pass that uses it
    // The open choice of each session the decision lists: its link's target, its shield card's
    // button.
    std::map<std::string, SessionOpenChoice> openChoices;
    // The shields' presentation of `snapshot`, made when first asked for.
    std::optional<std::optional<AppBlockingPresentation>> presentation;
  };

  // The overview last built; its session list and counts rest only on the observations and
  // their time facts. Its usage entries are made anew for every overview.
  struct Overview {
    std::uint64_t observationsRevision = 0;
    std::string timeFacts;
    CompanionOverview overview;
  };

  // Counts the changes to the observations: they are the same while it is.
  std::uint64_t observationsRevision = 0;

  // `BrowsingSnapshot::timeFacts` of the observations of `factsRevision` at `factsAt`.
  std::uint64_t factsRevision = 0;
  std::optional<Date> factsAt;
  std::string facts;

  // Shared with the pass that uses it: a pass started from a change notification inside another
  // may replace it while the outer pass still acts on it.
  std::shared_ptr<Decision> decision;
  std::optional<Overview> overview;

  // `CompanionOverview::hashedIdentifier` by its text: a SHA-256 per session and account in
  // every overview would be most of its cost. Emptied when it holds many more than an overview
  // needs, so ids of sessions long gone do not pile up.
  std::unordered_map<std::string, std::string> hashedIdentifiers;

  const std::string& hashedIdentifier(const std::string& text);
};

}  // namespace qm
