#pragma once
// A test with a world of its own for the built program (quillmere_world.h); skipped where no
// private bus can be started.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>

#include "app_integration/quillmere_world.h"
#include "support/private_bus.h"

namespace qm::app_test {

inline bool exitedWithZero(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The process's log shows the teardown (shields removed, paused media resumed) before its end,
// and the media players answered in time.
inline void expectTeardownBeforeTheEnd(const std::string& log) {
  auto teardown = log.find("Quitting: removing shields and resuming paused media");
  auto ended = log.find("Quillmere ended");
  ASSERT_NE(teardown, std::string::npos) << log;
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_LT(teardown, ended);
  EXPECT_EQ(log.find("Quitting before the media players answered"), std::string::npos) << log;
}

class QuillmereProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::privateBusUnavailable()) GTEST_SKIP() << *reason;
    world_ = std::make_unique<QuillmereWorld>();
  }
  void TearDown() override { world_.reset(); }

  QuillmereWorld& world() { return *world_; }

 private:
  std::unique_ptr<QuillmereWorld> world_;
};

}  // namespace qm::app_test
