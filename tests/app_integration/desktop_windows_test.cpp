// The program's windows on a desktop managed by Openbox, as a user meets them: where no tray
// holds the quit controls the main window does; the guided setup's sheet stays above its window;
// the tray icon stands out on light and dark panels.

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "app_integration/quillmere_process_test.h"
#include "platform/user_defaults.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model_settings.h"
#include "support/gui/icon_contrast.h"
#include "support/x11_test_client.h"

namespace qm::app_test {
namespace {

// Keycodes of the server's default keymap.
constexpr std::uint8_t kControlKey = 37;
constexpr std::uint8_t kQKey = 24;

class DesktopWindowsTest : public QuillmereProcessTest {
 protected:
  void SetUp() override {
    QuillmereProcessTest::SetUp();
    if (IsSkipped()) return;
    if (!test::OpenboxSession::isInstalled()) GTEST_SKIP() << "Openbox is not installed";
    world().startWindowManager();
  }

  void finishSetup() {
    FileUserDefaults defaults(world().defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  }

  std::vector<ManagedWindow> windowsOf(pid_t pid, const std::string& title) {
    std::vector<ManagedWindow> found;
    for (const auto& window : managedWindows(world().displayName())) {
      if (window.pid == pid && window.title == title) found.push_back(window);
    }
    return found;
  }

  // The main window of `pid`: the largest of its windows named "Quillmere" (shields go by the
  // program's name too); an empty one when there is none.
  ManagedWindow mainWindowOf(pid_t pid) {
    ManagedWindow largest;
    for (const auto& window : windowsOf(pid, "Quillmere")) {
      if (window.width * window.height > largest.width * largest.height) largest = window;
    }
    return largest;
  }

  // Whether the setup sheet of `pid` is managed and stacked above its main window.
  bool sheetAboveMainWindow(pid_t pid) {
    auto windows = managedWindows(world().displayName());
    auto position = [&](const std::string& title) {
      return std::find_if(windows.begin(), windows.end(), [&](const ManagedWindow& window) {
        return window.pid == pid && window.title == title;
      });
    };
    auto main = position("Quillmere");
    auto sheet = position("Quillmere Setup");
    return main != windows.end() && sheet != windows.end() && sheet > main;
  }

  std::string describeStacking() {
    std::string text;
    for (const auto& window : managedWindows(world().displayName())) {
      text += "[" + window.title + " " + std::to_string(window.pid) + " " +
              std::to_string(window.x) + "," + std::to_string(window.y) + " " +
              std::to_string(window.width) + "x" + std::to_string(window.height) + "] ";
    }
    return text;
  }
};

TEST_F(DesktopWindowsTest, WithoutATrayTheMainWindowQuitsAfterConfirmationAndItsShieldsGo) {
  // A blocked application is shielded while no agent works.
  {
    FileUserDefaults defaults(world().defaultsFile());
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    AppBlockingRule::save({AppBlockingRule{"org.example.Blocked", "Blocked", true, std::nullopt}},
                          defaults);
  }
  std::filesystem::create_directories(world().dataHome() / "applications");
  std::ofstream(world().dataHome() / "applications/org.example.Blocked.desktop")
      << "[Desktop Entry]\nType=Application\nName=Blocked\nExec=blocked\n"
         "StartupWMClass=QuillmereBlocked\n";
  test::X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                              {"60,60,400x300"});
  // An idle agent: no agent works, so the application is blocked.
  test::ChildProcess agent;
  world().writeClaudeEntry(agent.pid(), "0f8fad5b-d9cb-469f-a165-70867728950e", "idle");

  auto& quillmere = world().launch();
  ASSERT_TRUE(eventually([&] { return !windowsOf(quillmere.pid(), "Quillmere").empty(); }))
      << world().log() << describeStacking();
  // The shield: a window of the program lying over the blocked one (over its frame). It has no
  // title of its own, so it goes by the program's name, as the main window does.
  auto shields = [&] {
    auto windows = managedWindows(world().displayName());
    auto covered = std::find_if(windows.begin(), windows.end(), [&](const ManagedWindow& w) {
      return w.id == blocked.windows()[0];
    });
    if (covered == windows.end()) return 0;
    return static_cast<int>(std::count_if(windows.begin(), windows.end(), [&](const auto& w) {
      return w.pid == quillmere.pid() && w.x <= covered->x &&
             w.y <= covered->y && w.x + w.width >= covered->x + covered->width &&
             w.y + w.height >= covered->y + covered->height;
    }));
  };
  ASSERT_TRUE(eventually([&] { return shields() == 1; })) << world().log() << describeStacking();

