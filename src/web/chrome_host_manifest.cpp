// The native-messaging host manifest, in the browsers' per-user host folders.

#include <algorithm>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "platform/bundle_info.h"
#include "platform/workspace.h"
#include "web/chrome_native_host.h"

namespace qm {

namespace {

// Far above any manifest we write; a larger file counts as different and is replaced.
constexpr std::size_t kManifestMaxBytes = 64 * 1024;

// The link the kernel keeps to our executable. Once the file has been replaced or deleted the
// link names a path that no longer holds us; the browser could not start that.
std::optional<std::filesystem::path> runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty() || path.native().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> ChromeNativeHost::manifest(const std::filesystem::path& executable,
                                                      std::string_view extensionID) {
  // A JSON text holds Unicode; bytes that are not UTF-8 would reach the browser as another path.
  if (!isValidUtf8(executable.native())) return std::nullopt;
  // Json objects keep their keys sorted, as the manifest's byte form asks.
  Json manifest = Json::object();
  manifest["name"] = kHostName;
  manifest["description"] = kManifestDescription;
  manifest["path"] = executable.string();
  manifest["type"] = "stdio";
  manifest["allowed_origins"] =
      Json::array({std::string(kOriginPrefix) + std::string(extensionID) + "/"});
  return dumpJson(manifest);
}

std::vector<std::filesystem::path> ChromeNativeHost::manifestDirectories(
    const std::filesystem::path& configHome, const std::vector<ChromeBrowser>& browsers) {
  std::vector<std::filesystem::path> directories;
  for (const ChromeBrowser& browser : browsers) {
    if (browser.configFolder.empty()) continue;
    auto directory = configHome / browser.configFolder / "NativeMessagingHosts";
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(std::move(directory));
    }
  }
  return directories;
}

std::optional<std::string> ChromeNativeHost::installManifest(
    const std::vector<ChromeBrowser>& browsers) {
  auto executable = runningExecutable();
  if (!executable) return std::nullopt;
  return installManifest(*executable, configHomeDirectory(), browsers);
}

std::optional<std::string> ChromeNativeHost::installManifest(
    const std::filesystem::path& executable, const std::filesystem::path& configHome,
    const std::vector<ChromeBrowser>& browsers) {
  auto id = extensionID();
  if (!id || executable.empty()) return std::nullopt;
  const std::optional<std::string> bytes = manifest(executable, *id);
  if (!bytes) {
    return "The path of " + repairedUtf8(executable.native()) +
           " is not valid UTF-8, so the browser's host manifest cannot name it.";
  }
  std::optional<std::string> firstError;
  for (const auto& directory : manifestDirectories(configHome, browsers)) {
    const auto file = directory / kManifestFileName;
    if (readFileCapped(file, kManifestMaxBytes).contents == *bytes) continue;
    std::string error;
    if (!createPrivateDirectory(directory, &error)) {
      if (!firstError) firstError = "Could not create " + directory.string() + ": " + error;
      continue;
    }
    if (!writeFileAtomically(file, *bytes, 0600, &error) && !firstError) {
      firstError = "Could not write " + file.string() + ": " + error;
    }
  }
  return firstError;
}

}  // namespace qm
