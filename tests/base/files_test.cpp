/*
 * Checks reading files up to a size cap, replacing files atomically, creating private folders, and
 * several path helpers, on a real file system. Most tests work in a temporary folder of their own
 * and prepare or inspect files with plain streams and system calls, so the code under test is not
 * used to judge itself. After writes, the folder listing shows whether a temporary file stayed
 * behind. Failures are provoked for real, with a FIFO, a folder in the way or a file-size limit.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A new fixture object is made for each test, so no test sees the files of another.
class FilesTest : public ::testing::Test {
 protected:
  static void writePlain(const fs::path& path, const std::string& contents) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the test goes on.
    std::ofstream(path, std::ios::binary) << contents;
  }
  static std::string readPlain(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t modeOf(const fs::path& path) {
    // stat() follows links, so a link reports its target's mode. Zeroing the struct makes a failed
    // call return 0 after the recorded failure. The mask below drops the file type and keeps the
    // permission and special bits.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  // Hidden files are listed too. The order is unspecified, so callers compare either the count or
  // a single name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  // Members are initialised in order of declaration, so this one has to stay above dir_, which
  // takes its path from it.
  test::TemporaryDirectory temporary_;
  const fs::path dir_ = temporary_.path();
};

TEST_F(FilesTest, ReadsUpToTheCapAndRefusesOneByteMore) {
  writePlain(dir_ / "exact", std::string(100, 'x'));
  writePlain(dir_ / "over", std::string(101, 'x'));
  writePlain(dir_ / "empty", "");

  FileReadResult exact = readFileCapped(dir_ / "exact", 100);
  ASSERT_TRUE(exact) << exact.error;
  EXPECT_EQ(*exact.contents, std::string(100, 'x'));

  // The cap itself is still allowed: 100 bytes pass and 101 do not. The flags let a caller tell a
  // file that is too large from one that is missing.
  FileReadResult over = readFileCapped(dir_ / "over", 100);
  EXPECT_FALSE(over);
  EXPECT_TRUE(over.tooLarge);
  EXPECT_FALSE(over.notFound);
  EXPECT_FALSE(over.error.empty());

  // A cap of 0 admits only an empty file, and its contents are an empty string, not an absent
  // value.
  FileReadResult empty = readFileCapped(dir_ / "empty", 0);
  ASSERT_TRUE(empty) << empty.error;
  EXPECT_EQ(*empty.contents, "");
  EXPECT_TRUE(readFileCapped(dir_ / "exact", 0).tooLarge);
}

TEST_F(FilesTest, ReadsFilesWhoseSizeIsNotKnownInAdvance) {
  // /proc files report size 0; the cap still applies to what is actually read.
  FileReadResult status = readFileCapped("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error;
  EXPECT_NE(status.contents->find("Pid:"), std::string::npos);
  // A check of the reported size alone would let this through, since 0 is below 10.
  EXPECT_TRUE(readFileCapped("/proc/self/status", 10).tooLarge);
}

TEST_F(FilesTest, ReadsALargeFileInFull) {
  // The odd 17 bytes make a file that does not end on a round buffer size. Since 31 is odd, the
  // pattern runs through all 256 byte values, zero and line breaks included.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  writePlain(dir_ / "big", big);
  FileReadResult result = readFileCapped(dir_ / "big", 8 * 1024 * 1024);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(*result.contents, big);
}

TEST_F(FilesTest, ReportsMissingFiles) {
  FileReadResult missing = readFileCapped(dir_ / "nothing-here", 10);
  EXPECT_FALSE(missing);
  EXPECT_TRUE(missing.notFound);
  EXPECT_FALSE(missing.tooLarge);
  EXPECT_FALSE(missing.error.empty());
  // A missing parent folder counts as not found as well.
  EXPECT_TRUE(readFileCapped(dir_ / "no-folder" / "file", 10).notFound);
}

TEST_F(FilesTest, SymbolicLinksAreFollowedOnlyWhenAllowed) {
  writePlain(dir_ / "target", "secret");
  fs::create_symlink(dir_ / "target", dir_ / "link");

  FileReadResult followed = readFileCapped(dir_ / "link", 100);
  ASSERT_TRUE(followed) << followed.error;
  EXPECT_EQ(*followed.contents, "secret");

  // The third argument forbids links. The refusal is not reported as notFound, because something
  // does exist at that path.
  FileReadResult refused = readFileCapped(dir_ / "link", 100, false);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.notFound);
  EXPECT_FALSE(refused.error.empty());

  // The same setting must not get in the way of a regular file.
  FileReadResult direct = readFileCapped(dir_ / "target", 100, false);
  ASSERT_TRUE(direct) << direct.error;
}

TEST_F(FilesTest, RefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open; it must be refused at once.
  FileReadResult fifo = readFileCapped(dir_ / "fifo", 100);
  EXPECT_FALSE(fifo);
  EXPECT_FALSE(fifo.notFound);

  // On Linux a folder can be opened for reading, so a successful open does not prove that it is a
  // file.
  FileReadResult folder = readFileCapped(dir_, 100);
  EXPECT_FALSE(folder);
  EXPECT_FALSE(folder.notFound);
}

TEST_F(FilesTest, WritesNewFilesPrivately) {
  fs::path file = dir_ / "new.json";
  std::string error;
  ASSERT_TRUE(writeFileAtomically(file, "{\"a\":1}", 0600, &error)) << error;
  EXPECT_EQ(readPlain(file), "{\"a\":1}");
  EXPECT_EQ(modeOf(file), 0600u);

  fs::path shared = dir_ / "shared.desktop";
  ASSERT_TRUE(writeFileAtomically(shared, "x", 0644, &error)) << error;
  EXPECT_EQ(modeOf(shared), 0644u);
  // Just the two targets remain, so no temporary file was left behind.
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(FilesTest, ReplacesContentsAndMode) {
  fs::path file = dir_ / "state";
  // The old text is longer than the new one, so a write that failed to discard it would leave a
  // tail.
  writePlain(file, "old contents that are longer");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(writeFileAtomically(file, "new"));
  EXPECT_EQ(readPlain(file), "new");
  // The mode comes from the call, whose default is 0600, and not from the 0644 of the file it
  // replaces.
  EXPECT_EQ(modeOf(file), 0600u);
  ASSERT_TRUE(writeFileAtomically(file, ""));
  EXPECT_EQ(readPlain(file), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"state"});
}

TEST_F(FilesTest, UnflushedWriteReplacesTheSameWay) {
  fs::path file = dir_ / "cache.json";
  writePlain(file, "old");
  std::string error;
  // Skipping the flush gives up durability after a crash only; contents, mode and clean-up have to
  // be the same as in a flushed write.
  ASSERT_TRUE(writeFileAtomically(file, "new", 0600, &error, Durability::unflushed)) << error;
  EXPECT_EQ(readPlain(file), "new");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"cache.json"});
  EXPECT_FALSE(writeFileAtomically(dir_ / "missing" / "file", "data", 0600, &error,
                                   Durability::unflushed));
}

TEST_F(FilesTest, ReplacesASymbolicLinkRatherThanItsTarget) {
  writePlain(dir_ / "target", "target stays");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  // Renaming over a link replaces the link itself, so the file it pointed to keeps its contents.
  ASSERT_TRUE(writeFileAtomically(dir_ / "link", "written"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(readPlain(dir_ / "link"), "written");
  EXPECT_EQ(readPlain(dir_ / "target"), "target stays");
}

TEST_F(FilesTest, FailedWriteLeavesOldFileWholeAndNoTempFile) {
  fs::path file = dir_ / "settings.json";
  const std::string old = "previous settings";
  writePlain(file, old);

  // A real short write: the file-size limit makes write() fail with EFBIG part way through.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it applies to a whole process and, once the hard limit is
  // lowered, an ordinary user cannot raise it again. SIGXFSZ would kill the child by default;
  // ignoring it turns the overrun into an error from write(). _exit() skips the destructors and
  // exit handlers, which would otherwise delete the parent's temporary folder or print its
  // buffered output twice.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    // 64 bytes leave room for the start of the 4096 but not for the rest.
    limit.rlim_cur = limit.rlim_max = 64;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::string error;
    bool written = writeFileAtomically(file, std::string(4096, 'n'), 0600, &error);
    ::_exit(written ? 1 : (error.empty() ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: no error text, 3: no rlimit";

  EXPECT_EQ(readPlain(file), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, FailedRenameRemovesTempFile) {
  // A non-empty folder in the way makes the final rename fail.
  fs::create_directories(dir_ / "occupied" / "inside");
  std::string error;
  // By the time of the rename the data is already in a temporary file, so this path needs its own
  // clean-up.
  EXPECT_FALSE(writeFileAtomically(dir_ / "occupied", "data", 0600, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "occupied" / "inside"));
  EXPECT_EQ(entries(), std::vector<std::string>{"occupied"});
}

TEST_F(FilesTest, WriteIntoMissingFolderFails) {
  std::string error;
  EXPECT_FALSE(writeFileAtomically(dir_ / "missing" / "file", "data", 0600, &error));
  EXPECT_FALSE(error.empty());
  // A write does not create missing folders; that is left to createPrivateDirectory().
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// FilesTest already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base. The parameter is the umask.
class PrivateDirectoryTest : public FilesTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(PrivateDirectoryTest, CreatesMissingFoldersWithMode0700) {
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the function early.
  mode_t previous = ::umask(GetParam());
  // mkdir is subject to the umask, chmod is not. Under 0277 this folder would lack write
  // permission until the chmod sets it to 0755.
  fs::create_directory(dir_ / "existing");
  ::chmod((dir_ / "existing").c_str(), 0755);
  std::string error;
  // The empty last part leaves a trailing slash on the path, which must not count as another
  // folder.
  bool created = createPrivateDirectory(dir_ / "existing" / "a" / "b" / "", &error);
  ::umask(previous);

  ASSERT_TRUE(created) << error;
  EXPECT_EQ(modeOf(dir_ / "existing"), 0755u);  // existing components are left alone
  EXPECT_EQ(modeOf(dir_ / "existing" / "a"), 0700u);
  EXPECT_EQ(modeOf(dir_ / "existing" / "a" / "b"), 0700u);
  // Calling again on what exists is fine and changes nothing.
  ::chmod((dir_ / "existing" / "a" / "b").c_str(), 0750);
  EXPECT_TRUE(createPrivateDirectory(dir_ / "existing" / "a" / "b"));
  EXPECT_EQ(modeOf(dir_ / "existing" / "a" / "b"), 0750u);
}

// 0277 is the hard one: it takes the owner's write bit, so a plain mkdir with 0700 yields 0500,
// and an ordinary user could not create "b" inside "a".
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateDirectoryTest, ::testing::Values(0, 022, 077, 0277));

TEST_F(FilesTest, PrivateDirectoryRefusesAFileInTheWay) {
  writePlain(dir_ / "file", "x");
  std::string error;
  // Here a file stands where a parent folder is needed; next, the file is the requested path
  // itself, and last the path is empty.
  EXPECT_FALSE(createPrivateDirectory(dir_ / "file" / "sub", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(createPrivateDirectory(dir_ / "file"));
  EXPECT_FALSE(createPrivateDirectory(""));
}

TEST_F(FilesTest, PrivateDirectoryAcceptsALinkToAFolder) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  // A link to a folder is accepted as an existing parent, and the new folder appears in the link's
  // target.
  ASSERT_TRUE(createPrivateDirectory(dir_ / "alias" / "inner"));
  EXPECT_TRUE(fs::is_directory(dir_ / "real" / "inner"));
}

TEST_F(FilesTest, OwnPrivateDirectoryIsCreatedOrHasItsWiderModeTakenAway) {
  struct Case {
    std::optional<mode_t> existing;  // none: missing
    mode_t after;
  };
  // Permissions are only taken away: 0755 loses the bits of group and others, while 0500 stays as
  // it is and is not widened to 0700.
  const Case cases[] = {{std::nullopt, 0700}, {0755, 0700}, {0777, 0700}, {0711, 0700},
                        {0700, 0700},         {0500, 0500}};
  for (const Case& c : cases) {
    // The modes differ from case to case, so each gets its own folder name; the missing one
    // becomes "case-0".
    const fs::path folder = dir_ / ("case-" + std::to_string(c.existing.value_or(0)));
    if (c.existing) {
      fs::create_directory(folder);
      // chmod sets the exact mode, which the umask might have narrowed at creation.
      ASSERT_EQ(::chmod(folder.c_str(), *c.existing), 0);
    }
    std::string error;
    EXPECT_TRUE(ensurePrivateDirectory(folder, DirectoryLink::refuse, &error)) << error;
    EXPECT_EQ(modeOf(folder), c.after) << std::oct << c.existing.value_or(0);
  }
}

TEST_F(FilesTest, OwnPrivateDirectoryKeepsOrRefusesALinkAsAsked) {
  fs::create_directory(dir_ / "real");
  ::chmod((dir_ / "real").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  std::string error;
  // Keeping a link means accepting the folder behind it without touching its mode.
  EXPECT_TRUE(ensurePrivateDirectory(dir_ / "alias", DirectoryLink::keep, &error)) << error;
  EXPECT_EQ(modeOf(dir_ / "real"), 0755u);  // not ours to change through a link
  EXPECT_FALSE(ensurePrivateDirectory(dir_ / "alias", DirectoryLink::refuse, &error));
  EXPECT_EQ(error, "The folder " + (dir_ / "alias").string() + " is a symbolic link.");

  writePlain(dir_ / "file", "x");
  // Keep applies to links and does not make a regular file acceptable.
  EXPECT_FALSE(ensurePrivateDirectory(dir_ / "file", DirectoryLink::keep, &error));
}

TEST_F(FilesTest, OwnPrivateDirectoryOfAnotherUserIsRefused) {
  // Only a privileged process may change a folder's owner, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::create_directory(dir_ / "theirs");
  ::chmod((dir_ / "theirs").c_str(), 0755);
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
  fs::create_directory_symlink(dir_ / "theirs", dir_ / "alias");
  // Ownership is checked through the link as well, and the message names the path that was passed
  // in, not the link's target.
  for (const fs::path& folder : {dir_ / "theirs", dir_ / "alias"}) {
    std::string error;
    EXPECT_FALSE(ensurePrivateDirectory(folder, DirectoryLink::keep, &error));
    EXPECT_EQ(error, "The folder " + folder.string() + " belongs to another user.");
  }
  EXPECT_EQ(modeOf(dir_ / "theirs"), 0755u);
}

TEST(HomeDirectory, PrefersHomeVariable) {
  test::ScopedEnvironment home("HOME", "/tmp/some-home");
  EXPECT_EQ(homeDirectory(), fs::path("/tmp/some-home"));
}

TEST(HomeDirectory, FallsBackToPasswordDatabase) {
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // The path copies the text at once, because getpwuid() may return static storage that a later
  // lookup overwrites.
  const fs::path expected = entry->pw_dir;
  {
    // An empty HOME is treated like an unset one. The block ends this guard before the next one
    // unsets the variable.
    test::ScopedEnvironment home("HOME", "");
    EXPECT_EQ(homeDirectory(), expected);
  }
  test::ScopedEnvironment home("HOME", std::nullopt);
  EXPECT_EQ(homeDirectory(), expected);
}

TEST(NormalizedPath, ResolvesDotsLexically) {
  struct Case {
    const char* input;
    const char* normal;
  };
  // Only the text is worked on, so none of these paths has to exist. Going up from the root stays
  // at the root, while leading ".." parts of a relative path are kept, as nothing before them can
  // be cancelled. A path that cancels out becomes ".", but an empty one stays empty.
  const Case cases[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/a//b///c", "/a/b/c"},
      {"/a/b/", "/a/b"},
      {"/", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/..", "/"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"./a/./b", "a/b"},
      {"../a/../b", "../b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Comparing paths tells "/a/b/" from "/a/b", so a trailing slash that was not removed would
    // fail.
    EXPECT_EQ(normalizedPath(c.input), fs::path(c.normal)) << c.input;
  }
}

TEST(LastPathComponent, NamesTheFolder) {
  // The standard filename() is empty for a path ending in a slash, so trailing slashes have to go
  // first. The root has no name and is returned as "/".
  const std::pair<const char*, const char*> cases[] = {
      {"/w/app", "app"}, {"/w/app/", "app"}, {"/w/app//", "app"}, {"app", "app"},
      {"/", "/"},        {"//", "/"},        {"", ""},
  };
  for (const auto& [input, component] : cases) {
    EXPECT_EQ(lastPathComponent(input), component) << input;
  }
}

TEST(FirstExecutable, SkipsMissingPlainAndFolderCandidates) {
  test::TemporaryDirectory folder;
  // The mode is set explicitly so that the execute bit does not depend on the umask.
  auto write = [](const fs::path& path, fs::perms mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, mode);
  };
  write(folder / "plain", fs::perms::owner_read | fs::perms::owner_write);
  write(folder / "tool", fs::perms::owner_all);
  write(folder / "later", fs::perms::owner_all);
  // A folder usually has execute bits too, where they mean search permission, so the mode alone
  // cannot identify a program.
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "tool", folder / "link");
  // Both "tool" and "later" would do; the first in the list wins.
  EXPECT_EQ(firstExecutable({folder / "missing", folder / "plain", folder / "dir", folder / "tool",
                             folder / "later"}),
            folder / "tool");
  // The link is returned as given, not resolved to its target.
  EXPECT_EQ(firstExecutable({folder / "link"}), folder / "link");
  EXPECT_FALSE(firstExecutable({folder / "missing", folder / "plain", folder / "dir"}));
}

TEST(SearchPathCandidates, KeepsAbsoluteFoldersInOrder) {
  // An empty entry traditionally means the current folder, so it is dropped along with the
  // relative ones. Order and duplicates are kept, and a trailing slash does not double the
  // separator.
  EXPECT_EQ(searchPathCandidates("codex", "/usr/bin::bin:./x:/opt/tools/:/usr/bin"),
            (std::vector<fs::path>{"/usr/bin/codex", "/opt/tools/codex", "/usr/bin/codex"}));
  EXPECT_TRUE(searchPathCandidates("codex", "").empty());
  EXPECT_TRUE(searchPathCandidates("", "/usr/bin").empty());
  // A name containing a slash could lead out of the listed folders, so it yields no candidates.
  EXPECT_TRUE(searchPathCandidates("../codex", "/usr/bin").empty());
}

}  // namespace
}  // namespace qm
