// The host registered with every Chrome-family browser installed while the application runs: the
// desktop entries are watched in the real event loop, over real folders.

#include "web/chrome_host_registration.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_change_watch.h"
#include "platform/workspace.h"
#include "support/file_open_counter.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Writes an entry as `cp` does, in several steps: the file emptied, written in two parts, closed,
// its mode set; each step is an event of its own.
void writeEntry(const fs::path& folder, const std::string& identifier) {
  fs::create_directories(folder);
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=" + identifier + "\nExec=/bin/true %U\n";
  const fs::path path = folder / (identifier + ".desktop");
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const std::size_t half = text.size() / 2;
  EXPECT_EQ(::write(file, text.data(), half), static_cast<ssize_t>(half));
  EXPECT_EQ(::write(file, text.data() + half, text.size() - half),
            static_cast<ssize_t>(text.size() - half));
  ::close(file);
  ::chmod(path.c_str(), 0644);
}

// The desktop's entries in real folders, with a way in between the registration's placing of a
// watch and its reading of the entries: `afterWatching` runs once each new watch of the browsers'
// entries is placed, and `placements` counts them.
class HookedWorkspace final : public Workspace {
 public:
  explicit HookedWorkspace(std::vector<fs::path> data) : xdg_(std::move(data)) {
    // The entry watched last, whatever the order of the browsers.
    FileChangeWatch scratch;
    recording_ = true;
    watchChromeBrowsers(*this, scratch);
    recording_ = false;
  }

  std::function<void(int placement)> afterWatching;
  // Counted from the workspace's const members, as the registration uses them.
  mutable int placements = 0;

  std::optional<ApplicationEntry> application(std::string_view identifier) const override {
    return xdg_.application(identifier);
  }
  void watchApplication(std::string_view identifier, FileChangeWatch& watch) const override {
    xdg_.watchApplication(identifier, watch);
    if (recording_) {
      last_ = std::string(identifier);
    } else if (identifier == last_) {
      ++placements;
      if (afterWatching) afterWatching(placements);
    }
  }
  std::optional<ApplicationEntry> urlSchemeHandler(std::string_view scheme) const override {
    return xdg_.urlSchemeHandler(scheme);
  }
  void openURL(std::string_view url, const ApplicationEntry& application,
               WorkspaceCompletion done) const override {
    xdg_.openURL(url, application, std::move(done));
  }
  void openApplication(const ApplicationEntry& application,
                       WorkspaceCompletion done) const override {
    xdg_.openApplication(application, std::move(done));
  }
  std::optional<TerminalEmulator> terminalEmulator() const override {
    return xdg_.terminalEmulator();
  }
  void runInTerminal(const TerminalEmulator& terminal, const fs::path& file,
                     WorkspaceCompletion done) const override {
    xdg_.runInTerminal(terminal, file, std::move(done));
  }

 private:
  XdgWorkspace xdg_;
  bool recording_ = false;
  mutable std::string last_;
};

class ChromeHostRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }

  ChromeHostRegistration::Install recorder() {
    return [this](const std::vector<ChromeBrowser>& browsers) -> std::optional<std::string> {
      std::vector<std::string> identifiers;
      for (const auto& browser : browsers) identifiers.push_back(browser.entry.identifier);
      registered.push_back(identifiers);
      return failure;
    };
  }
  // Whether the last registration, made by now or within the bound, was for these browsers.
  bool registersSoon(const std::vector<std::string>& identifiers) {
    return test::runEventLoopUntil(
        [&] { return !registered.empty() && registered.back() == identifiers; });
  }

  test::TemporaryDirectory directory;
  std::vector<std::vector<std::string>> registered;
  std::optional<std::string> failure;
};

// The user's data folder does not exist at start, as in a new home; Google Chrome is installed
// there later, and Chromium, present at start, is removed.
TEST_F(ChromeHostRegistrationTest, FollowsBrowsersInstalledAndRemovedWhileRunning) {
  const fs::path user = directory / "user";
  const fs::path system = directory / "system";
  writeEntry(system / "applications", "chromium");
  writeEntry(system / "applications", "firefox");
  XdgWorkspace workspace({user, system});
  ChromeHostRegistration registration(workspace, recorder());
  failure = "Could not write the manifest.";
  EXPECT_EQ(registration.start(), failure);
  EXPECT_EQ(registered, (std::vector<std::vector<std::string>>{{"chromium"}}));

  writeEntry(user / "applications", "google-chrome");
  EXPECT_TRUE(registersSoon({"google-chrome", "chromium"}));
  fs::remove(system / "applications/chromium.desktop");
  EXPECT_TRUE(registersSoon({"google-chrome"}));

  // Other entries of the same folders wake the loop but read nothing and register nothing.
  const std::size_t before = registered.size();
  test::FileOpenCounter opens({user / "applications", system / "applications"});
  writeEntry(system / "applications", "org.gnome.Terminal");
  fs::remove(system / "applications/firefox.desktop");
  opens.opened();  // the test's own writing
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(opens.opened(), std::vector<std::string>{});
  EXPECT_EQ(registered.size(), before);
}

