#pragma once
// The moment blocking first took effect, shared by the application (its app blocker's first
// shield) and the Chrome native-messaging host (the extension's first applied block). Both record
// it in "first-block-receipt.json" in the application-group container: one JSON number, seconds
// since 2001-01-01 UTC. The earliest recorded moment wins. Each read-compare-write holds an
// exclusive lock on "first-block.lock" beside it, a file that is never written or deleted.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/date.h"

namespace qm {

inline constexpr std::string_view kFirstBlockReceiptFileName = "first-block-receipt.json";
inline constexpr std::string_view kFirstBlockLockFileName = "first-block.lock";

// Whether recording waits for a lock another process holds. The application records on its main
// thread, which must never hang on a stranger's lock: it fails instead and tries again at the next
// block. The native-messaging host may wait.
enum class FirstBlockLockWait { wait, failWhenBusy };

// Records `moment` in `directory` (made with mode 0700 when missing) unless the receipt holds an
// earlier or equal one; a receipt that is missing, unreadable, not a number or not finite is
// replaced. Returns the moment the receipt holds afterwards, or absent when the folder, the lock
// (busy, under `failWhenBusy`) or the write failed; nothing is written then.
std::optional<Date> recordFirstBlock(const std::filesystem::path& directory, Date moment,
                                     FirstBlockLockWait lockWait);

// The receipt's moment, read without the lock (the receipt is only ever replaced whole); absent
// when it is missing, unreadable, not a number or not finite.
std::optional<Date> readFirstBlockReceipt(const std::filesystem::path& directory);

}  // namespace qm
