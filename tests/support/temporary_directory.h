#pragma once
// A fresh private folder for one test, removed with everything in it when the object ends.

#include <filesystem>

namespace qm::test {

class TemporaryDirectory {
 public:
  TemporaryDirectory();  // throws std::runtime_error when no folder can be made
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qm::test
