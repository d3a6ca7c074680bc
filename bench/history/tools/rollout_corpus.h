#pragma once
// Writes a Codex home's rollout files shaped like a heavy user's: sessions from kilobytes to
// hundreds of megabytes under "sessions/<year>/<month>/<day>" and "archived_sessions", made of
// turns with reasoning, shell calls and their outputs (some of megabytes), token counts, final
// answers, interrupted turns, asynchronous questions answered by a reply, and in some sessions
// synchronous "request_user_input" calls; a few sub-agent sessions. Deterministic for a seed.

#include <cstdint>
#include <filesystem>

namespace qm::bench {

struct RolloutCorpusOptions {
  std::uint64_t totalBytes = 64 << 20;  // written until at least this much
  std::uint32_t seed = 1;
  double questionSessions = 0.1;  // share of sessions that call "request_user_input"
};

struct RolloutCorpus {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t questionFiles = 0;  // files that mention "request_user_input"
};

// Writes below `codexHome`. A corpus already written there with the same options (a marker file
// in `codexHome` says so) is kept and only counted.
RolloutCorpus writeRolloutCorpus(const std::filesystem::path& codexHome,
                                 const RolloutCorpusOptions& options);

}  // namespace qm::bench
