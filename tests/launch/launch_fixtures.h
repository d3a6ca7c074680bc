#pragma once
// Fixtures for the session-opening tests: small file writers.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sessions/session_navigation.h"

namespace qm::launch_test {

// The identity the observer reads for a process declared with a terminal.
inline TerminalProcessIdentity identityOf(pid_t pid, const ProcessTable& processes) {
  return TerminalProcessIdentity::fromProcess(pid, processes).value();
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents,
                      mode_t mode = 0600) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(path.c_str(), mode);
}

}  // namespace qm::launch_test
