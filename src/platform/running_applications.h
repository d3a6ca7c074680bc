#pragma once
// Running instances of a desktop application found by its bundle identifier, with the folder the
// application runs from. On the Mac this is the list of running applications; Linux has no
// application bundles and no Linux build of the apps looked up this way (the Codex desktop app),
// so the system list finds none. Tests hand in a fake whose bundle folder is a temporary directory.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

struct RunningApplication {
  pid_t processIdentifier = 0;
  std::optional<std::filesystem::path> bundleURL;  // the application's bundle folder, when known
};

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The running instances with this bundle identifier, in the platform's order.
  virtual std::vector<RunningApplication> applications(std::string_view bundleIdentifier) const = 0;

  // The running applications of this machine.
  static const RunningApplications& system();
};

}  // namespace qm
