#include "platform/file_change_watch.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Points the link `link` at `target` as profile managers switch generations: a new link renamed
// over the old one, so that the name never goes missing.
void repoint(const fs::path& link, const fs::path& target) {
  const fs::path fresh = link.parent_path() / (link.filename().string() + ".new");
  fs::create_directory_symlink(target, fresh);
  fs::rename(fresh, link);
}

// A profile reached through links at several depths, as Nix and Guix lay them out:
// "profile" -> <root>/store/current (absolute), "store/current" -> "gen1" (relative), and
// "store/gen1/share" -> "../../shares/one" (relative, inside the target of the other two). The
// watched folder is "profile/share/applications", which is "shares/one/applications".
class LinkedProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"store/gen1", "store/gen2", "shares/one/applications",
                               "shares/two/applications"}) {
      fs::create_directories(root / folder);
    }
    fs::create_directory_symlink("../../shares/one", root / "store/gen1/share");
    fs::create_directory_symlink("../../shares/two", root / "store/gen2/share");
    fs::create_directory_symlink("gen1", root / "store/current");
    fs::create_directory_symlink(root / "store/current", root / "profile");
  }

  test::TemporaryDirectory root;
  const fs::path watched = root / "profile/share/applications";
};

struct LinkChangeCase {
  const char* name;
  std::function<void(const fs::path& root)> change;
  bool changed;
  // The folder watched, below the root.
  const char* watched = "profile/share/applications";
};

// ".." after a link leads up from the link's target, as the kernel resolves it for the reader:
// "profile/share" is "shares/one", so this is "shares/two/applications", not the lexical
// "profile/two/applications" (that is, "store/gen1/two/applications").
constexpr const char* kUpFromALink = "profile/share/../two/applications";

const LinkChangeCase kLinkChanges[] = {
    {"FirstLinkRepointed",
     [](const fs::path& root) { repoint(root / "profile", root / "store/gen2"); }, true},
    {"LinkInsideALinksTargetRepointed",
     [](const fs::path& root) { repoint(root / "store/current", "gen2"); }, true},
    {"LinkDeepInTheResolvedPathRepointed",
     [](const fs::path& root) { repoint(root / "store/gen1/share", "../../shares/two"); }, true},
    {"LinkRemovedAndMadeAgain",
     [](const fs::path& root) {
       fs::remove(root / "profile");
       fs::create_directory_symlink(root / "store/gen2", root / "profile");
     },
     true},
    {"LinkRemoved", [](const fs::path& root) { fs::remove(root / "profile"); }, true},
    {"EntryAddedInTheFolderNamedNow",
     [](const fs::path& root) { std::ofstream(root / "shares/one/applications/a.desktop"); },
     true},
    {"EntryAddedInAFolderNoLinkNames",
     [](const fs::path& root) { std::ofstream(root / "shares/two/applications/a.desktop"); },
     false},
    {"SiblingOfALinkAdded",
     [](const fs::path& root) { fs::create_directory_symlink(root / "store/gen2", root / "other"); },
     false},
    {"LinksOnlyFollowed",
     [](const fs::path& root) {
       (void)fs::read_symlink(root / "profile");
       (void)fs::canonical(root / "profile/share/applications");
       for (const auto& entry : fs::directory_iterator(root / "profile/share")) (void)entry;
     },
     false},
    {"UpFromALinkEntryAddedWhereTheReaderLooks",
     [](const fs::path& root) { std::ofstream(root / "shares/two/applications/a.desktop"); }, true,
     kUpFromALink},
    {"UpFromALinkFolderMadeWhereTheLinkIsStepsBack",
     [](const fs::path& root) { fs::create_directories(root / "store/gen1/two/applications"); },
     false, kUpFromALink},
    {"UpFromALinkTheLinkRepointed",
     [](const fs::path& root) { repoint(root / "store/gen1/share", "../../shares/two"); }, true,
     kUpFromALink},
};

class LinkChangeTest : public LinkedProfile,
                       public ::testing::WithParamInterface<LinkChangeCase> {};

TEST_P(LinkChangeTest, ARepointedLinkOnTheWayCounts) {
  const fs::path path = root / GetParam().watched;
  FileChangeWatch folder;
  folder.watchFolder(path);
  FileChangeWatch entry;
  entry.watchEntry(path / "a.desktop");
  ASSERT_FALSE(folder.changed());
  ASSERT_FALSE(entry.changed());

  GetParam().change(root.path());
  EXPECT_EQ(folder.changed(), GetParam().changed);
  EXPECT_EQ(entry.changed(), GetParam().changed);
  EXPECT_TRUE(folder.placed());
  EXPECT_TRUE(entry.placed());
}

INSTANTIATE_TEST_SUITE_P(Changes, LinkChangeTest, ::testing::ValuesIn(kLinkChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A link whose target lacks the watched path: the watch waits, through the target's nearest
// existing folder, for the path to appear, and sees the link point elsewhere as well.
TEST_F(LinkedProfile, ALinkToAGenerationWithoutThePathIsWatchedToo) {
  fs::create_directories(root / "store/empty");
  repoint(root / "profile", root / "store/empty");
  FileChangeWatch watch;
  watch.watchFolder(watched);
  ASSERT_FALSE(watch.changed());
  repoint(root / "profile", root / "store/gen2");
  EXPECT_TRUE(watch.changed());
}

// A link that leads nowhere yet: the creation of its target counts, since the path then exists.
// Links in a circle name no path at all, so the watch cannot be placed and counts as changed; a
// watch that has seen a change was placed all the same.
TEST_F(LinkedProfile, DanglingAndCircularLinks) {
  fs::create_symlink(root / "nowhere/yet", root / "dangling");
  FileChangeWatch dangling;
  dangling.watchEntry(root / "dangling/x");
  ASSERT_FALSE(dangling.changed());
  fs::create_directories(root / "nowhere");
  EXPECT_TRUE(dangling.changed());

  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  FileChangeWatch circular;
  circular.watchEntry(root / "loop-a/x");
  EXPECT_TRUE(circular.changed());
  EXPECT_FALSE(circular.placed());
  EXPECT_TRUE(dangling.placed());
}

}  // namespace
}  // namespace qm
