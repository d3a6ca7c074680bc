#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/fake_workspace.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "web/chrome_host_fixtures.h"
#include "web/chrome_native_host.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;

// The browsers found where the desktop has entries with these ids.
std::vector<ChromeBrowser> browsersOf(const std::vector<std::string>& installed) {
  test::FakeWorkspace workspace;
  for (const auto& identifier : installed) {
    workspace.add(ApplicationEntry{identifier, "/usr/share/applications/" + identifier + ".desktop",
                                   identifier, identifier, identifier + " %U"});
  }
  return findChromeBrowsers(workspace, "");
}

class ChromeHostManifestTest : public ::testing::Test {
 protected:
  fs::path config() const { return home / "config"; }
  fs::path chromeManifest() const {
    return config() / "google-chrome/NativeMessagingHosts/com.vantlow.quillmere.chrome.json";
  }
  fs::path chromiumManifest() const {
    return config() / "chromium/NativeMessagingHosts/com.vantlow.quillmere.chrome.json";
  }
  std::optional<std::string> install(const fs::path& executable = "/opt/quillmere/quillmere") {
    return ChromeNativeHost::installManifest(executable, config(), browsersOf({"google-chrome"}));
  }

  test::TemporaryDirectory home;
  test::ScopedEnvironment extension{"QUILLMERE_CHROME_EXTENSION_ID", kExtensionID};
};

TEST_F(ChromeHostManifestTest, NamesTheExecutableAndAdmitsOnlyOurExtension) {
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(contentsOf(chromeManifest()),
            R"({"allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"],)"
            R"("description":"Quillmere","name":"com.vantlow.quillmere.chrome",)"
            R"("path":"/opt/quillmere/quillmere","type":"stdio"})");
  // Its folders are made with their parents.
  EXPECT_EQ(modeOf(config() / "google-chrome"), 0700u);
  // None for Chromium, which is not installed.
  EXPECT_FALSE(fs::exists(config() / "chromium"));
}

TEST_F(ChromeHostManifestTest, IsRewrittenOnlyWhenItsBytesWouldChange) {
  ASSERT_EQ(install(), std::nullopt);
  const ino_t first = inodeOf(chromeManifest());
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(inodeOf(chromeManifest()), first);

  EXPECT_EQ(install("/home/me/Applications/quillmere"), std::nullopt);
  EXPECT_NE(inodeOf(chromeManifest()), first);
  EXPECT_NE(contentsOf(chromeManifest()).find(R"("path":"/home/me/Applications/quillmere")"),
            std::string::npos);

  // A manifest that cannot be read (here: far larger than any manifest) is written again.
  writeText(chromeManifest(), std::string(128 * 1024, ' '));
  EXPECT_EQ(install("/home/me/Applications/quillmere"), std::nullopt);
  EXPECT_EQ(contentsOf(chromeManifest()),
            ChromeNativeHost::manifest("/home/me/Applications/quillmere", kExtensionID));
}

// Each installed browser gets the manifest in its own host folder, made with its parents even
// where the browser has never run; a browser that is not installed gets no folder. A Flatpak
// reads its own folder inside its sandbox, which could not start our program.
TEST_F(ChromeHostManifestTest, EachInstalledBrowserGetsItsOwnCopy) {
  struct Case {
    std::vector<std::string> installed;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {{}, {}},
      {{"google-chrome"}, {"google-chrome"}},
      {{"chromium"}, {"chromium"}},
      {{"chromium-browser"}, {"chromium"}},
      {{"google-chrome", "chromium", "chromium-browser"}, {"google-chrome", "chromium"}},
      {{"com.google.Chrome", "org.chromium.Chromium"}, {}},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(c.installed);
    test::TemporaryDirectory configHome;
    const auto browsers = browsersOf(c.installed);
    ASSERT_EQ(browsers.size(), c.installed.size()) << label;
    EXPECT_EQ(ChromeNativeHost::installManifest("/opt/quillmere/quillmere", configHome.path(),
                                                browsers),
              std::nullopt)
        << label;
    std::vector<std::string> written;
    for (const auto& folder : fs::directory_iterator(configHome.path())) {
      written.push_back(folder.path().filename().string());
      const fs::path file =
          folder.path() / "NativeMessagingHosts" / ChromeNativeHost::kManifestFileName;
      EXPECT_EQ(contentsOf(file),
                ChromeNativeHost::manifest("/opt/quillmere/quillmere", kExtensionID))
          << label;
    }
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected = c.folders;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected) << label;
  }
}

TEST_F(ChromeHostManifestTest, WithoutAValidExtensionIDNothingIsWritten) {
  for (const char* id : {"", "abcdefghijklmnopabcdefghijklmnoq", "abc"}) {
    test::ScopedEnvironment configured("QUILLMERE_CHROME_EXTENSION_ID", std::string(id));
    EXPECT_EQ(install(), std::nullopt) << id;
    EXPECT_FALSE(fs::exists(config())) << id;
  }
}

TEST_F(ChromeHostManifestTest, AFolderThatCannotBeMadeIsReported) {
  // A file where the browser's configuration folder would be.
  writeText(config() / "google-chrome", "");
  auto error = install();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("google-chrome"), std::string::npos) << *error;
}

// A Latin-1 folder name: JSON could only carry U+FFFD in the byte's place, naming a program that
// does not exist. The path of a program that exists in any other form is written as it is.
TEST_F(ChromeHostManifestTest, APathThatIsNotUTF8IsAnErrorAndNothingIsWritten) {
  const std::string latin1 = "/opt/caf\xE9/quillmere";
  EXPECT_EQ(ChromeNativeHost::manifest(latin1, kExtensionID), std::nullopt);
  auto error = install(latin1);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("UTF-8"), std::string::npos) << *error;
  EXPECT_FALSE(fs::exists(chromeManifest()));

  // An older manifest is left as it was rather than pointed elsewhere.
  ASSERT_EQ(install("/opt/quillmere/quillmere"), std::nullopt);
  const std::string before = contentsOf(chromeManifest());
  EXPECT_TRUE(install(latin1));
  EXPECT_EQ(contentsOf(chromeManifest()), before);

  EXPECT_EQ(install("/opt/caf\u00e9 \"q\"/quillmere"), std::nullopt);
  const std::string named = "\"path\":\"/opt/caf\u00e9 \\\"q\\\"/quillmere\"";
  EXPECT_NE(contentsOf(chromeManifest()).find(named), std::string::npos)
      << contentsOf(chromeManifest());
}

TEST_F(ChromeHostManifestTest, TheRunningProgramIsNamedBelowTheConfigurationHome) {
  test::ScopedEnvironment configHome("XDG_CONFIG_HOME", config().string());
  EXPECT_EQ(ChromeNativeHost::installManifest(browsersOf({"google-chrome"})), std::nullopt);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(contentsOf(chromeManifest()), ChromeNativeHost::manifest(self, kExtensionID));
}

}  // namespace
}  // namespace qm
