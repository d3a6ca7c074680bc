#include "platform/running_applications.h"

namespace qm {
namespace {

// No application bundles exist on Linux, so no instance is ever found by bundle identifier.
class BundlelessApplications final : public RunningApplications {
 public:
  std::vector<RunningApplication> applications(std::string_view) const override { return {}; }
};

}  // namespace

const RunningApplications& RunningApplications::system() {
  static const BundlelessApplications applications;
  return applications;
}

}  // namespace qm
