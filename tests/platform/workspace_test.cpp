/*
 * Checks how desktop entries are parsed, how their Exec lines become argument lists, which
 * terminal program is picked, and how XdgWorkspace finds, remembers and starts applications. The
 * parsing tests pass strings straight in. The workspace tests share the XdgWorkspaceTest fixture:
 * they write entries and mimeapps.list files below a temporary directory and query a workspace
 * built over those folders. Several of them change the disk between two lookups on one workspace,
 * so the order of writes and lookups is part of what they check. The launch tests run small shell
 * scripts that send their arguments to a FifoReport, which the test reads back.
 */
#include "platform/workspace.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/desktop_entry.h"
#include "support/file_open_counter.h"
#include "support/fifo_report.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::FifoReport;
using test::FileOpenCounter;
using test::ScopedEnvironment;
using test::TemporaryDirectory;

// The stream is a temporary, closed at the end of its statement. That matters because a script
// still open for writing can fail to start with "text file busy". The mode is set afterwards,
// since a stream creates files without execute permission.
void writeExecutable(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0700);
}

// One text combines the awkward cases: a comment ahead of the group, a CRLF line end, a translated
// key, spaces around "=", and a later group repeating Name and Icon. The name must stay "Codex",
// neither "Kodex" nor "New Window".
TEST(DesktopEntryTest, ReadsTheMainGroup) {
  auto entry = parseDesktopEntry(
      "# a comment\n"
      "[Desktop Entry]\r\n"
      "Type=Application\n"
      "Name=Codex\n"
      "Name[de]=Kodex\n"
      "Icon = codex\n"
      "Exec=codex\\sdesktop %u\n"
      "MimeType=x-scheme-handler/codex; text/plain;;\n"
      "[Desktop Action New]\n"
      "Name=New Window\n"
      "Icon=other\n");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "Codex");
  EXPECT_EQ(entry->icon, "codex");
  // The literal puts a backslash and an "s" into the entry. That is the format's escape for a
  // space, so it is already resolved in the stored Exec line, while "%u" is left for the later
  // expansion.
  EXPECT_EQ(entry->exec, "codex desktop %u");
  // The value ends in ";;", and the empty item between the semicolons must not become a type.
  EXPECT_EQ(entry->mimeTypes, (std::vector<std::string>{"x-scheme-handler/codex", "text/plain"}));
}

