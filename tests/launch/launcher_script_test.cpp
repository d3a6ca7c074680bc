/*
 * Checks the script's text, its shell and its default folder, then has scripts written below a
 * temporary directory and reads back their names, modes and contents. The fixture names a folder
 * and its parent without creating either, so a test first puts in place what it needs: a folder
 * open to others, a link, a plain file or another owner. Refusals show as an empty result, and in
 * places as a target folder that stays empty.
 */
#include "launch/launcher_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/files.h"
#include "base/uuid.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link in the file's place would show its own mode and not its target's. The mask
// drops the file type but keeps the set-id and sticky bits, so a comparison with 0700 also fails
// if one of those is set.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(LauncherScriptTest, RemovesItselfBeforeRunningTheCommand) {
  EXPECT_EQ(launcherScriptText("cd -- '/w' && exec '/usr/bin/codex' 'resume' 'x'", "/bin/sh"),
            "#!/bin/sh\numask 077\n/bin/rm -- \"$0\"\n"
            "cd -- '/w' && exec '/usr/bin/codex' 'resume' 'x'\n");
  // zsh only where it is installed: a missing interpreter would run nothing.
  EXPECT_EQ(launcherScriptShell(), ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh");
}

TEST(LauncherScriptTest, TheFolderFollowsTheDataHome) {
  test::ScopedEnvironment dataHome("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(defaultLauncherFolder(), fs::path("/data/home/Quillmere/SessionLaunchers"));
}

class WriteLauncherScriptTest : public ::testing::Test {
 protected:
  test::TemporaryDirectory directory;
  fs::path parent = directory / "Quillmere";
  fs::path folder = parent / "SessionLaunchers";
  std::string error;
};

TEST_F(WriteLauncherScriptTest, WritesAPrivateScriptNamedByAUuid) {
  ::umask(022);
  // Under the umask 022 a plain create would leave 0644 files and 0755 folders, so the 0700 modes
  // below have to come from the writer itself.
  auto file = writeLauncherScript(folder, "echo hi", &error);
  ASSERT_TRUE(file.has_value()) << error;
  EXPECT_EQ(file->parent_path(), folder);
  EXPECT_EQ(file->extension(), ".command");
  auto uuid = Uuid::parse(file->stem().string());
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(file->stem().string(), uuid->text());  // upper case
  EXPECT_EQ(modeOf(*file), 0700);
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(parent), 0700);
  EXPECT_EQ(readFileCapped(*file, 4096).contents,
            launcherScriptText("echo hi", launcherScriptShell()));
  // Each launch has a file of its own.
  auto second = writeLauncherScript(folder, "echo hi", &error);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *file);
  // Nothing but the two scripts: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(WriteLauncherScriptTest, AFolderOpenToOthersIsMadePrivate) {
  // The mode is set by a separate chmod because the umask would narrow one given at creation.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(writeLauncherScript(folder, "true", &error).has_value()) << error;
  EXPECT_EQ(modeOf(folder), 0700);
}

TEST_F(WriteLauncherScriptTest, ALinkedFolderOrParentIsRefused) {
  fs::create_directories(directory / "elsewhere" / "SessionLaunchers");
  fs::create_directories(parent);
  fs::create_directory_symlink(directory / "elsewhere" / "SessionLaunchers", folder);
  EXPECT_FALSE(writeLauncherScript(folder, "true", &error).has_value());
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

  // Now the parent is the link, and the folder reached through it is a real directory. A check of
  // the last path component alone would accept it and write into "elsewhere".
  fs::remove(folder);
  fs::remove(parent);
  fs::create_directory_symlink(directory / "elsewhere", parent);
  EXPECT_FALSE(writeLauncherScript(folder, "true", &error).has_value());
  EXPECT_TRUE(fs::is_empty(directory / "elsewhere" / "SessionLaunchers"));

  // A file where the folder should be.
  fs::remove(parent);
  fs::create_directories(parent);
  std::ofstream(folder) << "x";
  EXPECT_FALSE(writeLauncherScript(folder, "true", &error).has_value());
}

TEST_F(WriteLauncherScriptTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(writeLauncherScript(folder, "true", &error).has_value());
  EXPECT_TRUE(fs::is_empty(folder));
  // The folder goes back to root first, so the second refusal can come from the parent's owner
  // alone.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(writeLauncherScript(folder, "true", &error).has_value());
}

}  // namespace
}  // namespace qm
