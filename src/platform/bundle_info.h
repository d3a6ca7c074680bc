#pragma once
// The values a Mac build reads from its information property list: the bundle identifier, the
// application group (`QMAppGroup`) and the Chrome extension id (`QMChromeExtensionID`), and the
// store page of the companion mobile app. They are fixed at build time (CMake cache variables
// QM_BUNDLE_ID, QM_APP_GROUP, QM_CHROME_EXTENSION_ID, QM_COMPANION_APP_STORE_URL) and can be
// overridden by the environment variables QUILLMERE_BUNDLE_ID, QUILLMERE_APP_GROUP,
// QUILLMERE_CHROME_EXTENSION_ID and QUILLMERE_COMPANION_APP_STORE_URL; an override that is set but
// empty removes an optional value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct BundleInfo {
  // The running program's version, the project version of the build ("0.1.0").
  static std::string version();
  // "com.vantlow.Quillmere" unless configured otherwise; never empty.
  static std::string bundleIdentifier();
  // Absent when not configured.
  static std::optional<std::string> appGroup();
  static std::optional<std::string> chromeExtensionID();
  // The configured Chrome extension id when it is a well-formed one (`isChromeExtensionID`),
  // otherwise absent: the one extension the native-messaging host lets in, and the condition for
  // offering Chrome blocking at all.
  static std::optional<std::string> validChromeExtensionID();
  // The web address of the companion app's store page, which the setup's mobile step copies and
  // shares; absent when none is configured or the configured one is not an https address
  // (`isHttpsAddress`).
  static std::optional<std::string> companionAppStoreURL();
  // The release feed the updater checks (CMake QM_RELEASE_FEED_URL, environment
  // QUILLMERE_RELEASE_FEED_URL); absent when none is configured or it is not an https address, and
  // then no update check can be made.
  static std::optional<std::string> releaseFeedURL();

  // The application-group container, $XDG_DATA_HOME/<appGroup>/ (default
  // ~/.local/share/<appGroup>/), whether or not it exists yet. Absent without an application
  // group, or when the group is not usable as a single folder name.
  static std::optional<std::filesystem::path> appGroupContainer();
  // The same folder, created with mode 0700 (and missing parents) when it does not exist, and
  // made 0700 when it exists with another mode. Absent when there is no container, it cannot be
  // created, or it belongs to another user; `error` then says why.
  static std::optional<std::filesystem::path> createAppGroupContainer(
      std::string* error = nullptr);
};

// Exactly 32 letters "a" to "p", the form of every Chrome extension id.
bool isChromeExtensionID(std::string_view text);

// An absolute "https" address ("https://" in any letter case, then a host) of visible ASCII
// characters only, without user information before the host.
bool isHttpsAddress(std::string_view text);

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative.
std::filesystem::path configHomeDirectory();
// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative.
std::filesystem::path dataHomeDirectory();
// $XDG_CACHE_HOME, or ~/.cache when it is unset, empty or relative.
std::filesystem::path cacheHomeDirectory();
// $XDG_STATE_HOME, or ~/.local/state when it is unset, empty or relative.
std::filesystem::path stateHomeDirectory();

}  // namespace qm
