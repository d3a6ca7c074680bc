/*
 * Turns a browsing snapshot into shield content in two passes: the first files a card per session
 * under its group, the second walks a fixed group order and moves the filled groups out as
 * sections. The snapshot's reason is checked before both and picks the group for sessions that
 * carry none. No state outlives a call.
 */
#include "policy/app_blocking_presentation.h"

#include <array>
#include <map>

#include "sessions/agent_session.h"

namespace qm {

std::string_view appBlockingSectionTitle(SessionGroup group) {
  switch (group) {
    case SessionGroup::needsInput: return "Needs Input";
    case SessionGroup::recentlyWorking: return "Recently Working";
    case SessionGroup::inactive: return "Inactive";
    case SessionGroup::working: return "Working";
  }
  // Reached only when the value matches no case above.
  return "Inactive";
}

std::optional<AppBlockingPresentation> AppBlockingPresentation::make(
    const BrowsingSnapshot& snapshot, const std::map<std::string, SessionOpenChoice>& openChoices) {
  const std::string& reason = snapshot.reason;
  const bool needsDecision = reason == toString(BlockingDecision::needsDecision);
  if (!needsDecision && reason != toString(BlockingDecision::noAgentWorking) &&
      reason != kCheckingSessionsReason) {
    return std::nullopt;
  }

  const SessionGroup defaultGroup =
      needsDecision ? SessionGroup::needsInput : SessionGroup::inactive;
  std::map<SessionGroup, std::vector<Card>> cards;
  for (const BrowsingSession& session : snapshot.sessions) {
    std::optional<Date> lastActivity;
    // A missing time stays absent instead of becoming a date in 1970.
    if (session.lastActivityAt) {
      lastActivity = Date::fromMillisecondsSince1970(*session.lastActivityAt);
    }
    std::optional<SessionOpenChoice> open;
    if (auto choice = openChoices.find(session.id); choice != openChoices.end()) {
      open = choice->second;
    }
    // With "checkingSessions", a session without a group lands in inactive, while one marked
    // working stays in working.
    cards[session.group.value_or(defaultGroup)].push_back(
        Card{session.id, session.title, session.provider, session.project, session.accountLabel,
             session.status, session.ignoredForBlocking, lastActivity, std::move(open)});
  }

  AppBlockingPresentation presentation;
  presentation.reason = reason;
  // The map sorts by enum value, so this array alone sets the display order; a group left out here
  // would lose its cards.
  static constexpr std::array kDisplayOrder = {SessionGroup::needsInput,
                                               SessionGroup::recentlyWorking,
                                               SessionGroup::inactive, SessionGroup::working};
  for (SessionGroup group : kDisplayOrder) {
    auto members = cards.find(group);
    if (members == cards.end()) continue;
    presentation.sections.push_back(
        Section{std::string(toString(group)), std::string(appBlockingSectionTitle(group)),
                group == SessionGroup::needsInput, std::move(members->second)});
  }
  return presentation;
}

}  // namespace qm
