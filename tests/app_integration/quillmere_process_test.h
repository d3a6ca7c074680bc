#pragma once
// A test with a world of its own for the built program (quillmere_world.h); skipped where no
// private bus can be started.

#include <gtest/gtest.h>

#include <memory>

#include "app_integration/quillmere_world.h"
#include "support/private_bus.h"

namespace qm::app_test {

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