// A parsed word is a list of pieces, each either literal text with the code '\0' or empty text
// with a code letter. For "--a=%%%f" the first two percent signs give a literal "%" and the rest
// is the code, so the word holds "--a=%" followed by an 'f' piece.
TEST(DesktopEntryExecTest, ReadsWordsQuotesAndFieldCodes) {
  using Word = DesktopEntryExecWord;
  using Piece = Word::Piece;
  auto text = [](std::string t) { return Word{{Piece{std::move(t), '\0'}}}; };
  struct Case {
    const char* exec;
    // Empty when the line is malformed, which differs from an empty list: a blank line parses well
    // and has no words.
    std::optional<std::vector<Word>> words;
  };
  // Inside quotes a backslash disappears before a quote, backslash, dollar sign or backtick but
  // stays before "x", and a lone "%" there is plain text. An empty pair of quotes still makes a
  // word, one without pieces, so the row with "\"\" x" gives two words.
  const Case cases[] = {
      {"a  \"b c\" d", std::vector<Word>{text("a"), text("b c"), text("d")}},
      {"\"/x/100%%/y\" %u", std::vector<Word>{text("/x/100%/y"), Word{{Piece{"", 'u'}}}}},
      // Inside quotes other codes stay as written; outside, "%%" and codes mix in one word.
      {"\"/x/%u\"", std::vector<Word>{text("/x/%u")}},
      {"--a=%%%f", std::vector<Word>{Word{{Piece{"--a=%", '\0'}, Piece{"", 'f'}}}}},
      {"\"a\\\"b\\\\c\\$d\\`e\\x%\"", std::vector<Word>{text("a\"b\\c$d`e\\x%")}},
      {"\"\" x", std::vector<Word>{Word{}, text("x")}},
      {"", std::vector<Word>{}},
      {"app \"open", std::nullopt},
      {"app %", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDesktopEntryExec(c.exec), c.words) << c.exec;
  }
  // The same variable serves both calls, so the second check also shows that a failure overwrites
  // the error kept from the one before.
  DesktopEntryExecError error{};
  EXPECT_FALSE(parseDesktopEntryExec("app \"open", &error));
  EXPECT_EQ(error, DesktopEntryExecError::unclosedQuote);
  EXPECT_FALSE(parseDesktopEntryExec("app 100%", &error));
  EXPECT_EQ(error, DesktopEntryExecError::trailingPercent);

  // The program: the first argument, only when it holds no code.
  EXPECT_EQ(desktopEntryExecProgram("\"/opt/100%% sure/q\" %U"), "/opt/100% sure/q");
  EXPECT_EQ(desktopEntryExecProgram("/opt/100%%/q"), "/opt/100%/q");
  // Quoting decides here: the quoted "%u" is literal text and part of the program's path, while
  // the same characters unquoted on the next line are a code, so no program can be named.
  EXPECT_EQ(desktopEntryExecProgram("\"/x/%u\""), "/x/%u");
  EXPECT_EQ(desktopEntryExecProgram("/x/%u"), std::nullopt);
  EXPECT_EQ(desktopEntryExecProgram("  "), std::nullopt);
}

TEST(DesktopEntryCommandTest, ExpandsTheExecLine) {
  struct Case {
    const char* exec;
    std::vector<std::string> arguments;
  };
  // "%i" grows into two arguments, "--icon" and the icon, while "%c" gives the name and "%k" the
  // desktop file's path. Codes such as "%d" and "%v" leave no argument at all, not an empty one:
  // of eight words after "app", only "100%" and the link remain.
  const Case cases[] = {
      {"codex %u", {"codex", "codex://threads/1"}},
      {"/opt/Codex/codex --open=%U", {"/opt/Codex/codex", "--open=codex://threads/1"}},
      {"app  %i %c %k %u",
       {"app", "--icon", "codex-icon", "Codex", "/apps/codex.desktop", "codex://threads/1"}},
      {"\"/opt/My App/run\" \"a \\\"b\\\" \\$c %u\" %u",
       {"/opt/My App/run", "a \"b\" $c %u", "codex://threads/1"}},
      {"app %d %D %n %N %v %m 100%% %u", {"app", "100%", "codex://threads/1"}},
      // "%%" is "%" inside quotes too, as the autostart entry and GLib write a program's "%".
      {"\"/opt/100%% sure/run\" \"--x=50%%\" %u",
       {"/opt/100% sure/run", "--x=50%", "codex://threads/1"}},
  };
  // The fields are identifier, desktop file, name, icon and Exec line; each row fills in the last.
  ApplicationEntry entry{"codex", "/apps/codex.desktop", "Codex", "codex-icon", ""};
  for (const Case& c : cases) {
    entry.exec = c.exec;
    EXPECT_EQ(desktopEntryCommand(entry, "codex://threads/1"), c.arguments) << c.exec;
  }
  // Without an icon "%i" must vanish whole; a leftover "--icon" would take the link as its value.
  entry.icon.clear();
  entry.exec = "app %i %u";
  EXPECT_EQ(desktopEntryCommand(entry, "x:y"), (std::vector<std::string>{"app", "x:y"}));
}

