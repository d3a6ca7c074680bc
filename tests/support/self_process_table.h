#pragma once
// A process table for benchmarks in which every pid stands for the calling process, so that each
// Claude registry entry costs the real /proc reads (one record with liveness, start time and
// terminal) without starting a process per entry. Header-only.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace qm::test {

class SelfProcessTable final : public ProcessTable {
 public:
  bool isAlive(pid_t) const override { return system().isAlive(self_); }
  std::optional<ProcessStartTime> startTime(pid_t) const override {
    return system().startTime(self_);
  }
  std::optional<std::string> controllingTerminal(pid_t) const override {
    return system().controllingTerminal(self_);
  }
  std::optional<ProcessRecord> record(pid_t) const override { return system().record(self_); }
  std::optional<PidDomain> pidDomain() const override { return system().pidDomain(); }
  std::optional<std::filesystem::path> executablePath(pid_t) const override { return {}; }
  std::vector<pid_t> children(pid_t) const override { return {}; }
  std::vector<OpenFile> openFiles(pid_t) const override { return {}; }
  std::optional<uid_t> owner(pid_t) const override { return {}; }
  std::vector<pid_t> allProcesses() const override { return {}; }

 private:
  pid_t self_ = ::getpid();
};

}  // namespace qm::test
