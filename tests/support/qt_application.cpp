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

namespace detail {

int& applicationArgc() {
  static int argc = 1;
  return argc;
}

char** applicationArgv() {
  static char name[] = "quillmere-tests";
  static char* argv[] = {name, nullptr};
  return argv;
}

void deleteAfterLastTest(QCoreApplication*) {
  // Environments added while tests run are torn down with the others at the end.
  ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
}

}  // namespace detail

QCoreApplication& qtApplication() {
  if (auto* existing = QCoreApplication::instance()) return *existing;
  auto* application = new QCoreApplication(detail::applicationArgc(), detail::applicationArgv());
  detail::deleteAfterLastTest(application);
  return *application;
}

}  // namespace qm::test
