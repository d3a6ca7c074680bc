// The host registered with every Chrome-family browser installed while the application runs: the
// desktop entries are watched in the real event loop, over real folders.

#include "web/chrome_host_registration.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/workspace.h"
#include "support/file_open_counter.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

void writeEntry(const fs::path& folder, const std::string& identifier) {
  fs::create_directories(folder);
  std::ofstream(folder / (identifier + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=" << identifier << "\nExec=/bin/true %U\n";
}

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

}  // namespace
}  // namespace qm
