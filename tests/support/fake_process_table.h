#pragma once
// A process table whose processes the test declares: start time, controlling terminal,
// executable, parent, children and open files, and the pid domain, for code that walks or
// verifies processes without real ones.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace qm::test {

class FakeProcessTable : public ProcessTable {
 public:
  struct Process {
    std::optional<ProcessStartTime> start;
    std::optional<std::string> terminal;
    std::optional<std::filesystem::path> executable;
    std::optional<pid_t> parent;
    std::vector<pid_t> children;
    std::vector<OpenFile> files;
  };

  // A process started at `startSeconds`; its parent and executable as given.
  void add(pid_t pid, std::optional<pid_t> parent, std::optional<std::string> executable = {},
           std::optional<std::string> terminal = {}, std::uint64_t startSeconds = 1'700'000'000) {
    Process& declared = processes_[pid] = Process{};
    declared.start = ProcessStartTime{startSeconds, 500000, 69401};
    declared.terminal = std::move(terminal);
    if (executable) declared.executable = "/usr/bin/" + *executable;
    declared.parent = parent;
  }
  // The process `pid`, declared alive with a start time if it was not yet, for the test to fill in.
  Process& declare(pid_t pid) {
    auto [it, added] = processes_.try_emplace(pid);
    if (added) it->second.start = ProcessStartTime{1'700'000'000, 500000, 69401};
    return it->second;
  }
  // Alive, but /proc gives no start time (it ended between two reads, say).
  void addWithoutStart(pid_t pid) { processes_[pid] = Process{}; }
  void remove(pid_t pid) { processes_.erase(pid); }
  Process& process(pid_t pid) { return processes_.at(pid); }
  void setPidDomain(std::optional<PidDomain> domain) { domain_ = std::move(domain); }

  bool isAlive(pid_t pid) const override { return processes_.contains(pid); }
  std::optional<ProcessStartTime> startTime(pid_t pid) const override {
    auto it = processes_.find(pid);
    return it == processes_.end() ? std::nullopt : it->second.start;
  }
  std::optional<std::string> controllingTerminal(pid_t pid) const override {
    auto it = processes_.find(pid);
    return it == processes_.end() ? std::nullopt : it->second.terminal;
  }
  std::optional<std::filesystem::path> executablePath(pid_t pid) const override {
    auto it = processes_.find(pid);
    return it == processes_.end() ? std::nullopt : it->second.executable;
  }
  std::optional<pid_t> parent(pid_t pid) const override {
    auto it = processes_.find(pid);
    return it == processes_.end() ? std::nullopt : it->second.parent;
  }
  std::vector<pid_t> children(pid_t pid) const override {
    auto it = processes_.find(pid);
    return it == processes_.end() ? std::vector<pid_t>{} : it->second.children;
  }
  std::vector<OpenFile> openFiles(pid_t pid) const override {
    auto it = processes_.find(pid);
    return it == processes_.end() ? std::vector<OpenFile>{} : it->second.files;
  }
  std::optional<uid_t> owner(pid_t) const override { return {}; }
  std::optional<PidDomain> pidDomain() const override { return domain_; }
  std::vector<pid_t> allProcesses() const override {
    std::vector<pid_t> pids;
    for (const auto& [pid, process] : processes_) pids.push_back(pid);
    return pids;
  }

 private:
  std::map<pid_t, Process> processes_;
  std::optional<PidDomain> domain_;
};

}  // namespace qm::test
