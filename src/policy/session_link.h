#pragma once
// Links that open one agent session: "quillmere://session?id=<session id>", the "openURL" of each
// session the browser extensions show. The id only ever selects a session the model already
// knows; nothing of a link reaches a command line or a file path.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kSessionLinkScheme = "quillmere";
inline constexpr std::string_view kSessionLinkHost = "session";

// The session id a link names: the scheme must be "quillmere" and the host "session", both
// exactly as written (no case folding); the id is the value of the first query item named
// exactly "id", percent-decoded. Absent for any other link, a link that does not parse, and an
// "id" item without a value ("?id"); an empty value ("?id=") is an id, one that names no session.
std::optional<std::string> sessionLinkID(std::string_view url);

}  // namespace qm
