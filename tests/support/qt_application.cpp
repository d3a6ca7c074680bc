#include "support/qt_application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace qm::test {

namespace {

class QtApplicationEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override {
    delete QCoreApplication::instance();
  }
};

}  // namespace

QCoreApplication& qtApplication() {
  if (auto* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "quillmere-tests";
  static char* argv[] = {name, nullptr};
  auto* application = new QCoreApplication(argc, argv);
  // Environments added while tests run are torn down with the others at the end.
  ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
  return *application;
}

}  // namespace qm::test
