/*
 * Answers questions about the build's configuration and the XDG base folders. A value comes from
 * the environment if its variable is set, else from a macro fixed at build time, and passes a
 * check of its form where a malformed one would do harm. Nothing is cached, so a variable changed
 * while the program runs shows in the next call.
 */
#include "platform/bundle_info.h"

#include <cstdlib>
#include <string_view>

#include "base/files.h"

#ifndef QM_BUNDLE_ID
#define QM_BUNDLE_ID "com.vantlow.Quillmere"
#endif
#ifndef QM_APP_GROUP
#define QM_APP_GROUP ""
#endif
#ifndef QM_CHROME_EXTENSION_ID
#define QM_CHROME_EXTENSION_ID ""
#endif
#ifndef QM_COMPANION_APP_STORE_URL
#define QM_COMPANION_APP_STORE_URL ""
#endif
#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif
#ifndef QM_RELEASE_FEED_URL
#define QM_RELEASE_FEED_URL ""
#endif

namespace qm {

namespace {

// The environment override when set (even empty), else the built-in value.
std::string configuredValue(const char* variable, std::string_view builtIn) {
  // Copied into a string at once, since a later change of the environment may overwrite the text
  // getenv points to.
  if (const char* value = std::getenv(variable)) return value;
  return std::string(builtIn);
}

std::optional<std::string> optionalValue(const char* variable, std::string_view builtIn) {
  std::string value = configuredValue(variable, builtIn);
  if (value.empty()) return std::nullopt;
  return value;
}

// An XDG base directory must be absolute; anything else is ignored.
std::filesystem::path xdgDirectory(const char* variable, const std::filesystem::path& fallback) {
  // An empty variable fails this test too, as its first character is the terminating NUL.
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return std::filesystem::path(value);
  }
  return homeDirectory() / fallback;
}

}  // namespace

std::string BundleInfo::version() { return QM_VERSION; }

std::string BundleInfo::bundleIdentifier() {
  std::string value = configuredValue("QUILLMERE_BUNDLE_ID", QM_BUNDLE_ID);
  // An empty override leads to this fixed name, not back to the QM_BUNDLE_ID of the build.
  return value.empty() ? std::string("com.vantlow.Quillmere") : value;
}

std::optional<std::string> BundleInfo::appGroup() {
  return optionalValue("QUILLMERE_APP_GROUP", QM_APP_GROUP);
}

std::optional<std::string> BundleInfo::chromeExtensionID() {
  return optionalValue("QUILLMERE_CHROME_EXTENSION_ID", QM_CHROME_EXTENSION_ID);
}

std::optional<std::string> BundleInfo::validChromeExtensionID() {
  auto id = chromeExtensionID();
  if (!id || !isChromeExtensionID(*id)) return std::nullopt;
  return id;
}

std::optional<std::string> BundleInfo::companionAppStoreURL() {
  auto address = optionalValue("QUILLMERE_COMPANION_APP_STORE_URL", QM_COMPANION_APP_STORE_URL);
  if (!address || !isHttpsAddress(*address)) return std::nullopt;
  return address;
}

std::optional<std::string> BundleInfo::releaseFeedURL() {
  auto address = optionalValue("QUILLMERE_RELEASE_FEED_URL", QM_RELEASE_FEED_URL);
  if (!address || !isHttpsAddress(*address)) return std::nullopt;
  return address;
}

std::optional<std::filesystem::path> BundleInfo::appGroupContainer() {
  // With ".." the container would be the parent of the data folder: ~/.local/share/.. is ~/.local.
  // The search set below is given its length, 2, because a plain literal would end at its NUL and
  // leave that character unchecked.
  auto group = appGroup();
  // The group names one folder: a value that would lead elsewhere gives no container.
  if (!group || *group == "." || *group == ".." ||
      group->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return dataHomeDirectory() / *group;
}

std::optional<std::filesystem::path> BundleInfo::createAppGroupContainer(std::string* error) {
  auto container = appGroupContainer();
  if (!container) {
    if (error) *error = "no application group is configured";
    return std::nullopt;
  }
  // Ours alone: one made wider before (or by another program) is made private again.
  if (!ensurePrivateDirectory(*container, DirectoryLink::keep, error)) return std::nullopt;
  return container;
}

bool isChromeExtensionID(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

bool isHttpsAddress(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  // The scheme has 8 characters, so a text of 8 or fewer has no room for a host. This also keeps
  // text[i] in the loop below within bounds.
  if (text.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  for (char c : text) {
    // Refuses spaces, control characters and DEL. A non-ASCII byte is refused as well: it is
    // negative where char is signed and above '~' where it is not.
    if (c <= ' ' || c > '~') return false;
  }
  // The authority ends at the first '/', '?' or '#', or runs to the end without one. So "a@host/x"
  // after the scheme is refused, while "host/@a" passes because its '@' belongs to the path.
  std::string_view rest = text.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A host is required, and nothing may stand before it that a reader would take for one.
  return !authority.empty() && authority.front() != ':' &&
         authority.find('@') == std::string_view::npos;
}

std::filesystem::path configHomeDirectory() { return xdgDirectory("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHomeDirectory() {
  return xdgDirectory("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::filesystem::path cacheHomeDirectory() { return xdgDirectory("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path stateHomeDirectory() {
  return xdgDirectory("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

}  // namespace qm
