#pragma once
// Runs a check as an unprivileged user: root reads every file and folder whatever its mode, so a
// test of "cannot read" runs its body in a child process as nobody when the tests run as root.

#include <functional>

namespace qm::test {

// The body's exit code: run in a forked child as uid/gid 65534 when running as root, else
// directly. -1 when the child could not be started or did not exit normally.
int runUnprivileged(const std::function<int()>& body);

}  // namespace qm::test