// The rows cover a blank line, commands with no place for a link ("%f" and "%F" take files), an
// open quote, a trailing percent sign and an unknown code. The unknown code is refused even though
// "%u" follows it.
TEST(DesktopEntryCommandTest, RefusesCommandsThatCannotOpenALink) {
  ApplicationEntry entry{"viewer", "/apps/viewer.desktop", "Viewer", "", ""};
  for (const char* exec : {"", "   ", "viewer", "viewer %f", "viewer %F", "viewer \"%u",
                           "viewer %u %", "viewer %x %u"}) {
    entry.exec = exec;
    // Declared inside the loop so that a message from an earlier row cannot satisfy the check.
    // "Viewer" with a capital occurs only in the entry's name, not in the Exec lines, so finding
    // it shows that the message names the application.
    std::string error;
    EXPECT_FALSE(desktopEntryCommand(entry, "codex://x", &error).has_value()) << exec;
    EXPECT_NE(error.find("Viewer"), std::string::npos) << exec << ": " << error;
  }
}

// Unlike desktopEntryCommand, the launch form needs no place for a link: "viewer" and "viewer %f",
// refused above, both start here. Other codes still expand, as "%c" does to "Viewer". "%u" alone
// fails because dropping it leaves no program.
TEST(DesktopEntryCommandTest, StartingWithoutALinkDropsTheLinkCodes) {
  struct Case {
    const char* exec;
    std::optional<std::vector<std::string>> arguments;
  };
  const Case cases[] = {
      {"/usr/bin/google-chrome-stable %U", std::vector<std::string>{"/usr/bin/google-chrome-stable"}},
      {"chromium --flag %u %F", std::vector<std::string>{"chromium", "--flag"}},
      {"viewer %f", std::vector<std::string>{"viewer"}},
      {"viewer", std::vector<std::string>{"viewer"}},
      {"\"/opt/My App/run\" %c", std::vector<std::string>{"/opt/My App/run", "Viewer"}},
      {"", std::nullopt},
      {"%u", std::nullopt},
      {"viewer \"%u", std::nullopt},
  };
  ApplicationEntry entry{"viewer", "/apps/viewer.desktop", "Viewer", "", ""};
  for (const Case& c : cases) {
    entry.exec = c.exec;
    std::string error;
    EXPECT_EQ(desktopEntryLaunchCommand(entry, &error), c.arguments) << c.exec;
    if (!c.arguments) {
      EXPECT_NE(error.find("Viewer"), std::string::npos) << c.exec << ": " << error;
    }
  }
}

TEST(TerminalEmulatorTest, TerminalVariableFirstThenKnownEmulators) {
  TemporaryDirectory directory;
  const auto bin = directory / "bin";
  // The expected programs all lie in the second folder, so the relative one in front must neither
  // supply a result nor stop the search.
  const std::string path = "relative:" + bin.string();
  for (const char* name : {"gnome-terminal", "xterm", "my-term"}) {
    writeExecutable(bin / name, "#!/bin/sh\n");
  }
  using Terminal = TerminalEmulator;
  // A bare name is searched for along the path, while the absolute one in the next check is taken
  // as given. Both get "-e" as the option that introduces the command.
  EXPECT_EQ(findTerminalEmulator("my-term", path), (Terminal{bin / "my-term", {"-e"}}));
  EXPECT_EQ(findTerminalEmulator((bin / "xterm").string(), path),
            (Terminal{bin / "xterm", {"-e"}}));
  // Unusable values fall back to the known emulators, in order.
  for (const char* unusable : {"", "missing-term", "bin/my-term"}) {
    // "bin/my-term" holds a slash without being absolute, so it is not looked up, although my-term
    // exists. gnome-terminal then wins over xterm, and it takes "--" where the other emulators
    // here take "-e".
    EXPECT_EQ(findTerminalEmulator(std::string(unusable), path),
              (Terminal{bin / "gnome-terminal", {"--"}}))
        << unusable;
  }
  EXPECT_EQ(findTerminalEmulator(std::nullopt, path), (Terminal{bin / "gnome-terminal", {"--"}}));
  // gnome-terminal is still present, so this result shows that x-terminal-emulator ranks ahead of
  // it.
  writeExecutable(bin / "x-terminal-emulator", "#!/bin/sh\n");
  EXPECT_EQ(findTerminalEmulator(std::nullopt, path),
            (Terminal{bin / "x-terminal-emulator", {"-e"}}));
  // Clearing the folder leaves konsole as the sole candidate; writeExecutable makes the folder
  // again.
  std::filesystem::remove_all(bin);
  writeExecutable(bin / "konsole", "#!/bin/sh\n");
  EXPECT_EQ(findTerminalEmulator(std::nullopt, path), (Terminal{bin / "konsole", {"-e"}}));
  EXPECT_EQ(findTerminalEmulator(std::nullopt, "/nonexistent"), std::nullopt);
}

