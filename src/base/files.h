#pragma once
// File helpers with the project's safety rules: every read has a size cap, shared files are
// written atomically (temp file in the same folder, fsync, rename), our directories are 0700.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct FileReadResult {
  std::optional<std::string> contents;  // absent on error
  std::string error;                    // why the read failed
  bool tooLarge = false;                // the file is larger than the cap
  bool notFound = false;                // the file does not exist

  explicit operator bool() const { return contents.has_value(); }
};

// Reads a whole regular file of at most `maxBytes` bytes. A larger file is an error
// (`tooLarge`), never a truncated read. With `followSymlinks` false a symbolic link is refused.
FileReadResult readFileCapped(const std::filesystem::path& path, std::size_t maxBytes,
                              bool followSymlinks = true);

// Whether an atomic write waits until the disk holds the new file.
enum class Durability {
  flushed,    // fsync the file, and the folder after the rename
  unflushed,  // for files whose loss costs only time (caches): a crash right after may leave
              // the old file, or a new one that is empty or cut, which the reader must refuse
};

// Writes `data` to a temp file in the same folder, sets `mode`, fsyncs it (when flushed) and
// renames it over `path`. On failure the old file is left whole and the temp file removed.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         mode_t mode = 0600, std::string* error = nullptr,
                         Durability durability = Durability::flushed);

// Creates `path` and missing parents; the folders it creates get mode 0700.
bool createPrivateDirectory(const std::filesystem::path& path, std::string* error = nullptr);

// What `ensurePrivateDirectory` does with a symbolic link at the folder's place.
enum class DirectoryLink {
  keep,    // use the folder it leads to, which must be this user's; its mode is left alone
  refuse,  // fail
};

// A folder of our own: creates `path` like createPrivateDirectory; a folder that already existed
// must belong to this user (the effective user id), and one open to group or others is made 0700.
// False, with `error` saying why, for a folder of another user, a link that `links` refuses, or
// a mode that cannot be set.
bool ensurePrivateDirectory(const std::filesystem::path& path, DirectoryLink links,
                            std::string* error = nullptr);

// The first candidate that is an executable regular file (symbolic links followed).
std::optional<std::filesystem::path> firstExecutable(
    const std::vector<std::filesystem::path>& candidates);

// `name` inside each absolute folder of a PATH-style list, in order. Relative and empty entries
// (which would mean the current folder) are skipped; so is a name holding "/".
std::vector<std::filesystem::path> searchPathCandidates(std::string_view name,
                                                        std::string_view searchPath);

// The user's home folder: $HOME when set and not empty, else the password database; an empty
// path when neither knows it.
std::filesystem::path homeDirectory();

// Lexical normalisation that resolves "." and ".." and drops a trailing separator.
std::filesystem::path normalizedPath(const std::filesystem::path& path);

// The last component of `path` read as a directory path, as a session's project is named:
// "/w/app/" and "/w/app" both give "app"; the root stays "/"; an empty path gives "".
std::string lastPathComponent(std::string_view path);

}  // namespace qm
