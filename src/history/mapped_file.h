#pragma once
// A file of an agent mapped into memory for reading, so that its bytes are parsed where the page
// cache holds them instead of being copied out first (the copy was the largest single cost of
// reading a history).
//
// The agent may shorten the file while it is mapped. Touching a page past its new end raises
// SIGBUS, which would end the process; here such pages read as zeros instead, and `faulted`
// tells the reader that what it read is not the file. One mapping per thread at a time, read on
// the thread that made it.

#include <cstddef>

namespace qm {

class MappedFile {
 public:
  // Maps the first `size` bytes of the open file `fd` read-only; `data()` is null when that
  // fails (the caller reads the file otherwise).
  MappedFile(int fd, std::size_t size);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The bytes that may be read: the file's last page is readable to its end, and reads as zeros
  // past the file's end.
  std::size_t readableSize() const { return mappedSize_; }
  // Some page read as zeros because the file had become shorter.
  bool faulted() const;
  // Gives back the pages wholly before `offset`, which will not be read again: the process's
  // resident memory stays bounded while a long file is read. The page cache keeps them.
  void release(std::size_t offset);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedSize_ = 0;
  std::size_t released_ = 0;
};

}  // namespace qm
