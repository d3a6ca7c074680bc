#pragma once
// The small files that the application, the Chrome native-messaging host and the browser
// extensions leave for each other in the application-group container. Any process of the user
// can write there, so every reader copes with any content.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "base/json.h"

namespace qm {

// Far above any receipt or request we exchange (a few dozen bytes each).
inline constexpr std::size_t kExchangeFileMaxBytes = 64 * 1024;

// The JSON value of the file at `path`: a regular file, not a symbolic link, of at most
// `kExchangeFileMaxBytes`, parsed with the depth limit. Absent when any of that fails.
std::optional<Json> readExchangeFile(const std::filesystem::path& path);

}  // namespace qm
