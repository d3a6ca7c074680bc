#pragma once
// A named pipe through which a program started in the background (and not waited for) reports
// to the test: the program writes its lines and closes the pipe; `read` waits for that.

#include <filesystem>
#include <optional>
#include <string>

namespace qm::test {

class FifoReport {
 public:
  // Makes the named pipe `path`. Throws std::runtime_error when it cannot be made.
  explicit FifoReport(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Everything written until the first writer closes the pipe. Absent when nothing arrives within
  // `timeoutSeconds` (a safety bound for a program that never runs, not a timing assertion).
  std::optional<std::string> read(double timeoutSeconds = 30.0) const;

 private:
  std::filesystem::path path_;
};

}  // namespace qm::test
