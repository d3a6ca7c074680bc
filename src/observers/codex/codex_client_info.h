#pragma once
// How this program introduces itself to Codex's app-server. Codex records the name as the
// originator of the threads such a client starts, which is how those threads are told apart from
// the user's own work.

#include <string_view>

#include "base/json.h"

namespace qm {

inline constexpr std::string_view kCodexClientName = "quillmere_observer";

// The "clientInfo" member of an "initialize" request.
inline Json codexClientInfo() { return Json{{"name", kCodexClientName}, {"version", "1.0"}}; }

}  // namespace qm
