/*
 * Checks the login item that is kept as an XDG autostart entry: the text written for a program,
 * the reading of that text back, and the status drawn from it. The first tests work on strings
 * alone and establish that reading undoes the quoting, which the status depends on, since an entry
 * counts as registered when the program read from its Exec line is ours. The fixture tests then
 * register and remove a real file in a temporary folder, and open the settings with small shell
 * scripts as the desktop's programs, whose exits arrive through the Qt event loop.
 */
#include "platform/login_item_service.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/desktop_entry.h"
#include "platform/manual_scheduler.h"
#include "support/child_process.h"
#include "support/fifo_report.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::ChildProcess;
using test::FifoReport;
using test::TemporaryDirectory;

// The stream is a temporary, so the file is complete and closed before the mode is set; Linux
// refuses to run a file that is still open for writing.
void writeExecutable(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0700);
}

// A file that does not exist reads as an empty string, so a helper that never ran shows up as a
// missing log line.
std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The program the Exec= line of `entryText` starts, read as a desktop reads the file.
std::optional<std::string> execProgram(const std::string& entryText) {
  // A text that does not parse and a group without Exec both give nullopt, as does a line from
  // which no program can be read.
  auto values = desktopEntryValues(entryText);
  if (!values || !values->contains("Exec")) return std::nullopt;
  return desktopEntryExecProgram(values->at("Exec"));
}

// A folder whose name holds a space, a double quote and a percent sign, and more that the
// desktop-entry quoting treats specially.
const char* const kAwkwardFolder = "Quill mere \"beta\" 100% $HOME `x` back\\slash";

TEST(AutostartEntryTest, ExecArgumentsReadBackUnchanged) {
  const std::string programs[] = {
      "/usr/bin/quillmere",
      "/opt/Quill mere/quillmere",
      "/home/a/\"quoted\"/quillmere",
      "/home/a/100%/quillmere",
      "/home/a/%u %f/quillmere",
      std::string("/home/a/") + kAwkwardFolder + "/quillmere",
      "/home/a/line\nbreak\tand tab/quillmere",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // The text passes two layers: the Exec quoting, where "%" is doubled and some characters take
    // a backslash, and the string escapes, which keep a line break from ending the Exec line.
    // Reading has to undo them in the reverse order.
    std::string text = autostartEntryText(program, "Quillmere");
    EXPECT_EQ(execProgram(text), program) << text;
  }
}

// What the entries write besides Exec (the autostart Name, the installed TryExec).
TEST(DesktopEntryValueTest, StringValuesReadBackUnchanged) {
  // The last value holds a backslash and the letter n. Unless its backslash is doubled when
  // written, it reads back as a line break.
  const std::string values[] = {
      "Quillmere",
      "/opt/Quill mere/back\\slash/quillmere",
      "line\nbreak\tand tab\rreturn",
      "\\n written out, not a line break",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    auto read = desktopEntryValues("[Desktop Entry]\nTryExec=" + escapedDesktopEntryValue(value));
    ASSERT_TRUE(read && read->contains("TryExec"));
    EXPECT_EQ(read->at("TryExec"), value);
  }
}