// An entry counts when its [Desktop Entry] group says Type=Application and does not say
// Hidden=true. The last case puts the type in a group standing before the main one, where it must
// not make up for the missing key.
TEST(DesktopEntryTest, OnlyVisibleApplicationsCount) {
  EXPECT_FALSE(parseDesktopEntry("").has_value());
  EXPECT_FALSE(parseDesktopEntry("Type=Application\nName=No group\n").has_value());
  EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Link\nName=Site\n").has_value());
  EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nName=No type\n").has_value());
  EXPECT_FALSE(
      parseDesktopEntry("[Desktop Entry]\nType=Application\nHidden=true\n").has_value());
  // NoDisplay only keeps it out of menus: the application is still installed.
  EXPECT_TRUE(
      parseDesktopEntry("[Desktop Entry]\nType=Application\nNoDisplay=true\n").has_value());
  // Keys of a later group never count.
  EXPECT_FALSE(
      parseDesktopEntry("[Other]\nType=Application\n[Desktop Entry]\nName=X\n").has_value());
}

class XdgWorkspaceTest : public ::testing::Test {
 protected:
  // The name includes its extension, so the same helper also writes the mimeapps.list of a data
  // folder. Writing a name again truncates the existing file.
  void write(const std::filesystem::path& dataDirectory, const std::string& name,
             const std::string& text) {
    std::filesystem::create_directories(dataDirectory / "applications");
    std::ofstream(dataDirectory / "applications" / name) << text;
  }

  // Must stay declared ahead of the two paths, which are built from it: members are initialized in
  // declaration order. Neither data folder exists until a test writes into it.
  TemporaryDirectory directory;
  std::filesystem::path user = directory / "user";
  std::filesystem::path system = directory / "system";
};

// Asks one workspace again after each write, so application() has to reflect the disk as it is now
// and not as it was at construction.
TEST_F(XdgWorkspaceTest, TheFirstDataFolderHoldingTheEntryDecides) {
  write(system, "com.openai.codex.desktop",
        "[Desktop Entry]\nType=Application\nName=System Codex\nIcon=codex\n");
  XdgWorkspace workspace({user, system});
  auto found = workspace.application("com.openai.codex");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->identifier, "com.openai.codex");
  EXPECT_EQ(found->name, "System Codex");
  EXPECT_EQ(found->desktopFile, system / "applications" / "com.openai.codex.desktop");

  write(user, "com.openai.codex.desktop",
        "[Desktop Entry]\nType=Application\nName=My Codex\nIcon=mine\n");
  EXPECT_EQ(workspace.application("com.openai.codex")->name, "My Codex");
  // The user's hidden entry removes the system's.
  write(user, "com.openai.codex.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_FALSE(workspace.application("com.openai.codex").has_value());
}

TEST_F(XdgWorkspaceTest, IdentifiersNameOneFileInsideTheFolder) {
  write(system, "x.desktop", "[Desktop Entry]\nType=Application\nName=X\n");
  XdgWorkspace workspace({user / "applications" / "..", system});
  EXPECT_TRUE(workspace.application("x").has_value());
  EXPECT_FALSE(workspace.application("").has_value());
  // Appended to the system's applications folder, this would lead back to the existing x.desktop.
  // The refusal must therefore come from checking the identifier, not from a file that cannot be
  // found.
  EXPECT_FALSE(workspace.application("../applications/x").has_value());
  EXPECT_FALSE(workspace.application("..").has_value());
  EXPECT_FALSE(workspace.application("missing").has_value());
}

