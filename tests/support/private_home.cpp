// Every test program runs with a home of its own: HOME and the XDG base folders (config, data,
// cache, state) point into a new temporary folder from before main, which is removed when the
// program ends. Tests still make their own homes; this one catches what a test, or a helper it
// starts (Qt's file dialog, Openbox, dconf), writes without one, which would otherwise land in
// the home of whoever runs the tests.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::test {
namespace {

class ProgramHome {
 public:
  ProgramHome() : owner_(::getpid()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-home-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("quillmere tests: no temporary home");
      std::abort();
    }
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path_ / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path_ / ".local/state").c_str(), 1);
  }

  ~ProgramHome() {
    // A child that was forked and never executed another program ends here too; only the
    // program that made the folder removes it.
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;

 private:
  pid_t owner_;
  std::filesystem::path path_;
};

// Made at static initialisation, before main and before any test's thread.
const ProgramHome programHome;

}  // namespace
}  // namespace qm::test
