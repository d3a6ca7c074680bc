/*
 * Keeps the earliest moment by comparing and replacing the receipt under a file lock. Recording
 * makes the directory first, because the lock file is created inside it, then takes the lock,
 * reads the receipt and writes only when the new moment is earlier. The lock is held until
 * recording returns, so the write falls inside it.
 */
#include "web/first_block_receipt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/files.h"
#include "base/json.h"
#include "web/exchange_file.h"

namespace qm {

namespace {

// An open lock file, locked exclusively for the object's life.
class ExclusiveLock {
 public:
  ExclusiveLock(const std::filesystem::path& path, FirstBlockLockWait lockWait) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd_ < 0) return;
    const int operation = LOCK_EX | (lockWait == FirstBlockLockWait::failWhenBusy ? LOCK_NB : 0);
    int result = 0;
    // A signal can interrupt a waiting flock with EINTR, which is retried; a busy lock under
    // LOCK_NB fails with another error and ends the loop.
    do {
      result = ::flock(fd_, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      ::close(fd_);
      // Marks the lock as not held and keeps the destructor from closing the descriptor again.
      fd_ = -1;
    }
  }
  ~ExclusiveLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<Date> readFirstBlockReceipt(const std::filesystem::path& directory) {
  auto json = readExchangeFile(directory / kFirstBlockReceiptFileName);
  auto seconds = json ? jsonNumber(*json) : std::nullopt;
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return Date::fromSecondsSinceReferenceDate(*seconds);
}

std::optional<Date> recordFirstBlock(const std::filesystem::path& directory, Date moment,
                                     FirstBlockLockWait lockWait) {
  if (!createPrivateDirectory(directory)) return std::nullopt;
  ExclusiveLock lock(directory / kFirstBlockLockFileName, lockWait);
  if (!lock.held()) return std::nullopt;
  // With 500 stored, recording 700 returns 500 and writes nothing, while recording 300 goes on to
  // replace it.
  if (auto stored = readFirstBlockReceipt(directory); stored && *stored <= moment) return stored;
  Json seconds = moment.secondsSinceReferenceDate();
  if (!writeFileAtomically(directory / kFirstBlockReceiptFileName, dumpJson(seconds), 0600)) {
    return std::nullopt;
  }
  return moment;
}

}  // namespace qm
