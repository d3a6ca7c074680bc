/*
 * Maps the blocking reasons to their wire texts and back, with toString as the single table that
 * the reverse lookup compares against.
 */
#include "policy/companion_blocking_reason.h"

namespace qm {

std::string_view toString(CompanionBlockingReason reason) {
  switch (reason) {
    case CompanionBlockingReason::noAgentWorking: return "noAgentWorking";
    case CompanionBlockingReason::needsInput: return "needsDecision";
  }
  return "noAgentWorking";
}

std::optional<CompanionBlockingReason> companionBlockingReasonFromString(std::string_view text) {
  // A new enumerator must be added to this list too, or its text would read back as absent.
  for (auto reason :
       {CompanionBlockingReason::noAgentWorking, CompanionBlockingReason::needsInput}) {
    if (toString(reason) == text) return reason;
  }
  return std::nullopt;
}

std::optional<CompanionBlockingReason> companionBlockingReason(std::string_view policyReason) {
  // The wire texts are the policy's reason texts.
  return companionBlockingReasonFromString(policyReason);
}

}  // namespace qm
