/*
 * Checks how application settings are resolved: a built-in value that an environment variable can
 * replace, with extra validation for the extension id and the two addresses. Values are looked up
 * on each call, so a test sets a variable and asks straight away. The group name also decides the
 * container folder, which is first computed as a path and is made on disk by a separate call.
 */
#include "platform/bundle_info.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::ScopedEnvironment;

// The project's default build configuration.
TEST(BundleInfoTest, BuiltInValuesWithoutOverrides) {
  // Unset first, so that variables from the surrounding shell cannot hide the built-in values.
  ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", std::nullopt);
  ScopedEnvironment group("QUILLMERE_APP_GROUP", std::nullopt);
  EXPECT_EQ(BundleInfo::bundleIdentifier(), "com.vantlow.Quillmere");
  EXPECT_EQ(BundleInfo::appGroup(), "group.com.vantlow.Quillmere");
}

TEST(BundleInfoTest, EnvironmentOverridesEachValue) {
  ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", "org.example.Test");
  ScopedEnvironment group("QUILLMERE_APP_GROUP", "group.org.example.Test");
  ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID", "abcdefghijklmnopabcdefghijklmnop");
  EXPECT_EQ(BundleInfo::bundleIdentifier(), "org.example.Test");
  EXPECT_EQ(BundleInfo::appGroup(), "group.org.example.Test");
  EXPECT_EQ(BundleInfo::chromeExtensionID(), "abcdefghijklmnopabcdefghijklmnop");
}

TEST(BundleInfoTest, EmptyOverrideRemovesOptionalValuesButNotTheBundleIdentifier) {
  // Empty is not the same as unset. An unset variable gives the built-in value; an empty one
  // switches an optional value off, while the bundle identifier, which has to exist, falls back to
  // its default.
  ScopedEnvironment bundle("QUILLMERE_BUNDLE_ID", "");
  ScopedEnvironment group("QUILLMERE_APP_GROUP", "");
  ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID", "");
  EXPECT_EQ(BundleInfo::bundleIdentifier(), "com.vantlow.Quillmere");
  EXPECT_EQ(BundleInfo::appGroup(), std::nullopt);
  EXPECT_EQ(BundleInfo::chromeExtensionID(), std::nullopt);
  EXPECT_EQ(BundleInfo::appGroupContainer(), std::nullopt);
  std::string error;
  // Without a group there is no folder to create, and the reason is passed back through the error
  // text.
  EXPECT_EQ(BundleInfo::createAppGroupContainer(&error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

TEST(BundleInfoTest, AChromeExtensionIdIsExactly32LettersAToP) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", true},
      {"pppppppppppppppppppppppppppppppp", true},
      {"abcdefghijklmnopabcdefghijklmno", false},    // 31 letters
      {"abcdefghijklmnopabcdefghijklmnopa", false},  // 33 letters
      {"abcdefghijklmnopabcdefghijklmnoq", false},   // "q" is past "p"
      {"Abcdefghijklmnopabcdefghijklmnop", false},   // upper case
      {"abcdefghijklmnopabcdefghijklmn0p", false},
      {"", false},
  };
  // Each text goes through the plain check and then through the setting, which must give the text
  // back unchanged or nothing at all. The override lasts for one round of the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(isChromeExtensionID(c.text), c.valid) << c.text;
    ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID", c.text);
    EXPECT_EQ(BundleInfo::validChromeExtensionID(),
              c.valid ? std::optional<std::string>(c.text) : std::nullopt)
        << c.text;
  }
  // A trailing line break is not trimmed away.
  ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID",
                              "abcdefghijklmnopabcdefghijklmnop\n");
  // The 32 letters are valid, but the line break makes 33 characters and the whole value is
  // refused.
  EXPECT_EQ(BundleInfo::validChromeExtensionID(), std::nullopt);
}

TEST(BundleInfoTest, TheCompanionStorePageIsTakenOnlyAsAnHttpsAddress) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The scheme may be in any case, and a port, query or fragment is allowed. A host is required,
  // so ":443" alone is not enough, and a user name, blanks, line breaks or characters beyond ASCII
  // rule the address out.
  const Case cases[] = {
      {"https://apps.example.com/app/quillmere/id123", true},
      {"HTTPS://apps.example.com", true},
      {"https://apps.example.com:443/app?x=1#top", true},
      {"http://apps.example.com/app", false},
      {"https://", false},
      {"https:///app", false},
      {"https://user@apps.example.com/app", false},
      {"https://:443/app", false},
      {"https://apps.example.com/a b", false},
      {"https://apps.example.com/app\n", false},  // a trailing line break is not trimmed away
      {"https://apps.example.com/äpp", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isHttpsAddress(c.text), c.valid) << c.text;
    ScopedEnvironment store("QUILLMERE_COMPANION_APP_STORE_URL", c.text);
    EXPECT_EQ(BundleInfo::companionAppStoreURL(),
              c.valid ? std::optional<std::string>(c.text) : std::nullopt)
        << c.text;
    // The release feed follows the same rule as the store page, so both are tried with the same
    // texts.
    ScopedEnvironment feed("QUILLMERE_RELEASE_FEED_URL", c.text);
    EXPECT_EQ(BundleInfo::releaseFeedURL(),
              c.valid ? std::optional<std::string>(c.text) : std::nullopt)
        << c.text;
  }
}

TEST(BundleInfoTest, ContainerLiesInTheDataHomeAndIsCreatedPrivate) {
  test::TemporaryDirectory directory;
  ScopedEnvironment home("HOME", directory.path().string());
  // With XDG_DATA_HOME unset, the data home falls back to .local/share under HOME, which here is
  // the temporary folder.
  ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
  ScopedEnvironment group("QUILLMERE_APP_GROUP", "group.test");

  auto expected = directory / ".local" / "share" / "group.test";
  EXPECT_EQ(BundleInfo::appGroupContainer(), expected);
  // Asking for the path has no effect on disk; the folder appears with the create call below.
  EXPECT_FALSE(std::filesystem::exists(expected));
  EXPECT_EQ(BundleInfo::createAppGroupContainer(), expected);
  struct stat info {};
  ASSERT_EQ(::stat(expected.c_str(), &info), 0);
  // The mask removes the file type and keeps the permission and special bits, so exactly 0700 is
  // required: access for the owner and nobody else.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Creating it again is fine.
  EXPECT_EQ(BundleInfo::createAppGroupContainer(), expected);

  // Once set, XDG_DATA_HOME takes the place of the folder under HOME.
  ScopedEnvironment absolute("XDG_DATA_HOME", (directory / "data").string());
  EXPECT_EQ(BundleInfo::appGroupContainer(), directory / "data" / "group.test");
}

TEST(BundleInfoTest, GroupThatIsNotOneFolderNameHasNoContainer) {
  // As part of a path, these would name the data home itself, its parent, a folder outside it or a
  // nested one.
  for (const char* value : {".", "..", "../escape", "a/b"}) {
    ScopedEnvironment group("QUILLMERE_APP_GROUP", value);
    EXPECT_EQ(BundleInfo::appGroupContainer(), std::nullopt) << value;
  }
}

}  // namespace
}  // namespace qm