// The padding alone reaches the limit and the 42 bytes before it push the file over. The "#" run
// reads as a comment line, so size is the one reason to turn down this otherwise valid entry.
TEST_F(XdgWorkspaceTest, AnOversizedEntryIsUnreadable) {
  write(system, "big.desktop",
        "[Desktop Entry]\nType=Application\nName=Big\n" +
            std::string(XdgWorkspace::kMaxDesktopFileSize, '#'));
  EXPECT_FALSE(XdgWorkspace({system}).application("big").has_value());
}

TEST_F(XdgWorkspaceTest, TheDefaultApplicationHandlesTheScheme) {
  std::filesystem::path config = directory / "config";
  write(system, "codex-a.desktop",
        "[Desktop Entry]\nType=Application\nName=A\nMimeType=x-scheme-handler/codex;\n");
  write(system, "codex-b.desktop", "[Desktop Entry]\nType=Application\nName=B\n");
  XdgWorkspace workspace({user, system}, {config});
  // Without any list, an application declaring the type handles it.
  EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "codex-a");
  // Schemes are compared without regard to case, as in URLs generally.
  EXPECT_EQ(workspace.urlSchemeHandler("CODEX")->identifier, "codex-a");
  EXPECT_FALSE(workspace.urlSchemeHandler("claude").has_value());

  // A default that is not installed is passed over; the first installed one counts, also when it
  // does not declare the type.
  std::filesystem::create_directories(config);
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/codex=missing.desktop;codex-b.desktop;\n";
  EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "codex-b");
  // A default of the configuration folder wins over the data folders' lists.
  write(system, "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/codex=codex-a.desktop\n");
  EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "codex-b");
}

// The user's folder comes first, so its list outranks what the system's entries declare: codex-a
// is removed although its MimeType names the scheme.
TEST_F(XdgWorkspaceTest, RemovedAssociationsHideLaterOnes) {
  std::filesystem::path config = directory / "config";
  write(system, "codex-a.desktop",
        "[Desktop Entry]\nType=Application\nName=A\nMimeType=x-scheme-handler/codex;\n");
  write(system, "codex-b.desktop",
        "[Desktop Entry]\nType=Application\nName=B\nMimeType=x-scheme-handler/codex;\n");
  write(user, "mimeapps.list",
        "[Added Associations]\nx-scheme-handler/codex=codex-b.desktop;\n"
        "[Removed Associations]\nx-scheme-handler/codex=codex-a.desktop;\n");
  XdgWorkspace workspace({user, system}, {config});
  EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "codex-b");

  write(user, "mimeapps.list",
        "[Removed Associations]\nx-scheme-handler/codex=codex-a.desktop;codex-b.desktop\n");
  EXPECT_FALSE(workspace.urlSchemeHandler("codex").has_value());
  // The user's own entry of the same name replaces the system's, which declared the type.
  write(user, "mimeapps.list", "");
  // The list was emptied first, so no removal is in force any more. codex-a now drops out because
  // the user's entry, which declares no type, stands in for the system's.
  write(user, "codex-a.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
  EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "codex-b");
  EXPECT_FALSE(workspace.urlSchemeHandler("").has_value());
  // A slash cannot be part of a scheme, and an empty scheme names none; both give no handler.
  EXPECT_FALSE(workspace.urlSchemeHandler("co/dex").has_value());
}

