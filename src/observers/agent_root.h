#pragma once
// Where each agent tool keeps its own data by default: the folder its environment variable names
// ("CLAUDE_CONFIG_DIR", "CODEX_HOME"), else ".claude" or ".codex" in the user's home folder. The
// observers and the response history read the same folder through this one rule.

#include <filesystem>

#include "sessions/usage_model.h"

namespace qm {

// The variable's value is taken as it is (no "~" expansion, no checks) when present, even empty;
// a relative value names a folder of today's working folder and is returned made absolute, so a
// later change of working folder moves nothing. Read from the process environment at each call.
std::filesystem::path defaultAgentRoot(UsageLimitProbeProvider provider,
                                       const std::filesystem::path& home);

}  // namespace qm
