#pragma once
// What the system knows about running processes, read from /proc. An interface so that tests and
// observers can be handed a fake; `ProcessTable::system()` is the real one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"

namespace qm {

struct ProcessStartTime {
  std::uint64_t seconds = 0;       // since 1970-01-01 UTC
  std::uint64_t microseconds = 0;  // 0 … 999999
  // The kernel's own record: clock ticks from boot to the start (field 22 of /proc/<pid>/stat).
  // Exact, unlike the wall-clock time above, which moves with the boot time's rounding.
  std::uint64_t ticksSinceBoot = 0;
  friend bool operator==(const ProcessStartTime&, const ProcessStartTime&) = default;
};

// The start as a date: what a running application's launch date is.
inline Date launchDate(const ProcessStartTime& start) {
  return Date::fromMicrosecondsSince1970(static_cast<std::int64_t>(start.seconds) * 1000000 +
                                         static_cast<std::int64_t>(start.microseconds));
}

// The machine and pid namespace in which process ids mean something: "linux:<machine id>:" and
// the pid namespace link text ("pid:[4026531836]").
struct PidDomain {
  std::string machineID;
  std::string pidNamespace;
  friend bool operator==(const PidDomain&, const PidDomain&) = default;

  // The form "linux:<machine id>:pid:[<inode>]"; absent for any other text.
  static std::optional<PidDomain> parse(std::string_view text);
};

// What one reading of a live process's kernel record tells; the facts belong to the same process,
// even if its pid is reused right after.
struct ProcessRecord {
  std::optional<ProcessStartTime> start;          // absent when /proc does not tell
  std::optional<std::string> controllingTerminal;  // a device path such as "/dev/pts/3"
  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

enum class FileAccessMode { readOnly, writeOnly, readWrite };

struct OpenFile {
  int fd = -1;
  std::filesystem::path path;  // the target of /proc/<pid>/fd/<fd>
  FileAccessMode access = FileAccessMode::readOnly;
  std::uint64_t device = 0;  // st_dev of the open file
  std::uint64_t inode = 0;   // st_ino of the open file
  bool regularFile = false;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  virtual bool isAlive(pid_t pid) const = 0;
  // Start time; stable for the life of the process (boot time + start ticks from /proc).
  virtual std::optional<ProcessStartTime> startTime(pid_t pid) const = 0;
  // The controlling terminal as a device path such as "/dev/pts/3"; absent without one.
  virtual std::optional<std::string> controllingTerminal(pid_t pid) const = 0;
  // Liveness, start time and controlling terminal together; absent when the process does not
  // live. The system table reads /proc/<pid>/stat once for all three; this default asks the
  // three questions above.
  virtual std::optional<ProcessRecord> record(pid_t pid) const;
  virtual std::optional<std::filesystem::path> executablePath(pid_t pid) const = 0;
  virtual std::vector<pid_t> children(pid_t pid) const = 0;
  // The parent's process id (0 for the first process and kernel threads); absent when the
  // process cannot be read. Tables that do not know parents answer absent.
  virtual std::optional<pid_t> parent(pid_t) const { return std::nullopt; }
  virtual std::vector<OpenFile> openFiles(pid_t pid) const = 0;
  virtual std::optional<uid_t> owner(pid_t pid) const = 0;
  virtual std::vector<pid_t> allProcesses() const = 0;
  // This process's pid domain; absent when it cannot be told (no machine id, say).
  virtual std::optional<PidDomain> pidDomain() const { return std::nullopt; }

  // The process table of this machine.
  static const ProcessTable& system();
};

}  // namespace qm
