/*
 * Sets up a fake window system and a fake process table, then checks how
 * DesktopRunningApplications joins them into one entry per process that owns a window. The list is
 * already filled when makeList() returns, so a test arranges windows and processes before that
 * call. Later changes are made on the fakes and take effect through a window event sent by the
 * fake or a direct rebuild(). The fixture counts catalog reads, which shows when an application id
 * was worked out again.
 */
#include "platform/desktop_running_applications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_process_table.h"
#include "support/fake_window_system.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using ::testing::ElementsAre;

constexpr pid_t kEditor = 301;
constexpr pid_t kPlayer = 302;

ApplicationEntry installed(std::string id, std::string windowClass) {
  ApplicationEntry entry;
  entry.identifier = id;
  entry.desktopFile = "/usr/share/applications/" + id + ".desktop";
  entry.startupWMClass = std::move(windowClass);
  return entry;
}

// Managed windows the test declares, processes of a fake table and an empty /proc: the ids come
// from the windows' hints.
class DesktopRunningApplicationsTest : public ::testing::Test {
 protected:
  DesktopRunningApplicationsTest() {
    processes_.add(kEditor, 1, "editor", {}, 1'700'000'000);
    processes_.add(kPlayer, 1, "player", {}, 1'700'000'100);
    // Windows 1 and 3 share the editor's pid and must give one entry. Window 2 carries its
    // application id itself, and window 4 has no pid, so it belongs to no process and is listed
    // nowhere: four windows, two applications.
    windows_.clients = {{1, kEditor, std::nullopt, "editor", "Editor"},
                        {2, kPlayer, "org.example.Player", std::nullopt, std::nullopt},
                        {3, kEditor, std::nullopt, "editor", "Editor"},
                        {4, std::nullopt, std::nullopt, "ownerless", "Ownerless"}};
  }

  std::unique_ptr<DesktopRunningApplications> makeList() {
    return std::make_unique<DesktopRunningApplications>(
        windows_, processes_,
        [this] {
          ++catalogReads_;
          // The catalog knows the editor alone, so an "org.example.Player" in a result can come
          // only from the window's own hint.
          return ApplicationCatalog::make({installed("org.example.Editor", "Editor")}, {}, "");
        },
        proc_.path());
  }

  test::FakeWindowSystem windows_;
  test::FakeProcessTable processes_;
  test::TemporaryDirectory proc_;
  int catalogReads_ = 0;
};

TEST_F(DesktopRunningApplicationsTest, ListsEachProcessWithWindowsOnce) {
  windows_.active = 2;
  auto list = makeList();
  auto applications = list->runningApplications();
  ASSERT_EQ(applications.size(), 2u);
  EXPECT_EQ(applications[0].processIdentifier, kEditor);
  EXPECT_EQ(applications[0].bundleIdentifier, "org.example.Editor");
  // The date expected lies half a second past the 1'700'000'000 the constructor gave for the
  // editor.
  EXPECT_EQ(applications[0].launchDate, Date::fromMicrosecondsSince1970(1'700'000'000'500'000));
  EXPECT_FALSE(applications[0].isActive);
  EXPECT_EQ(applications[1].bundleIdentifier, "org.example.Player");
  EXPECT_TRUE(applications[1].isActive);
  EXPECT_FALSE(applications[1].isTerminated);

  EXPECT_EQ(list->applications("org.example.Editor").size(), 1u);
  EXPECT_TRUE(list->applications("org.example.Missing").empty());
}

TEST_F(DesktopRunningApplicationsTest, TellsOfChangesOnlyWhenTheListChanged) {
  auto list = makeList();
  int notices = 0;
  auto token = list->observeChanges([&] { ++notices; });

  // The event arrives but the windows are as before, so no observer is told.
  windows_.send(WindowSystemEvent::windowListChanged);
  EXPECT_EQ(notices, 0);

  windows_.active = 1;
  windows_.send(WindowSystemEvent::activeWindowChanged);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(list->runningApplications()[0].isActive);

  // A workspace switch changes no application.
  windows_.clients.pop_back();
  // With window 4 popped, this removes window 2, the player's last. Both removals come before the
  // desktop event, so a list that reread the windows on that event would raise the count too
  // early.
  windows_.clients.erase(windows_.clients.begin() + 1);
  windows_.send(WindowSystemEvent::currentDesktopChanged);
  EXPECT_EQ(notices, 1);
  windows_.send(WindowSystemEvent::windowListChanged);
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(list->runningApplications().size(), 1u);

  // Dropping the token ends the observation. The windows are cleared next so that the list really
  // differs and a notice would be due.
  token.reset();
  windows_.clients.clear();
  windows_.send(WindowSystemEvent::windowListChanged);
  EXPECT_EQ(notices, 2);
}

TEST_F(DesktopRunningApplicationsTest, AnEndedProcessIsTerminatedUntilItsWindowsGo) {
  auto list = makeList();
  // Window 2 still names the pid, so the entry stays, but without a process there is no start time
  // to report.
  processes_.remove(kPlayer);
  list->rebuild();
  auto applications = list->runningApplications();
  ASSERT_EQ(applications.size(), 2u);
  EXPECT_TRUE(applications[1].isTerminated);
  EXPECT_FALSE(applications[1].launchDate);
}

TEST_F(DesktopRunningApplicationsTest, IdsAreWorkedOutOncePerProcess) {
  auto list = makeList();
  EXPECT_EQ(catalogReads_, 1);
  list->rebuild();
  EXPECT_EQ(catalogReads_, 1);

  // A reused pid is another process: its id is worked out anew.
  processes_.add(kPlayer, 1, "editor", {}, 1'700'000'900);
  // The pid stays 302 while the start time moves from ...100 to ...900, and that alone marks a new
  // process. The editor's id is kept, so one more read is enough.
  windows_.clients[1] = {2, kPlayer, std::nullopt, "editor", "Editor"};
  list->rebuild();
  EXPECT_EQ(catalogReads_, 2);
  EXPECT_EQ(list->runningApplications()[1].bundleIdentifier, "org.example.Editor");
}

TEST_F(DesktopRunningApplicationsTest, AProcessWithoutAnIdIsRetriedWhenItsWindowsChange) {
  windows_.clients[1] = {2, kPlayer, std::nullopt, "unknown", "Unknown"};
  auto list = makeList();
  EXPECT_FALSE(list->runningApplications()[1].bundleIdentifier);
  list->rebuild();
  // Same process and same hints: the failed lookup is remembered and the catalog is not read again
  // until a hint changes.
  EXPECT_EQ(catalogReads_, 1);

  windows_.clients[1].applicationID = "org.example.Player";
  list->rebuild();
  EXPECT_EQ(catalogReads_, 2);
  EXPECT_EQ(list->runningApplications()[1].bundleIdentifier, "org.example.Player");
}

}  // namespace
}  // namespace qm
