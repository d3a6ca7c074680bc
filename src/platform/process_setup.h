#pragma once
// Process-wide settings every Quillmere process applies first thing in main().

namespace qm {

// Ignores SIGPIPE, so that writing to a closed pipe or socket fails with EPIPE instead of ending
// the process (agent sockets, child-process pipes, the browser's native-messaging pipe).
void installProcessDefaults();

}  // namespace qm
