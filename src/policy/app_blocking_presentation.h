#pragma once
// What a shield over a blocked application shows: the reason of the block and the agent sessions
// grouped into sections of cards. The policy pass builds it from the app channel's snapshot, the
// app blocker keeps it and hands it to every shield, which redraws when it changes. The app
// blocker names it `AppBlockingController::Presentation`.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "policy/browsing_snapshot.h"
#include "sessions/session_open_choice.h"
#include "sessions/session_status.h"

namespace qm {

struct AppBlockingPresentation {
  // One agent session on a shield.
  struct Card {
    std::string id;  // the agent session's id, passed back when the card is clicked
    std::string title;
    std::string provider;  // also the key of the agent tool's icon
    std::optional<std::string> project;
    std::optional<std::string> accountLabel;
    std::optional<SessionStatus> status;
    bool ignoredForBlocking = false;  // the user excluded this working session from blocking
    std::optional<Date> lastActivity;
    // Where its open button takes the user and whether it can, as the session rows decide it;
    // absent when not known, and then the application decides when it is pressed.
    std::optional<SessionOpenChoice> open;

    friend bool operator==(const Card&, const Card&) = default;
  };

  // One group of sessions: "needsInput", "recentlyWorking", "inactive" or "working".
  struct Section {
    std::string id;
    std::string title;  // "Needs Input", "Recently Working", "Inactive", "Working"
    bool needsInput = false;
    std::vector<Card> cards;

    friend bool operator==(const Section&, const Section&) = default;
  };

  std::string reason;             // the policy reason the shield explains
  std::vector<Section> sections;  // in display order

  // Every field compares, so a new activity time of one card makes the shields redraw.
  friend bool operator==(const AppBlockingPresentation&, const AppBlockingPresentation&) = default;

  // The presentation of the app channel's snapshot: only "needsDecision", "noAgentWorking" and
  // "checkingSessions" give one (anything else shields nothing). Sessions go to the section of
  // their group, keeping their order; a session without a group goes to needs input for
  // "needsDecision", else to inactive. Sections follow the display order of the groups and only
  // those with sessions appear. Each card takes its session's choice from `openChoices` (by
  // session id).
  static std::optional<AppBlockingPresentation> make(
      const BrowsingSnapshot& snapshot,
      const std::map<std::string, SessionOpenChoice>& openChoices = {});
};

// The section title of a session group.
std::string_view appBlockingSectionTitle(SessionGroup group);

}  // namespace qm