TEST_F(XdgWorkspaceTest, AnUnchangedDesktopIsNotReadAgain) {
  const std::filesystem::path config = directory / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=app-1.desktop\n";
  for (int i = 0; i < 20; ++i) {
    write(system, "app-" + std::to_string(i) + ".desktop",
          "[Desktop Entry]\nType=Application\nName=App\nMimeType=x-scheme-handler/https;\n");
  }
  XdgWorkspace workspace({user, system}, {config});
  // Created after the files are written, so those writes are not counted.
  FileOpenCounter opens({system / "applications", config});

  // No handler: the first lookup opens the list and every entry.
  EXPECT_FALSE(workspace.urlSchemeHandler("codex").has_value());
  // Twenty entries and one mimeapps.list make 21. It is a lower bound, so opening a file twice
  // does not fail the test.
  EXPECT_GE(opens.opened().size(), 21u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(workspace.urlSchemeHandler("codex").has_value());
    EXPECT_EQ(workspace.urlSchemeHandler("https")->identifier, "app-1");
    EXPECT_FALSE(workspace.urlSchemeHandler("claude").has_value());
  }
  opens.opened();  // the first lookups of "https" and "claude"
  // "codex" has no handler at this point, so this shows that a negative answer is kept as well;
  // otherwise each call would search every entry again.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(workspace.urlSchemeHandler("codex").has_value());
  EXPECT_EQ(opens.opened(), std::vector<std::string>{});

  // A changed entry is read again with the rest.
  write(system, "app-7.desktop",
        "[Desktop Entry]\nType=Application\nName=App\nMimeType=x-scheme-handler/codex;\n");
  // Writing app-7 opened a file in a watched folder. Discarding that here makes sure the final
  // check sees opens made by the lookup.
  opens.opened();
  EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "app-7");
  EXPECT_FALSE(opens.opened().empty());
}

// Every change that can give another handler drops the kept one. The desktop starts with the
// system's "codex-a" handling codex links, "codex-b" not, a configuration folder whose list
// names no handler, a second configuration folder and the user's data folder both missing.
struct DesktopChangeCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  // Receives the folders as arguments because the table is built before any test has its temporary
  // directory.
  std::function<void(const std::filesystem::path& user, const std::filesystem::path& system,
                     const std::filesystem::path& config,
                     const std::filesystem::path& missingConfig)>
      change;
  // The identifier expected after the change; empty when nothing should handle the scheme any
  // longer.
  std::optional<std::string> handler;
};

