#pragma once
// A file of an agent opened for reading only, closed when the object ends.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace qm {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path)
      // Without blocking, so a FIFO put in a transcript's place cannot hang the reader (callers
      // refuse what is not a regular file), and without following a final symbolic link.
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);  // a failure to close changes nothing that was read
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int get() const { return fd_; }
  // Open, and a regular file.
  bool isRegularFile() const {
    struct stat info {};
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  }

 private:
  int fd_;
};

}  // namespace qm
