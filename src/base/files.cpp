#include "base/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace qm {

namespace {

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports close's own error, which can carry a delayed write failure.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view data, int& error) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (written == 0) {
      error = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

FileReadResult readFileCapped(const std::filesystem::path& path, std::size_t maxBytes,
                              bool followSymlinks) {
  FileReadResult result;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below as not a regular file.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!followSymlinks) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    int error = errno;
    result.notFound = error == ENOENT || error == ENOTDIR;
    if (error == ELOOP && !followSymlinks) {
      result.error = "refusing symbolic link " + path.string();
    } else {
      result.error = describe("cannot open", path, error);
    }
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    result.error = describe("cannot inspect", path, errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.error = "not a regular file: " + path.string();
    return result;
  }
  // The size is only a hint for the buffer: the file may grow or shrink while we read, so the
  // cap is enforced on the bytes actually read (one more than allowed proves it too large).
  const std::size_t limit = maxBytes == SIZE_MAX ? SIZE_MAX : maxBytes + 1;
  std::size_t hint = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::string contents;
  contents.resize(std::min(limit, std::max<std::size_t>(hint + 1, 4096)));
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == contents.size()) {
      contents.resize(std::min(limit, contents.size() * 2));
    }
    ssize_t got = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = describe("cannot read", path, errno);
      return result;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxBytes) {
    result.tooLarge = true;
    result.error = "file larger than " + std::to_string(maxBytes) + " bytes: " + path.string();
    return result;
  }
  contents.resize(filled);
  result.contents = std::move(contents);
  return result;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode,
                         std::string* error, Durability durability) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    setError(error, "not a file path: " + path.string());
    return false;
  }
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  std::string temp = (folder / name).string() + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) {
    setError(error, describe("cannot create a temporary file for", path, errno));
    return false;
  }
  temp.assign(pattern.data());

  auto fail = [&](const char* what, int code) {
    fd.reset();
    ::unlink(temp.c_str());
    setError(error, describe(what, path, code));
    return false;
  };

  int code = 0;
  if (!writeAll(fd.get(), data, code)) return fail("cannot write", code);
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of", errno);
  if (durability == Durability::flushed && ::fsync(fd.get()) != 0) {
    return fail("cannot flush", errno);
  }
  if (fd.close() != 0) return fail("cannot close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno);
  if (durability == Durability::unflushed) return true;

  // Make the rename itself durable. Some file systems refuse fsync on a folder; the new file is
  // in place either way, so that is not a failure of the write.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

bool createPrivateDirectory(const std::filesystem::path& path, std::string* error) {
  if (path.empty()) {
    setError(error, "empty directory path");
    return false;
  }
  // Usually it is there already (the heartbeat writes into it every few seconds): one look.
  if (struct stat existing {}; ::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    return true;
  }
  std::filesystem::path current;
  for (const std::filesystem::path& component : path) {
    if (component.empty()) continue;  // the empty name after a trailing separator
    current /= component;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // The umask may have taken bits from 0700; set the mode on what we just made, without
      // following a link someone might have put in its place.
      FileDescriptor created(
          ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!created.valid() || ::fchmod(created.get(), 0700) != 0) {
        setError(error, describe("cannot set the mode of", current, errno));
        return false;
      }
      continue;
    }
    int code = errno;
    struct stat info {};
    if (code == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    if (code == EEXIST) {
      setError(error, "not a directory: " + current.string());
    } else {
      setError(error, describe("cannot create directory", current, code));
    }
    return false;
  }
  return true;
}

bool ensurePrivateDirectory(const std::filesystem::path& path, DirectoryLink links,
                            std::string* error) {
  if (!createPrivateDirectory(path, error)) return false;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    setError(error, describe("Could not read the folder", path, errno));
    return false;
  }
  const bool linked = S_ISLNK(entry.st_mode);
  if (linked && links == DirectoryLink::refuse) {
    setError(error, "The folder " + path.string() + " is a symbolic link.");
    return false;
  }
  // Checked and changed through one descriptor, so that what is checked is what is changed.
  const int noFollow = linked ? 0 : O_NOFOLLOW;
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
  struct stat info {};
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0) {
    setError(error, describe("Could not read the folder", path, errno));
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    setError(error, "The folder " + path.string() + " belongs to another user.");
    return false;
  }
  // Only wider access is taken away: an owner who took away their own write access meant it.
  if (!linked && (info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
    setError(error, describe("Could not make private the folder", path, errno));
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> firstExecutable(
    const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> searchPathCandidates(std::string_view name,
                                                        std::string_view searchPath) {
  std::vector<std::filesystem::path> candidates;
  if (name.empty() || name.find('/') != std::string_view::npos) return candidates;
  for (std::string_view folder : splitOnSeparator(searchPath, ':')) {
    if (folder.starts_with('/')) candidates.push_back(std::filesystem::path(folder) / name);
  }
  return candidates;
}

std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;

  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  while (true) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int code = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (code == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (code == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
      return found->pw_dir;
    }
    return {};
  }
}

std::filesystem::path normalizedPath(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "a/b/" normalises to "a/b/" with an empty file name; drop that separator, but keep "/".
  if (!normal.empty() && !normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

std::string lastPathComponent(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
  const std::string_view trimmed = path.substr(0, end + 1);
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace qm
