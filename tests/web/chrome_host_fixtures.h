#pragma once
// Policy files and a configured extension for the native-messaging host's tests.

#include <filesystem>
#include <string>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "support/scoped_environment.h"
#include "web/browsing_policy_file.h"
#include "web/web_files.h"

namespace qm::web_fixtures {

inline constexpr const char* kExtensionID = "abcdefghijklmnopabcdefghijklmnop";
inline const std::string kOrigin = std::string("chrome-extension://") + kExtensionID + "/";

// A current policy file's object: blocking "youtube.com" and "reddit.com", "pinterest.com"
// switched off, one waiting session, valid for 12 s after `now`.
inline Json policyObject(Date now) {
  Json session = {{"id", "claude:a"},
                  {"title", "Fix the parser"},
                  {"provider", "Claude"},
                  {"openURL", "quillmere://session?id=claude%3Aa"},
                  {"openTarget", "session"}};
  return Json{{"version", 1},
              {"expiresAt", now.millisecondsSince1970() + 12000},
              {"websites", {"youtube.com", "reddit.com"}},
              {"reason", "needsDecision"},
              {"sessionID", "claude:a"},
              {"sessionTitle", "Fix the parser"},
              {"sessions", Json::array({session})},
              {"policyRevision", "0D0A7A6E-3C39-4D3B-9F0C-2A5B3B7F2C11"},
              {"disabledWebsites", {"pinterest.com"}},
              {"updateAvailable", false},
              {"recordFirstBlock", true}};
}

inline void writePolicy(const std::filesystem::path& container, const Json& policy) {
  writeText(container / kBrowsingPolicyFileName, dumpJson(policy));
}

// A container (see `TemporaryContainer`) with the test's extension id configured.
struct HostContainer : TemporaryContainer {
  test::ScopedEnvironment extension{"QUILLMERE_CHROME_EXTENSION_ID", kExtensionID};
};

}  // namespace qm::web_fixtures
