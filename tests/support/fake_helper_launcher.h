#pragma once
// A helper launcher that starts nothing: it notes the candidates it was given and answers at once
// with the failure the test sets (none: something opened).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/helper_launch.h"

namespace qm::test {

class FakeHelperLauncher final : public HelperLauncher {
 public:
  void open(std::vector<HelperCommand> candidates, Completion done) override {
    opened.push_back(std::move(candidates));
    done(failure);
  }

  // The candidates of every call, in order.
  std::vector<std::vector<HelperCommand>> opened;
  std::optional<std::string> failure;
};

}  // namespace qm::test
