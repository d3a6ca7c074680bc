#pragma once
// The environment of the application object run inside a test process, over the desktop's real
// services: HOME and the XDG folders in a folder of the test's own, none of the user's agent
// folders, no system bus (no Bluetooth or logind: the application runs without them), no Chrome
// extension id of the build (as scripts/run builds it) and no system data folders (no browser of
// the computer counts). The variables are restored when the object ends.

#include <filesystem>
#include <memory>
#include <vector>

#include "support/scoped_environment.h"

namespace qm::test {

class ApplicationEnvironment {
 public:
  explicit ApplicationEnvironment(const std::filesystem::path& home);

 private:
  std::vector<std::unique_ptr<ScopedEnvironment>> variables_;
};

}  // namespace qm::test
