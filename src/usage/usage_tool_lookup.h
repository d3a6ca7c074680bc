#pragma once
// Where the agents' command-line tools ("codex", "claude") are looked for, in order: inside the
// ChatGPT and Codex desktop apps (Codex only), the home folder's .local/bin, /opt/homebrew/bin,
// /usr/local/bin, /usr/bin, and npm's global bin folder when npm is configured with a prefix of
// its own.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/files.h"  // firstExecutable
#include "sessions/usage_model.h"
#include "usage/piped_process.h"

namespace qm {

// Every place the tool may be, most preferred first. `environment` is the one the tool will run
// with; npm's prefix comes from its "npm_config_prefix" (any letter case) or else from the
// "prefix" setting of the home folder's .npmrc.
std::vector<std::filesystem::path> usageToolCandidates(UsageLimitProbeProvider provider,
                                                       const std::filesystem::path& home,
                                                       const ProcessEnvironment& environment);

}  // namespace qm
