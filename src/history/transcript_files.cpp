// Listing and reading the agents' transcript files.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "history/response_history.h"

namespace qm {

namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> ResponseHistory::transcriptFiles(
    const fs::path& folder, Date modifiedSince, std::span<const std::string> skipping) {
  if (::access(folder.c_str(), R_OK) != 0) return std::nullopt;
  std::error_code error;
  fs::directory_iterator top(folder, error);
  if (error) return std::nullopt;

  std::vector<fs::path> found;
  // An explicit stack of folder listings: a folder that cannot be listed is passed over instead
  // of ending the whole walk, and nothing here throws.
  std::vector<fs::directory_iterator> listings;
  listings.push_back(std::move(top));
  while (!listings.empty()) {
    if (listings.back() == fs::directory_iterator()) {
      listings.pop_back();
      continue;
    }
    const fs::directory_entry entry = *listings.back();
    listings.back().increment(error);
    if (error) listings.back() = fs::directory_iterator();  // this folder's listing broke off

    const fs::path fileName = entry.path().filename();
    const std::string& name = fileName.native();
    if (name.empty() || name.front() == '.') continue;
    // One lstat describes the entry, never following a symbolic link.
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (std::find(skipping.begin(), skipping.end(), name) != skipping.end()) continue;
      fs::directory_iterator inner(entry.path(), error);
      if (!error) listings.push_back(std::move(inner));
      continue;
    }
    if (!S_ISREG(info.st_mode) || fileName.extension() != ".jsonl") continue;
    const Date modified = Date::fromMicrosecondsSince1970(
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000);
    if (modified < modifiedSince) continue;
    found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return found;
}

LineReadResult ResponseHistory::readLines(const fs::path& file, const std::stop_token& stop,
                                          const TranscriptLineReader::LineHandler& onLine) {
  TranscriptLineReader reader;
  return reader.read(file, stop, onLine);
}

}  // namespace qm