  // Ctrl+Q asks instead of closing the window to nothing.
  ManagedWindow main = mainWindowOf(quillmere.pid());
  // The manager gives the window the focus after the click, in its own time: until it has, the
  // keys could go to another window. A click it missed is made again.
  bool active = false;
  for (int attempt = 0; attempt < 10 && !active; ++attempt) {
    world().click(main.x + main.width / 2, main.y + 20);
    active = eventually([&] { return activeWindow(world().displayName()) == main.id; }, 1);
  }
  ASSERT_TRUE(active) << describeStacking();
  world().pressKey(kQKey, {kControlKey});
  ASSERT_FALSE(quillmere.waitFor(1)) << "Ctrl+Q ended the program without asking";
  ASSERT_GE(mainWindowOf(quillmere.pid()).width, 720) << "the window closed";

  // The confirmation's "Quit" sits where the row's "Quit" was: at the bottom right, inside the
  // row's 20 px padding.
  main = mainWindowOf(quillmere.pid());
  world().click(main.x + main.width - 20 - 16, main.y + main.height - 20 - 14);
  std::optional<int> status = quillmere.waitFor(30);
  EXPECT_TRUE(exitedWithZero(status)) << world().log();
  expectTeardownBeforeTheEnd(world().log());
  EXPECT_EQ(shields(), 0) << describeStacking();
}

TEST_F(DesktopWindowsTest, TheSetupSheetStacksAboveItsMainWindowAtEveryLaunch) {
  ASSERT_TRUE(world().startTrayHost());
  for (int launch = 0; launch < 2; ++launch) {
    auto& quillmere = world().launch();
    ASSERT_TRUE(eventually([&] { return sheetAboveMainWindow(quillmere.pid()); }))
        << "launch " << launch << ": " << describeStacking() << world().log(launch);
    // Centred on its window.
    ManagedWindow main = windowsOf(quillmere.pid(), "Quillmere").front();
    ManagedWindow sheet = windowsOf(quillmere.pid(), "Quillmere Setup").front();
    EXPECT_LE(std::abs((sheet.x + sheet.width / 2) - (main.x + main.width / 2)), 2)
        << describeStacking();

    // Another launch brings the window forward, and the sheet with it.
    auto& again = world().launch();
    EXPECT_TRUE(exitedWithZero(again.waitFor(30)));
    EXPECT_TRUE(eventually([&] { return sheetAboveMainWindow(quillmere.pid()); }))
        << describeStacking();

    ASSERT_EQ(::kill(quillmere.pid(), SIGTERM), 0);
    ASSERT_TRUE(exitedWithZero(quillmere.waitFor(30))) << world().log(launch);
  }
}

TEST_F(DesktopWindowsTest, TheTrayIconStandsOutOnLightAndDarkPanels) {
  finishSetup();
  ASSERT_TRUE(world().startTrayHost());
  world().launch();
  ASSERT_TRUE(eventually([&] { return !world().trayItems().empty(); })) << world().log();
  const std::string item = world().trayItems().front();
  QImage icon;
  ASSERT_TRUE(eventually([&] {
    icon = trayIconPixmap(world().trayItemProperty(item, "IconPixmap"));
    return !icon.isNull();
  })) << world().trayItemProperty(item, "IconPixmap");
  // No desktop portal here tells the desktop's colour scheme: the panel may be either.
  for (QRgb panel : {qRgb(0xf0, 0xf0, 0xf0), qRgb(0x20, 0x20, 0x20)}) {
    EXPECT_GE(test::inkContrast(icon, panel), 3.0) << std::hex << panel;
  }
}

}  // namespace
}  // namespace qm::app_test
