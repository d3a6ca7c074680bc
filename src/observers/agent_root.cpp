/*
 * Chooses an agent tool's data folder from the environment, falling back to the home folder.
 */
#include "observers/agent_root.h"

#include <cstdlib>
#include <system_error>

namespace qm {

std::filesystem::path defaultAgentRoot(UsageLimitProbeProvider provider,
                                       const std::filesystem::path& home) {
  const bool claude = provider == UsageLimitProbeProvider::claude;
  if (const char* value = std::getenv(claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME")) {
    // Taking an error code avoids an exception when the working folder cannot be determined; the
    // value is then returned unchanged, even if relative.
    std::error_code error;
    const std::filesystem::path working = std::filesystem::current_path(error);
    // An absolute value replaces the working folder when joined.
    return error ? std::filesystem::path(value) : working / value;
  }
  return home / (claude ? ".claude" : ".codex");
}

}  // namespace qm