// Rewriting an existing file leaves the folder's own modification time alone, so noticing such a
// change takes more than watching the folder.
void writeInPlace(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

const std::string kPlainEntry = "[Desktop Entry]\nType=Application\nName=Plain\n";
const std::string kCodexEntry =
    "[Desktop Entry]\nType=Application\nName=Codex\nMimeType=x-scheme-handler/codex;\n";
// Makes codex-b the handler although its entry declares no type, so a changed answer can be told
// apart from "codex-a".
const std::string kDefaultB = "[Default Applications]\nx-scheme-handler/codex=codex-b.desktop\n";

const DesktopChangeCase kDesktopChanges[] = {
    {"EntryWrittenAtomicallyInTheUsersNewFolder",
     [](auto& user, auto&, auto&, auto&) {
       std::filesystem::create_directories(user / "applications");
       // On failure this leaves just the lambda, not the test; the handler check afterwards still
       // runs and fails as well.
       ASSERT_TRUE(writeFileAtomically(user / "applications" / "codex-u.desktop", kCodexEntry));
     },
     "codex-u"},
    {"EntryRewrittenInPlace",
     [](auto&, auto& system, auto&, auto&) {
       writeInPlace(system / "applications" / "codex-a.desktop", kPlainEntry);
     },
     std::nullopt},
    {"EntryRemoved",
     [](auto&, auto& system, auto&, auto&) {
       std::filesystem::remove(system / "applications" / "codex-a.desktop");
     },
     std::nullopt},
    {"EntryRenamed",
     [](auto&, auto& system, auto&, auto&) {
       // A rename keeps the file's contents and modification time, so only its name gives the
       // change away.
       std::filesystem::rename(system / "applications" / "codex-a.desktop",
                               system / "applications" / "codex-z.desktop");
     },
     "codex-z"},
    {"ConfigurationListRewrittenInPlace",
     [](auto&, auto&, auto& config, auto&) { writeInPlace(config / "mimeapps.list", kDefaultB); },
     "codex-b"},
    {"ConfigurationListReplacedAtomically",
     [](auto&, auto&, auto& config, auto&) {
       ASSERT_TRUE(writeFileAtomically(config / "mimeapps.list", kDefaultB));
     },
     "codex-b"},
    {"ListInAMissingConfigurationFolder",
     [](auto&, auto&, auto&, auto& missingConfig) {
       // Two levels of folders come into being here, and this configuration folder is listed ahead
       // of the existing one.
       writeInPlace(missingConfig / "mimeapps.list", kDefaultB);
     },
     "codex-b"},
    {"DataFoldersListRewrittenInPlace",
     [](auto&, auto& system, auto&, auto&) {
       // The test's setup puts no list in this folder, so the write creates it. It decides because
       // the configuration list speaks of text/plain alone.
       writeInPlace(system / "applications" / "mimeapps.list", kDefaultB);
     },
     "codex-b"},
};

// Uses WithParamInterface rather than TestWithParam, since the fixture already derives from
// ::testing::Test and must not do so twice.
class DesktopChangeTest : public XdgWorkspaceTest,
                          public ::testing::WithParamInterface<DesktopChangeCase> {};

TEST_P(DesktopChangeTest, DropsTheKeptHandler) {
  const std::filesystem::path config = directory / "config";
  const std::filesystem::path missingConfig = directory / "missing" / "config";
  writeInPlace(config / "mimeapps.list", "[Default Applications]\ntext/plain=codex-b.desktop\n");
  write(system, "codex-a.desktop", kCodexEntry);
  write(system, "codex-b.desktop", kPlainEntry);
  XdgWorkspace workspace({user, system}, {missingConfig, config});
  // The second pass makes sure a kept answer has been served before the change, not just computed.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(workspace.urlSchemeHandler("codex")->identifier, "codex-a");

  GetParam().change(user, system, config, missingConfig);
  auto handler = workspace.urlSchemeHandler("codex");
  // Turns the result into an optional identifier, so a missing handler compares as empty instead
  // of being dereferenced.
  EXPECT_EQ(handler ? std::optional(handler->identifier) : std::nullopt, GetParam().handler);
}

INSTANTIATE_TEST_SUITE_P(Changes, DesktopChangeTest, ::testing::ValuesIn(kDesktopChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgWorkspaceTest, OpensTheLinkWithTheApplication) {
  FifoReport report(directory / "report");
  const auto program = directory / "bin" / "desktop-app";
  // The script prints its arguments one to a line into the report's path, so the later comparison
  // covers their order and where each one ends.
  writeExecutable(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + report.path().string() + "\n");
  ApplicationEntry entry{"codex", "", "Codex", "", "\"" + program.string() + "\" --open %u"};
  // The outer optional tells whether the callback ran, the inner one holds its error. Checking the
  // outer right after the call also requires the callback to run before openURL returns.
  std::optional<std::optional<std::string>> result;
  XdgWorkspace({system}).openURL("codex://threads/1", entry, [&](auto error) { result = error; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(report.read(), "--open\ncodex://threads/1\n");

  entry.exec = "not-installed-anywhere %u";
  XdgWorkspace({system}).openURL("codex://threads/1", entry, [&](auto error) { result = error; });
  // The outer optional is still filled from the first call, so the inner one is tested: it was
  // empty after the success and must now hold an error.
  ASSERT_TRUE(result->has_value());
  EXPECT_NE(result->value().find("not-installed-anywhere"), std::string::npos);
}

TEST_F(XdgWorkspaceTest, StartsTheApplicationWithoutALink) {
  FifoReport report(directory / "report");
  const auto program = directory / "bin" / "browser";
  writeExecutable(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + report.path().string() + "\n");
  ApplicationEntry entry{"chromium", "", "Chromium", "", "\"" + program.string() + "\" --new %U"};
  std::optional<std::optional<std::string>> result;
  XdgWorkspace({system}).openApplication(entry, [&](auto error) { result = error; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  // "%U" must vanish without leaving an empty argument, which would show up as a blank line.
  EXPECT_EQ(report.read(), "--new\n");

  entry.exec = "not-installed-anywhere %U";
  XdgWorkspace({system}).openApplication(entry, [&](auto error) { result = error; });
  ASSERT_TRUE(result->has_value());
  EXPECT_NE(result->value().find("not-installed-anywhere"), std::string::npos);
}

TEST_F(XdgWorkspaceTest, RunsAFileInTheTerminal) {
  FifoReport report(directory / "report");
  const auto terminal = directory / "bin" / "term";
  writeExecutable(terminal, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + report.path().string() + "\n");
  std::optional<std::optional<std::string>> result;
  XdgWorkspace workspace({system});
  // The file is never created; its name has a space to show that it reaches the terminal as one
  // argument after "-e".
  workspace.runInTerminal({terminal, {"-e"}}, directory / "a file", [&](auto e) { result = e; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(report.read(), "-e\n" + (directory / "a file").string() + "\n");

  workspace.runInTerminal({directory / "missing", {}}, directory / "f",
                          [&](auto e) { result = e; });
  ASSERT_TRUE(result->has_value());
  // Looks for the system's own message for a missing file, which the error has to pass on.
  EXPECT_NE(result->value().find("No such file"), std::string::npos) << result->value();
}

TEST_F(XdgWorkspaceTest, EnvironmentFoldersFollowTheXdgRules) {
  ScopedEnvironment home("HOME", directory.path().string());
  ScopedEnvironment dataHome("XDG_DATA_HOME", user.string());
  // Two items must be skipped: the relative path, and the empty one after the final colon.
  ScopedEnvironment dataDirs("XDG_DATA_DIRS", "relative/ignored:" + system.string() + ":");
  EXPECT_EQ(XdgWorkspace::environmentDataDirectories(),
            (std::vector<std::filesystem::path>{user, system}));

  write(system, "org.example.Tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\n");
  // A workspace built without arguments takes its folders from the environment, so it finds the
  // entry just written to the system folder.
  EXPECT_TRUE(XdgWorkspace().application("org.example.Tool").has_value());

  ScopedEnvironment noDirs("XDG_DATA_DIRS", std::nullopt);
  ScopedEnvironment noHome("XDG_DATA_HOME", std::nullopt);
  // The trailing slashes count: std::filesystem::path treats "/usr/share" and "/usr/share/" as
  // different.
  EXPECT_EQ(XdgWorkspace::environmentDataDirectories(),
            (std::vector<std::filesystem::path>{directory / ".local" / "share",
                                                "/usr/local/share/", "/usr/share/"}));

  ScopedEnvironment configHome("XDG_CONFIG_HOME", (directory / "conf").string());
  // "etc/b" is relative and so missing from the expected list.
  ScopedEnvironment configDirs("XDG_CONFIG_DIRS", "/etc/a:etc/b:/etc/c");
  EXPECT_EQ(XdgWorkspace::environmentConfigDirectories(),
            (std::vector<std::filesystem::path>{directory / "conf", "/etc/a", "/etc/c"}));
  ScopedEnvironment noConfigDirs("XDG_CONFIG_DIRS", std::nullopt);
  // XDG_CONFIG_HOME is still set from above, so only the list of system folders falls back to its
  // default.
  EXPECT_EQ(XdgWorkspace::environmentConfigDirectories(),
            (std::vector<std::filesystem::path>{directory / "conf", "/etc/xdg"}));
}

}  // namespace
}  // namespace qm
