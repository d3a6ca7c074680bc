// A terminal launch run for real: the desktop's workspace starts the terminal emulator named by
// $TERMINAL, which runs the launcher script, which resumes the session with the agent's tool.

#include <gtest/gtest.h>

#include "base/files.h"
#include "launch/launch_fixtures.h"
#include "launch/launcher_script.h"
#include "launch/session_launcher.h"
#include "platform/manual_scheduler.h"
#include "support/fifo_report.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using launch_test::writeFile;
using test::ScopedEnvironment;

TEST(SessionLaunchRunTest, TheTerminalResumesTheSessionWithExactlyItsArguments) {
  if (firstExecutable({"/usr/local/bin/codex", "/usr/bin/codex"})) {
    GTEST_SKIP() << "codex is installed system-wide";
  }
  test::qtApplication();
  test::TemporaryDirectory directory;
  test::FifoReport report(directory / "report");
  ScopedEnvironment home("HOME", directory.path().string());
  ScopedEnvironment dataHome("XDG_DATA_HOME", (directory / "data").string());
  ScopedEnvironment path("PATH", "/usr/bin:/bin");
  ScopedEnvironment reportPath("QM_TEST_REPORT", report.path().string());
  // The emulator runs its file and nothing else.
  const fs::path terminal = directory / "bin" / "fake-terminal";
  writeFile(terminal, "#!/bin/sh\n[ \"$1\" = -e ] && [ $# = 2 ] || exit 9\nexec \"$2\"\n", 0700);
  ScopedEnvironment terminalVariable("TERMINAL", terminal.string());
  writeFile(directory / ".local/bin/codex",
            "#!/bin/sh\n{ printf '%s\\n' \"$@\"; pwd; } > \"$QM_TEST_REPORT\"\n", 0700);
  // Every character a shell would act on.
  const fs::path project = directory / "it's \"$(touch pwned)\"; touch pwned2 & `id`";
  fs::create_directories(project);

  AgentSession session;
  session.id = "codex:5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f";
  session.provider = "Codex CLI";
  session.status = SessionStatus::completed;
  session.navigation.directory = project.string();
  session.navigation.resumeID = "5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f";

  XdgWorkspace workspace;
  InMemoryUserDefaults defaults;
  ManualScheduler scheduler;
  SessionLauncher launcher({defaults, workspace, ProcessTable::system(), scheduler,
                            defaultLauncherFolder(), SessionLauncher::defaultFocusProgram()});
  std::optional<std::optional<OpenFailure>> result;
  launcher.open(session, [&](std::optional<OpenFailure> failure) { result = failure; });
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(*result, std::nullopt) << failureMessage(**result);

  EXPECT_EQ(report.read(),
            "resume\n5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f\n" + project.string() + "\n");
  // The script removed itself before the tool ran; nothing of the folder name was run.
  EXPECT_TRUE(fs::is_empty(defaultLauncherFolder()));
  for (const fs::path& folder : {directory.path(), project}) {
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned2"));
  }
  EXPECT_EQ(defaults.stringValue(rememberedOpenTargetKey(session.id)), "terminal");
}

}  // namespace
}  // namespace qm
