/*
 * Checks how a command line decides which role a process takes and what a launch passes on. Index
 * 0 is the program name, so the deciding argument is the one at index 1. The role is tried both
 * from a list of views and from a raw argument count and array.
 */
#include "app/process_role.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qm {
namespace {

// The prefix has to match from the first character, in lower case and up to both slashes: a
// leading space, a capital letter or a missing slash leaves the application role, as does an empty
// list.
TEST(ProcessRoleTest, OnlyAFirstArgumentWithTheExtensionPrefixSelectsTheHost) {
  struct Case {
    std::vector<std::string_view> arguments;
    ProcessRole role;
  };
  const Case cases[] = {
      {{"quillmere"}, ProcessRole::application},
      {{}, ProcessRole::application},
      {{"quillmere", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
       ProcessRole::nativeMessagingHost},
      // The prefix alone: the host starts and refuses the origin itself.
      {{"quillmere", "chrome-extension://"}, ProcessRole::nativeMessagingHost},
      {{"quillmere", "chrome-extension:"}, ProcessRole::application},
      {{"quillmere", "chrome-extension"}, ProcessRole::application},
      {{"quillmere", "Chrome-Extension://abc/"}, ProcessRole::application},
      {{"quillmere", " chrome-extension://abc/"}, ProcessRole::application},
      {{"quillmere", "quillmere://settings/websites"}, ProcessRole::application},
      // Only the first argument counts.
      {{"quillmere", "--parent-window=0", "chrome-extension://abc/"}, ProcessRole::application},
      {{"quillmere", "chrome-extension://abc/", "--parent-window=0"},
       ProcessRole::nativeMessagingHost},
  };
  for (const auto& c : cases) {
    // Rows with fewer than two arguments have no index 1 to print, hence the fallback text.
    EXPECT_EQ(selectProcessRole(c.arguments), c.role)
        << (c.arguments.size() > 1 ? c.arguments[1] : "(no argument)");
  }
}

TEST(ProcessRoleTest, ReadsTheCommandLineAsMainGetsIt) {
  const char* host[] = {"/usr/bin/quillmere", "chrome-extension://abc/", nullptr};
  const char* application[] = {"/usr/bin/quillmere", nullptr};
  EXPECT_EQ(selectProcessRole(2, host), ProcessRole::nativeMessagingHost);
  EXPECT_EQ(selectProcessRole(1, application), ProcessRole::application);
  // The count is 0 although the array holds a name: the count decides how much is read.
  EXPECT_EQ(selectProcessRole(0, application), ProcessRole::application);
}

// An empty first argument counts as none and gives the default request, the one that asks to
// reopen. Anything after the first argument is dropped, as "extra" shows.
TEST(ProcessRoleTest, ALaunchHandsOverItsFirstArgumentOrAsksToReopen) {
  struct Case {
    std::vector<std::string_view> arguments;
    LaunchRequest request;
  };
  const Case cases[] = {
      {{"quillmere"}, {}},
      {{"quillmere", ""}, {}},
      {{"quillmere", "quillmere://update"}, {"quillmere://update"}},
      {{"quillmere", "quillmere://session?id=claude:1", "extra"},
       {"quillmere://session?id=claude:1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launchRequest(c.arguments), c.request) << c.arguments.size();
  }
}

}  // namespace
}  // namespace qm
