// Listing and reading the agents' transcript files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "history/response_history.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// A folder being listed; closes its handle when dropped.
struct Listing {
  DIR* handle;
  fs::path path;

  Listing(DIR* handle, fs::path path) : handle(handle), path(std::move(path)) {}
  Listing(Listing&& other) noexcept : handle(std::exchange(other.handle, nullptr)),
                                      path(std::move(other.path)) {}
  Listing& operator=(Listing&&) = delete;
  ~Listing() {
    if (handle != nullptr) ::closedir(handle);
  }
};

// A listing of the folder `name` inside the open folder `parent` (or of the path `name` when
// `parent` is AT_FDCWD); none when it cannot be opened or is a symbolic link below the top.
std::optional<DIR*> openListing(int parent, const char* name, bool followLink) {
  const int fd = ::openat(parent, name,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  DIR* handle = ::fdopendir(fd);
  if (handle == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  return handle;
}

}  // namespace

std::optional<std::vector<fs::path>> ResponseHistory::transcriptFiles(
    const fs::path& folder, Date modifiedSince, std::span<const std::string> skipping) {
  auto found = describedTranscriptFiles(folder, modifiedSince, skipping);
  if (!found) return std::nullopt;
  return std::move(found->paths);
}

std::optional<ResponseHistory::DescribedFiles> ResponseHistory::describedTranscriptFiles(
    const fs::path& folder, Date modifiedSince, std::span<const std::string> skipping) {
  if (::access(folder.c_str(), R_OK) != 0) return std::nullopt;
  const auto top = openListing(AT_FDCWD, folder.c_str(), true);
  if (!top) return std::nullopt;

  struct Found {
    fs::path path;
    struct stat attributes;
  };
  std::vector<Found> found;
  // An explicit stack of folder listings: a folder that cannot be listed is passed over instead
  // of ending the whole walk. Entries are looked up relative to their open folder, so a long
  // path is not walked again for every file.
  std::vector<Listing> listings;
  listings.emplace_back(*top, folder);
  while (!listings.empty()) {
    Listing& listing = listings.back();
    const dirent* entry = ::readdir(listing.handle);
    if (entry == nullptr) {  // the end, or a listing that broke off
      listings.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    const int parent = ::dirfd(listing.handle);
    const bool transcriptName = name.ends_with(".jsonl");
    // The listing's type spares a look-up for what can be neither a folder nor a transcript;
    // an unknown type is looked up.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_DIR &&
        !(entry->d_type == DT_REG && transcriptName)) {
      continue;
    }
    struct stat info {};
    if (::fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (std::find(skipping.begin(), skipping.end(), name) != skipping.end()) continue;
      fs::path inner = listing.path / name;
      // A folder replaced by a link meanwhile is not followed.
      if (const auto handle = openListing(parent, entry->d_name, false)) {
        listings.emplace_back(*handle, std::move(inner));
      }
      continue;
    }
    if (!S_ISREG(info.st_mode) || !transcriptName) continue;
    const Date modified = Date::fromMicrosecondsSince1970(
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000);
    if (modified < modifiedSince) continue;
    found.push_back({listing.path / name, info});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.path.native() < b.path.native(); });
  DescribedFiles described;
  described.paths.reserve(found.size());
  described.attributes.reserve(found.size());
  for (Found& file : found) {
    described.paths.push_back(std::move(file.path));
    described.attributes.push_back(file.attributes);
  }
  return described;
}

LineReadResult ResponseHistory::readLines(const fs::path& file, const std::stop_token& stop,
                                          const TranscriptLineReader::LineHandler& onLine) {
  TranscriptLineReader reader;
  return reader.read(file, stop, onLine);
}

}  // namespace qm
