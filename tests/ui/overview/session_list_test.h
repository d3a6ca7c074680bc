#pragma once
// What the tests of the session lists (the overview and the tray window) share: a session as the
// monitor delivers it, and the ids of a section's rows in order.

#include <string>
#include <utility>
#include <vector>

#include "sessions/agent_session.h"
#include "ui/overview/session_row.h"
#include "ui/overview/session_section.h"
#include "ui/usage/usage_view_test.h"

namespace qm::test {

// An observed session of the tool its id names ("codex:…" or else Claude), last active `ago`
// seconds before `usageNow()`.
inline AgentSession listedSession(std::string id, SessionStatus status, double ago = 60) {
  AgentSession made;
  made.provider = id.starts_with("codex:") ? "Codex" : "Claude";
  made.observed = true;
  made.id = std::move(id);
  made.title = "Title of " + made.id;
  made.project = "quillmere";
  made.status = status;
  made.lastActivityAt = usageNow().addingSeconds(-ago);
  return made;
}

inline std::vector<std::string> rowIDs(const SessionSection& section) {
  std::vector<std::string> ids;
  for (SessionRow* row : section.rows()) ids.push_back(row->inputs().session.id);
  return ids;
}

}  // namespace qm::test
