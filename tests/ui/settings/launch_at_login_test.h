#pragma once
// What the tests of launch at login's two views (the General settings' block and the guided
// setup's step) share: a login-item service the test answers for, and the real autostart entry
// with helpers the test writes on its PATH.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/helper_launch.h"
#include "platform/login_item_service.h"
#include "platform/manual_scheduler.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"
#include "ui/ui_test.h"

namespace qm::test {

// A login-item service whose answers the test sets. Registration ends in `statusAfterRegister`
// or fails with `registerError`; unregistration is held back while `holdUnregister` is set.
class FakeLoginItems final : public LoginItemService {
 public:
  LoginItemStatus status() const override { return current; }
  std::optional<std::string> registerApplication() override {
    calls.push_back("register");
    if (registerError) return registerError;
    current = statusAfterRegister;
    return std::nullopt;
  }
  void unregisterApplication(Completion done) override {
    calls.push_back("unregister");
    auto finish = [this, done = std::move(done)] {
      if (!unregisterError) current = LoginItemStatus::notRegistered;
      done(unregisterError);
    };
    if (holdUnregister) {
      held = finish;
    } else {
      finish();
    }
  }
  void openSettings(Completion done) override {
    calls.push_back("openSettings");
    done(openError);
  }

  LoginItemStatus current = LoginItemStatus::notRegistered;
  LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
  std::optional<std::string> registerError;
  std::optional<std::string> unregisterError;
  std::optional<std::string> openError;
  bool holdUnregister = false;
  std::function<void()> held;
  std::vector<std::string> calls;
};

// The buttons over the real autostart entry and real helpers on its PATH: where no file manager
// exists `xdg-open` exits 3, and GNOME's startup applications started outside GNOME exit 1.
class StartupApplicationsButtonTest : public UiTest {
 protected:
  void install(const char* name, const std::string& body) {
    const auto path = directory / "bin" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  void press(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(runEventLoopUntil([&] { return helpers.watchedCount() == 0; }, 30.0));
    QCoreApplication::processEvents();
  }

  TemporaryDirectory directory;
  ManualScheduler scheduler;
  WatchedHelperLauncher helpers{scheduler};
  XdgAutostartLoginItem service{directory / "config", "com.vantlow.Quillmere",
                                XdgAutostartLoginItem::currentExecutable(),
                                (directory / "bin").string(), helpers};
};

}  // namespace qm::test
