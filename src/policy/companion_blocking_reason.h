#pragma once
// Why paired companion devices must block their own apps. The policy pass gives it on every pass;
// the companion host sends it over the companion link, where the second case is written
// "needsDecision", the policy's own reason text, while the program names it for what the user sees.

#include <optional>
#include <string_view>

namespace qm {

enum class CompanionBlockingReason { noAgentWorking, needsInput };

std::string_view toString(CompanionBlockingReason reason);
std::optional<CompanionBlockingReason> companionBlockingReasonFromString(std::string_view text);

// The devices' reason for a decision's reason: "noAgentWorking" and "needsDecision" block; every
// other reason allows (absent).
std::optional<CompanionBlockingReason> companionBlockingReason(std::string_view policyReason);

}  // namespace qm