// Bare where the format allows it (xdg-open's generic opener takes the first word with its
// quotes), quoted where a reserved or control character asks for it; "%" doubled either way.
TEST(AutostartEntryTest, ExecArgumentIsBareUnlessAReservedCharacterAsksForQuotes) {
  // A quote inside the argument takes one backslash from the quoting, and that backslash is
  // doubled by the string value: /a"b is written with two backslashes before the quote. A tab
  // needs no backslash of the quoting and becomes \t just once. The empty argument is written as a
  // pair of quotes, so that it still counts as a word.
  const struct {
    std::string argument;
    std::string written;
  } cases[] = {
      {"/usr/bin/quillmere", "/usr/bin/quillmere"},
      {"/home/u/.local/bin/quillmere", "/home/u/.local/bin/quillmere"},
      {"/opt/quill-mere_2.0+x=y,z@a:b!c/quillmere", "/opt/quill-mere_2.0+x=y,z@a:b!c/quillmere"},
      {"/home/jürgen/bin/quillmere", "/home/jürgen/bin/quillmere"},
      {"/opt/100%/q", "/opt/100%%/q"},
      {"/a b/100%", "\"/a b/100%%\""},
      {"/a\"b`c$d", "\"/a\\\\\"b\\\\`c\\\\$d\""},
      // A backslash is escaped for the quoting and again for the string value: four in the file.
      {"a\\b", "\"a\\\\\\\\b\""},
      {"/opt/it's/q", "\"/opt/it's/q\""},
      {"/opt/~q", "\"/opt/~q\""},
      {"/opt/a;b", "\"/opt/a;b\""},
      {"/opt/a#b", "\"/opt/a#b\""},
      {"/opt/(a)", "\"/opt/(a)\""},
      {"/opt/a*?", "\"/opt/a*?\""},
      {"/opt/a<b>|&c", "\"/opt/a<b>|&c\""},
      {"/opt/a\tb", "\"/opt/a\\tb\""},
      {"/opt/a\rb", "\"/opt/a\\rb\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(desktopEntryExecArgument(c.argument), c.written);
    // The added %u stands for the arguments of a real entry; the program must end before it, in
    // the bare and in the quoted form alike.
    EXPECT_EQ(execProgram("[Desktop Entry]\nExec=" + c.written + " %u\n"), c.argument);
  }
  EXPECT_EQ(autostartEntryText("/usr/bin/quillmere", "Quillmere"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillmere\n"
            "Exec=/usr/bin/quillmere\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntryTest, ProgramOfHandWrittenLines) {
  EXPECT_EQ(desktopEntryExecProgram("/usr/bin/quillmere --hidden"), "/usr/bin/quillmere");
  EXPECT_EQ(desktopEntryExecProgram("  \"/opt/a b/q\" %U"), "/opt/a b/q");
  EXPECT_EQ(desktopEntryExecProgram("/opt/100%%/q"), "/opt/100%/q");
  // Lines that name no program give nullopt: an empty one, a quote that is never closed, a field
  // code with no program before it.
  EXPECT_EQ(desktopEntryExecProgram(""), std::nullopt);
  EXPECT_EQ(desktopEntryExecProgram("\"/opt/unclosed"), std::nullopt);
  EXPECT_EQ(desktopEntryExecProgram("%u"), std::nullopt);
}

TEST(AutostartEntryTest, StatusOfAnEntry) {
  const std::filesystem::path program = "/opt/Quill mere/quillmere";
  const std::string ours = autostartEntryText(program, "Quillmere");
  struct Case {
    const char* description;
    std::optional<std::string> text;
    LoginItemStatus status;
  };
  // The entry must be an application, not hidden, not switched off, and start exactly our program.
  // In the line with \s, the escape turns into a plain space before the words are split, so the
  // program read is /opt/Quill and not /opt/Quill mere.
  const Case cases[] = {
      {"no entry", std::nullopt, LoginItemStatus::notRegistered},
      {"our entry", ours, LoginItemStatus::enabled},
      {"hidden", ours + "Hidden=true\n", LoginItemStatus::notRegistered},
      {"hidden false", ours + "Hidden=false\n", LoginItemStatus::enabled},
      {"switched off in the desktop's startup applications",
       "[Desktop Entry]\nType=Application\nExec=\"/opt/Quill mere/quillmere\"\n"
       "X-GNOME-Autostart-enabled=false\n",
       LoginItemStatus::notRegistered},
      {"another program", autostartEntryText("/usr/bin/other", "Quillmere"),
       LoginItemStatus::notRegistered},
      {"our program with arguments, unquoted by hand",
       "[Desktop Entry]\nType=Application\nExec=/opt/Quill\\smere/quillmere --x\n",
       LoginItemStatus::notRegistered},
      {"a link, not an application",
       "[Desktop Entry]\nType=Link\nExec=\"/opt/Quill mere/quillmere\"\n",
       LoginItemStatus::notRegistered},
      {"no group", "Exec=\"/opt/Quill mere/quillmere\"\n", LoginItemStatus::notRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(autostartEntryStatus(c.text, program), c.status);
  }
  // Without a known program there is nothing to compare with, so even our own entry gives
  // notFound.
  EXPECT_EQ(autostartEntryStatus(ours, std::nullopt), LoginItemStatus::notFound);
}

class XdgAutostartLoginItemTest : public ::testing::Test {
 protected:
  XdgAutostartLoginItem item(std::optional<std::filesystem::path> executable,
                             std::string searchPath = "") {
    return XdgAutostartLoginItem(directory / "config", "com.vantlow.Quillmere",
                                 std::move(executable), std::move(searchPath), helpers);
  }

  // Opens the settings and waits for the answer, which the helpers' exits bring.
  std::optional<std::string> openSettings(XdgAutostartLoginItem& login) {
    // The callback writes into these locals, so the method has to stay in the event loop until the
    // answer is there. A nullopt answer means the settings were opened.
    bool answered = false;
    std::optional<std::string> failure;
    login.openSettings([&](std::optional<std::string> result) {
      answered = true;
      failure = std::move(result);
    });
    EXPECT_TRUE(test::runEventLoopUntil([&] { return answered; }, 30.0));
    return failure;
  }

  // The order of the members matters: program is built from directory, and helpers needs the
  // scheduler and the Qt application to exist before it.
  TemporaryDirectory directory;
  // A program whose path holds a space, a quote and a percent sign.
  std::filesystem::path program = directory / kAwkwardFolder / "quillmere";
  ManualScheduler scheduler;
  // The launcher watches its helpers through the Qt event loop of this thread.
  QCoreApplication& application = test::qtApplication();
  WatchedHelperLauncher helpers{scheduler};
};

TEST_F(XdgAutostartLoginItemTest, RegistersRecognisesAndRemovesTheEntry) {
  writeExecutable(program, "#!/bin/sh\n");
  auto login = item(program);
  EXPECT_EQ(login.entryPath(),
            directory / "config" / "autostart" / "com.vantlow.Quillmere.desktop");
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);

  EXPECT_EQ(login.registerApplication(), std::nullopt);
  EXPECT_EQ(login.status(), LoginItemStatus::enabled);
  const std::string text = readText(login.entryPath());
  EXPECT_EQ(text, autostartEntryText(program, "Quillmere"));
  EXPECT_EQ(execProgram(text), program.string());
  struct stat info {};
  ASSERT_EQ(::stat(login.entryPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Switched off by hand (or by the desktop), the entry no longer counts; registering again
  // writes ours over it.
  std::ofstream(login.entryPath(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
  EXPECT_EQ(login.registerApplication(), std::nullopt);
  EXPECT_EQ(login.status(), LoginItemStatus::enabled);

  // The outer optional tells whether the callback ran, the inner one holds its error. It is
  // checked right after the call, with no event loop running, so the answer has to come before
  // unregisterApplication returns.
  std::optional<std::optional<std::string>> result;
  login.unregisterApplication([&](auto error) { result = error; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(login.entryPath()));
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);

  // Nothing to remove is no failure.
  result.reset();
  login.unregisterApplication([&](auto error) { result = error; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

TEST_F(XdgAutostartLoginItemTest, AnEntryForAnotherCopyOfTheProgramIsNotOurs) {
  writeExecutable(program, "#!/bin/sh\n");
  auto login = item(program);
  createPrivateDirectory(login.autostartFolder());
  ASSERT_TRUE(writeFileAtomically(login.entryPath(),
                                  autostartEntryText("/usr/bin/quillmere", "Quillmere")));
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartLoginItemTest, WithoutTheProgramNothingIsRegistered) {
  auto login = item(std::nullopt);
  EXPECT_EQ(login.status(), LoginItemStatus::notFound);
  auto error = login.registerApplication();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_FALSE(std::filesystem::exists(login.entryPath()));
}

TEST_F(XdgAutostartLoginItemTest, AFailedWriteSaysWhy) {
  writeExecutable(program, "#!/bin/sh\n");
  // A file where the autostart folder belongs.
  std::filesystem::create_directories(directory / "config");
  // With a plain file of that name the folder cannot be created, so registering has to fail, and
  // the message must name the path that was in the way.
  std::ofstream(directory / "config" / "autostart") << "";
  auto login = item(program);
  auto error = login.registerApplication();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("autostart"), std::string::npos) << *error;
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartLoginItemTest, SettingsOpenTheDesktopsStartupApplicationsFirst) {
  const auto bin = directory / "bin";
  auto login = item(program, bin.string());
  // The bin folder does not exist yet, so no program is found. The same login item is asked again
  // below, so the search has to happen at each call and not once at construction.
  EXPECT_TRUE(login.settingsCommands().empty());

  writeExecutable(bin / "xdg-open", "#!/bin/sh\n");
  const HelperCommand folder{(bin / "xdg-open").string(), login.autostartFolder().string()};
  EXPECT_EQ(login.settingsCommands(), std::vector<HelperCommand>{folder});
  // Installed in another order than expected back: the result follows a fixed preference, the
  // GNOME program, then the KDE one, with the folder last.
  writeExecutable(bin / "kcmshell5", "#!/bin/sh\n");
  writeExecutable(bin / "gnome-session-properties", "#!/bin/sh\n");
  EXPECT_EQ(login.settingsCommands(),
            (std::vector<HelperCommand>{{(bin / "gnome-session-properties").string()},
                                        {(bin / "kcmshell5").string(), "kcm_autostart"},
                                        folder}));
}

TEST_F(XdgAutostartLoginItemTest, SettingsStartTheInstalledProgram) {
  const auto bin = directory / "bin";
  const auto log = directory / "log";
  // The script logs one argument per line, and xdg-open would add "folder" to the same log. A log
  // of exactly kcm_autostart shows that the folder was not opened after the first program
  // succeeded.
  writeExecutable(bin / "kcmshell6", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
  writeExecutable(bin / "xdg-open", "#!/bin/sh\necho folder >> '" + log.string() + "'\n");
  auto login = item(program, bin.string());
  EXPECT_EQ(openSettings(login), std::nullopt);
  EXPECT_EQ(readText(log), "kcm_autostart\n");
}

// Where no file manager is installed, `xdg-open` exits 3: that is no opened folder.
TEST_F(XdgAutostartLoginItemTest, TheFolderIsTheLastResortAndItsFailureIsReported) {
  const auto bin = directory / "bin";
  const auto log = directory / "log";
  // A helper that fails makes the next one run; once xdg-open succeeds, the earlier failure is not
  // reported.
  writeExecutable(bin / "gnome-session-properties", "#!/bin/sh\nexit 1\n");
  writeExecutable(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
  auto login = item(program, bin.string());
  EXPECT_EQ(openSettings(login), std::nullopt);
  EXPECT_EQ(readText(log), login.autostartFolder().string() + "\n");
  // Created first, so that the file manager has something to show.
  EXPECT_TRUE(std::filesystem::is_directory(login.autostartFolder()));

  writeExecutable(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
  auto failure = openSettings(login);
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("gnome-session-properties” ended with status 1."), std::string::npos)
      << *failure;
  EXPECT_NE(failure->find("xdg-open” ended with status 3."), std::string::npos) << *failure;

  auto nothing = item(program, (directory / "empty").string());
  EXPECT_EQ(openSettings(nothing),
            "No startup applications program and no xdg-open are installed.");
}

// GLib, which the GNOME session reads autostart entries with, starts exactly our program from the
// entry we write, however its path is spelled. GLib looks for the program before it undoes "%%",
// so it refuses any entry whose program's path holds a "%"; that path is left out here.
TEST_F(XdgAutostartLoginItemTest, GLibStartsTheProgramOfTheEntry) {
  auto gio = firstExecutable({"/usr/bin/gio", "/bin/gio"});
  if (!gio) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  program = directory / "Quill mere \"beta\" $HOME `x` back\\slash" / "quillmere";
  FifoReport report(directory / "report");
  // For a script started by its path, $0 is that path, so the report shows which program GLib
  // really ran, with its spelling.
  writeExecutable(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + report.path().string() + "'\n");
  auto login = item(program);
  ASSERT_EQ(login.registerApplication(), std::nullopt);
  ChildProcess launch({gio->string(), "launch", login.entryPath().string()});
  EXPECT_EQ(report.read(), program.string() + "\n");
  launch.wait();
}

}  // namespace
}  // namespace qm
