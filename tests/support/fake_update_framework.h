#pragma once
// An update framework that records what the updater asks of it ("start", "check") and whose
// can-check flag the test sets. Header only, without GoogleTest.

#include <string>
#include <vector>

#include "platform/app_updater.h"

namespace qm::test {

class FakeUpdateFramework final : public UpdateFramework {
 public:
  explicit FakeUpdateFramework(UpdateFrameworkDelegate& delegate, std::vector<std::string>& log)
      : delegate(delegate), log(log) {}
  void startUpdater() override { log.push_back("start"); }
  Observable<bool>& canCheckForUpdates() override { return canCheck; }
  void checkForUpdates() override { log.push_back("check"); }

  UpdateFrameworkDelegate& delegate;
  std::vector<std::string>& log;
  Observable<bool> canCheck{false};
};

}  // namespace qm::test