// A profile's data folder reached through a link that its manager re-points to a new generation.
TEST_F(ChromeHostRegistrationTest, FollowsAProfileSwitchedToAGenerationWithABrowser) {
  fs::create_directories(directory / "gen1/share/applications");
  writeEntry(directory / "gen2/share/applications", "chromium");
  fs::create_directory_symlink(directory / "gen1", directory / "profile");
  XdgWorkspace workspace({directory / "profile/share"});
  ChromeHostRegistration registration(workspace, recorder());
  EXPECT_EQ(registration.start(), std::nullopt);
  EXPECT_EQ(registered, (std::vector<std::vector<std::string>>{{}}));

  fs::create_directory_symlink(directory / "gen2", directory / "profile.new");
  fs::rename(directory / "profile.new", directory / "profile");
  EXPECT_TRUE(registersSoon({"chromium"}));
}

// An entry rewritten while the registration places a new watch: right after the watch is
// placed, before the registration looks at it. The registration reads the entries again under
// another watch and keeps following, so a browser installed afterwards gets its manifest.
TEST_F(ChromeHostRegistrationTest, KeepsFollowingWhenAnEntryChangesWhileItsWatchIsPlaced) {
  constexpr int kBeyondTheBound = 3 * ChromeHostRegistration::kMaxPlacements;
  struct Case {
    const char* name;
    // Whether the entry is rewritten right after this placement.
    std::function<bool(int placement)> rewritesAt;
    // A change while following, so that the registration places its watch anew.
    bool touchAfterStart;
    int lastRewrite;
  };
  const Case cases[] = {
      {"AtStart", [](int placement) { return placement == 1; }, false, 1},
      {"WhileFollowingAChange", [](int placement) { return placement == 2; }, true, 2},
      {"AtEveryPlacementBeyondTheBound",
       [](int placement) { return placement <= kBeyondTheBound; }, false, kBeyondTheBound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TemporaryDirectory home;
    const fs::path user = home / "user/applications";
    const fs::path system = home / "system/applications";
    writeEntry(system, "chromium");
    fs::create_directories(user);
    HookedWorkspace workspace({home / "user", home / "system"});
    workspace.afterWatching = [&](int placement) {
      if (c.rewritesAt(placement)) writeEntry(system, "chromium");
    };
    registered.clear();
    ChromeHostRegistration registration(workspace, recorder());
    EXPECT_EQ(registration.start(), std::nullopt);
    EXPECT_EQ(registered.back(), std::vector<std::string>{"chromium"});
    // Bounded: a writer that keeps on does not hold the main thread in `start`.
    EXPECT_LE(workspace.placements, ChromeHostRegistration::kMaxPlacements);
    if (c.touchAfterStart) writeEntry(system, "chromium");

    // Followed past the last rewrite: a new watch placed after it.
    EXPECT_TRUE(
        test::runEventLoopUntil([&] { return workspace.placements > c.lastRewrite; }));
    writeEntry(user, "google-chrome");
    EXPECT_TRUE(registersSoon({"google-chrome", "chromium"}));
  }
}

// Entries written as `cp` writes them, from another thread, all through the start and the
// following: whatever the interleaving, the registration still follows when they are done.
TEST_F(ChromeHostRegistrationTest, KeepsFollowingAWriterThread) {
  const fs::path user = directory / "user/applications";
  const fs::path system = directory / "system/applications";
  fs::create_directories(user);
  writeEntry(system, "chromium");
  XdgWorkspace workspace({directory / "user", directory / "system"});
  ChromeHostRegistration registration(workspace, recorder());
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      writeEntry(system, "chromium");
      started = true;
    }
    finished = true;
  });
  while (!started) std::this_thread::yield();
  (void)registration.start();
  EXPECT_TRUE(test::runEventLoopUntil([&] { return finished.load(); }));
  writer.join();

  writeEntry(user, "google-chrome");
  EXPECT_TRUE(registersSoon({"google-chrome", "chromium"}));
}

// A watch that cannot be placed (links in a circle on the way to a data folder after the one
// holding the entry) wakes nobody: the browsers are registered once at start, not placed and
// read again in a loop.
TEST_F(ChromeHostRegistrationTest, AWatchThatCannotBePlacedIsNotPlacedAgain) {
  fs::create_symlink("loop-b", directory / "loop-a");
  fs::create_symlink("loop-a", directory / "loop-b");
  writeEntry(directory / "system/applications", "chromium");
  HookedWorkspace workspace({directory / "system", directory / "loop-a"});
  ChromeHostRegistration registration(workspace, recorder());
  EXPECT_EQ(registration.start(), std::nullopt);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(registered, (std::vector<std::vector<std::string>>{{"chromium"}}));
  EXPECT_EQ(workspace.placements, 1);
}

}  // namespace
}  // namespace qm
