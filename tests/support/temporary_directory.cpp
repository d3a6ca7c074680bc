#include "support/temporary_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qm::test {

namespace {

// Where test folders go. Tests run as root check "cannot read" and "another user" cases as nobody
// (support/unprivileged.h), who must be able to pass through the folder's parents; a machine whose
// /tmp is private to root (mode 0700) then takes the next world-searchable one.
std::string temporaryBase() {
  const char* configured = std::getenv("TMPDIR");
  std::vector<std::string> candidates;
  if (configured && *configured == '/') candidates.emplace_back(configured);
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp", "/dev/shm"});
  if (::geteuid() != 0) return candidates.front();
  for (const std::string& candidate : candidates) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & S_IXOTH) != 0) {
      return candidate;
    }
  }
  return candidates.front();
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = temporaryBase() + "/quillmere-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so they can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::error_code permissionError;
    if (it->is_directory(permissionError) && !it->is_symlink(permissionError)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, permissionError);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qm::test
