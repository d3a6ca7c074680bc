#pragma once
// The catalog sessions of an observation are thousands of saved sessions or state-database threads
// that rarely change from one tick to the next. This keeps the last list handed out and hands it
// out again, shared, while neither the sessions (by version) nor the ids left out changed, so a
// tick does not copy every catalog session into its observation.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/shared_list.h"
#include "sessions/agent_session.h"

namespace qm {

class CatalogListCache {
 public:
  // The sessions of `sessions`, in its order, whose ids are not in `excluded`. `version` must
  // change whenever `sessions` does.
  SharedList<AgentSession> list(const std::map<std::string, AgentSession>& sessions,
                                std::uint64_t version, const std::set<std::string>& excluded);

 private:
  std::optional<std::uint64_t> version_;
  std::set<std::string> excluded_;
  SharedList<AgentSession> list_;
};

}  // namespace qm
