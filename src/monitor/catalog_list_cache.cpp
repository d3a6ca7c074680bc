/*
 * Copies the sessions that are not excluded into a shared list, and hands that same list out until
 * the version or the excluded ids differ.
 */
#include "monitor/catalog_list_cache.h"

#include <vector>

namespace qm {

SharedList<AgentSession> CatalogListCache::list(const std::map<std::string, AgentSession>& sessions,
                                                std::uint64_t version,
                                                const std::set<std::string>& excluded) {
  // version_ starts absent, so the first call builds a list even for version 0.
  if (version_ == version && excluded_ == excluded) return list_;
  std::vector<AgentSession> listed;
  listed.reserve(sessions.size());
  for (const auto& [id, session] : sessions) {
    if (!excluded.contains(id)) listed.push_back(session);
  }
  version_ = version;
  excluded_ = excluded;
  list_ = SharedList<AgentSession>(std::move(listed));
  return list_;
}

}  // namespace qm
