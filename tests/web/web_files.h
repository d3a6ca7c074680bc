#pragma once
// A temporary application-group container for the website channel's file exchanges, and small
// helpers to look at the files in it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm::web_fixtures {

// $XDG_DATA_HOME in a temporary folder and the application group "group.test", so that the
// container is <temporary folder>/group.test (not made yet).
struct TemporaryContainer {
  std::filesystem::path path() const { return home / "group.test"; }
  std::filesystem::path operator/(std::string_view name) const { return path() / name; }

  test::TemporaryDirectory home;
  test::ScopedEnvironment dataHome{"XDG_DATA_HOME", home.path().string()};
  test::ScopedEnvironment group{"QUILLMERE_APP_GROUP", "group.test"};
  test::ScopedEnvironment bundle{"QUILLMERE_BUNDLE_ID", std::nullopt};
};

inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

inline ino_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

inline std::string contentsOf(const std::filesystem::path& path) {
  return readFileCapped(path, 1 << 20).contents.value_or("");
}

// Writes `text` to `path`, making the folder first.
inline void writeText(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(createPrivateDirectory(path.parent_path()));
  ASSERT_TRUE(writeFileAtomically(path, text));
}

}  // namespace qm::web_fixtures
