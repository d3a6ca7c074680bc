// Finding the Chrome-family browser among the desktop entries and telling whether it runs.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_process_table.h"
#include "support/fake_workspace.h"
#include "support/temporary_directory.h"
#include "web/chrome_browser.h"

namespace qm {
namespace {

// Checks how desktop entries become an ordered list of Chrome-family browsers and how that list is
// matched against running processes. The tests fill a fake workspace through `entry`, look it up
// with findChromeBrowser or findChromeBrowsers and a search path, and compare identifiers, names,
// folders and executables. What is found then feeds firstRunningChromeBrowser, which returns an
// index into the list it was given, and chromeBrowserNames, which joins the names into one phrase.
// A result reflects the workspace at the moment of the call, so a test that adds entries looks
// them up again.
ApplicationEntry entry(const std::string& identifier, const std::string& exec) {
  return ApplicationEntry{identifier, "/usr/share/applications/" + identifier + ".desktop",
                          identifier, identifier, exec};
}

TEST(ChromeBrowserTest, GoogleChromeFirstThenChromium) {
  struct Case {
    std::vector<std::string> installed;
    std::optional<std::string> found;
    std::string name;
    std::string shortName;
  };
  // Two rows add Chromium before Google Chrome, so taking the workspace's first entry would fail
  // them.
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"firefox"}, std::nullopt, "", ""},
      {{"chromium", "google-chrome"}, "google-chrome", "Google Chrome", "Chrome"},
      {{"chromium", "com.google.Chrome"}, "com.google.Chrome", "Google Chrome", "Chrome"},
      {{"chromium"}, "chromium", "Chromium", "Chromium"},
      {{"chromium-browser", "org.chromium.Chromium"}, "chromium-browser", "Chromium", "Chromium"},
      {{"org.chromium.Chromium"}, "org.chromium.Chromium", "Chromium", "Chromium"},
  };
  for (const Case& c : cases) {
    test::FakeWorkspace workspace;
    for (const auto& identifier : c.installed) workspace.add(entry(identifier, identifier + " %U"));
    auto browser = findChromeBrowser(workspace, "");
    // Asserted rather than expected, so that `*c.found` below is not read from an empty optional
    // when a browser turns up unexpectedly.
    ASSERT_EQ(browser.has_value(), c.found.has_value()) << testing::PrintToString(c.installed);
    if (!browser) continue;
    EXPECT_EQ(browser->entry.identifier, *c.found);
    EXPECT_EQ(browser->name, c.name);
    EXPECT_EQ(browser->shortName, c.shortName);
  }
}

// Every installed one is found, Google Chrome's first, each with the configuration folder in
// which it reads host manifests (none for a Flatpak).
TEST(ChromeBrowserTest, FindsEveryInstalledBrowserWithItsConfigurationFolder) {
  test::FakeWorkspace workspace;
  // Added in an order unlike the expected one, with firefox among them to be left out.
  for (const char* identifier : {"org.chromium.Chromium", "chromium", "firefox", "google-chrome"}) {
    workspace.add(entry(identifier, std::string(identifier) + " %U"));
  }
  // Pairs in a vector let one comparison check order, membership and folder together.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& browser : findChromeBrowsers(workspace, "")) {
    found.emplace_back(browser.entry.identifier, browser.configFolder);
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"google-chrome", "google-chrome"},
                       {"chromium", "chromium"},
                       {"org.chromium.Chromium", ""}}));
}

TEST(ChromeBrowserTest, RunsWhenAProcessExecutesTheBrowsersProgram) {
  test::TemporaryDirectory directory;
  // The entry starts a link to the browser's program in a folder of the search path.
  const auto program = directory / "opt" / "browser" / "chrome";
  std::filesystem::create_directories(program.parent_path());
  // Nothing here runs the script; it is a real file for the link to resolve to.
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  std::filesystem::create_directories(directory / "bin");
  // The link bears the name used in the entry's command while its target is called chrome, so a
  // resolved path can be told from the link's own.
  std::filesystem::create_symlink(program, directory / "bin" / "google-chrome-stable");

  test::FakeWorkspace workspace;
  workspace.add(entry("google-chrome", "google-chrome-stable %U"));
  auto browser = findChromeBrowser(workspace, (directory / "bin").string());
  ASSERT_TRUE(browser.has_value());
  // The fixed installation path comes first, then the command followed through its link. The
  // expected path is made canonical because the temporary folder may itself lie behind a link.
  EXPECT_EQ(browser->executables, (std::vector<std::filesystem::path>{
                                      "/opt/google/chrome/chrome",
                                      std::filesystem::canonical(program)}));

  // Beside it a Chromium, which the first running of the two answers for when it runs alone.
  workspace.add(entry("chromium", "chromium %U"));
  // This lookup has an empty search path, so only its Chromium is used below; the Google Chrome
  // with the resolved program is `browser` from above.
  const std::vector<ChromeBrowser> browsers = findChromeBrowsers(workspace, "");
  ASSERT_EQ(browsers.size(), 2u);

  struct Case {
    std::vector<std::filesystem::path> executables;
    // An index into the two browsers passed below: 0 is Google Chrome, 1 is Chromium, nullopt is
    // neither.
    std::optional<std::size_t> running;
  };
  // In the fourth row Chromium has the lower process id, 100 against 101, yet the answer is 0: the
  // order of the browsers decides, not that of the processes.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"/usr/bin/bash", "/usr/lib/chromium/chromium"}, 1},
      {{"/usr/bin/bash", "/opt/google/chrome/chrome"}, 0},
      {{"/usr/lib/chromium/chromium", std::filesystem::canonical(program)}, 0},
      {{directory / "bin" / "google-chrome-stable"}, std::nullopt},  // a wrapper is no browser
  };
  for (const Case& c : cases) {
    test::FakeProcessTable processes;
    // Two executables take 100 and 101 and the unreadable process 102; in the row without
    // executables the unreadable one is alone at 100.
    pid_t pid = 100;
    for (const auto& executable : c.executables) processes.declare(pid++).executable = executable;
    processes.declare(pid);  // one whose executable cannot be read
    EXPECT_EQ(firstRunningChromeBrowser({*browser, browsers[1]}, processes), c.running)
        << testing::PrintToString(c.executables);
  }
}

TEST(ChromeBrowserTest, NamesEachBrowserOnce) {
  test::FakeWorkspace workspace;
  // With nothing installed the phrase falls back to Google Chrome instead of being empty.
  EXPECT_EQ(chromeBrowserNames(findChromeBrowsers(workspace, "")), "Google Chrome");
  workspace.add(entry("chromium-browser", "chromium-browser %U"));
  // A second entry with the same display name must not repeat it in the phrase.
  workspace.add(entry("org.chromium.Chromium", "flatpak run org.chromium.Chromium"));
  EXPECT_EQ(chromeBrowserNames(findChromeBrowsers(workspace, "")), "Chromium");
  // Added last but named first, as in the order of the lookup.
  workspace.add(entry("google-chrome", "google-chrome-stable %U"));
  EXPECT_EQ(chromeBrowserNames(findChromeBrowsers(workspace, "")), "Google Chrome and Chromium");
}

TEST(ChromeBrowserTest, StoreLinkNamesTheExtension) {
  // The id, 32 letters from a to p, ends the link unchanged.
  EXPECT_EQ(chromeWebStoreURL("abcdefghijklmnopabcdefghijklmnop"),
            "https://chromewebstore.google.com/detail/abcdefghijklmnopabcdefghijklmnop");
}

}  // namespace
}  // namespace qm
