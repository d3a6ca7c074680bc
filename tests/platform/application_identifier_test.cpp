/*
 * Checks how a process is matched to an installed desktop entry. The fixture writes entries and
 * programs into a temporary folder along with an imitation of /proc; readProcessIdentity() gathers
 * facts from there, tests add window and application ids by hand, and applicationIdentifier()
 * compares them with the catalog. Facts are ranked: sandbox id, launch file, application id,
 * window class, executable. The same entries also serve to check that a program path survives
 * quoting, launching and the autostart entry unchanged.
 */
#include "platform/application_identifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/login_item_service.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Just a folder name under the fixture's own /proc; no process with this id has to exist.
constexpr pid_t kProcess = 4321;

// Binary mode keeps the bytes as given, which matters for the NUL-separated environment file.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Extra lines join the same group and have to bring their own line breaks.
std::string entry(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra;
}

// Installed entries in a data folder of the test's own, and fixture processes in a /proc of the
// test's own: each rule's facts are written for one process.
class ApplicationIdentifierTest : public ::testing::Test {
 protected:
  ApplicationIdentifierTest() {
    const fs::path apps = data() / "applications";
    writeFile(apps / "org.example.Flat.desktop", entry("Flat"));
    // The subfolder becomes part of the identifier: kde4/launched.desktop is known as
    // "kde4-launched".
    writeFile(apps / "kde4" / "launched.desktop", entry("Launched"));
    writeFile(apps / "org.example.Classy.desktop", entry("Classy", "StartupWMClass=ClassyWindow\n"));
    writeFile(apps / "org.example.Byid.desktop", entry("By id"));
    writeFile(apps / "sub" / "basey.desktop", entry("Base name"));
    writeFile(apps / "viewer.desktop", entry("Viewer", "Exec=\"" + program("viewer").string() +
                                                            "\" --new %U\n"));
    // The two keys name different programs, so a match on "tried" can only come from TryExec.
    writeFile(apps / "tried.desktop",
              entry("Tried", "TryExec=" + program("tried").string() + "\nExec=other\n"));
    // Names the same program as viewer.desktop, but without a folder, so it also matches and has
    // to lose to the earlier entry.
    writeFile(apps / "zz-viewer-too.desktop", entry("Viewer too", "Exec=viewer\n"));
  }

  fs::path data() const { return root_ / "data"; }
  fs::path proc() const { return root_ / "proc"; }
  // Creates the script on first use and returns the same path afterwards. The mode makes it
  // executable for its owner.
  fs::path program(const std::string& name) const {
    const fs::path path = root_ / "bin" / name;
    if (!fs::exists(path)) {
      writeFile(path, "#!/bin/sh\n");
      ::chmod(path.c_str(), 0700);
    }
    return path;
  }

  // Built afresh on each call, so entries a test adds later are seen. The search path holds just
  // the fixture's bin folder, which keeps the machine's own programs out of the lookup.
  ApplicationCatalog catalog() const {
    return ApplicationCatalog::make(XdgWorkspace({data()}).installedApplications(), {data()},
                                    (root_ / "bin").string());
  }

  // Rule 1's sandbox, rule 2's environment and rule 5's executable of the fixture process.
  void writeFlatpakInfo() {
    writeFile(proc() / std::to_string(kProcess) / "root" / ".flatpak-info",
              "[Application]\nname=org.example.Flat\nruntime=runtime/org.example.Platform\n");
  }
  // Follows the layout of /proc/<pid>/environ, where a NUL ends each variable. The NULs are
  // appended as characters because one inside a literal would cut the text short. The launch file
  // counts as the process's own if launchedPid is its id.
  void writeEnvironment(const std::string& launchedPid) {
    std::string environment = "HOME=/home/user";
    environment += '\0';
    environment += "GIO_LAUNCHED_DESKTOP_FILE=" +
                   (data() / "applications" / "kde4" / "launched.desktop").string();
    environment += '\0';
    environment += "GIO_LAUNCHED_DESKTOP_FILE_PID=" + launchedPid;
    environment += '\0';
    writeFile(proc() / std::to_string(kProcess) / "environ", environment);
  }
  // Creating the link throws if it already exists, so this can be used once per test.
  void linkExecutable(const fs::path& target) {
    fs::create_directories(proc() / std::to_string(kProcess));
    fs::create_symlink(target, proc() / std::to_string(kProcess) / "exe");
  }

  test::TemporaryDirectory root_;
};

// Each case holds the facts of its rule and of every later one: the earliest rule decides.
struct RuleCase {
  // The first rule whose facts are present; those of lower numbers are left out. Case 3, for
  // example, has no sandbox file and no environment, but does have an application id, a window
  // class and an executable.
  int rule;
  const char* expected;
};

class ApplicationIdentifierRuleTest : public ApplicationIdentifierTest,
                                      public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ApplicationIdentifierRuleTest, TheMostReliableFactDecides) {
  const int rule = GetParam().rule;
  if (rule <= 1) writeFlatpakInfo();
  if (rule <= 2) writeEnvironment(std::to_string(kProcess));
  linkExecutable(program("viewer"));
  // Read before the two assignments below, since assigning the whole identity would wipe out ids
  // and classes set earlier.
  ProcessIdentity identity = readProcessIdentity(kProcess, proc());
  // The empty id is passed over and the next one taken. No installed entry is called
  // org.example.Gtk, so an application id is returned without needing a match in the catalog.
  if (rule <= 3) identity.applicationIDs = {"", "org.example.Gtk"};
  if (rule <= 4) identity.windowClasses = {{"classy", "ClassyWindow"}};
  EXPECT_EQ(applicationIdentifier(identity, catalog()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ApplicationIdentifierRuleTest,
                         ::testing::Values(RuleCase{1, "org.example.Flat"},
                                           RuleCase{2, "kde4-launched"},
                                           RuleCase{3, "org.example.Gtk"},
                                           RuleCase{4, "org.example.Classy"},
                                           RuleCase{5, "viewer"}));

TEST_F(ApplicationIdentifierTest, WindowClassesMatchStartupClassThenIdThenBaseNameIgnoringCase) {
  auto identify = [&](std::string instance, std::string className) {
    ProcessIdentity identity;
    identity.windowClasses = {{std::move(instance), std::move(className)}};
    return applicationIdentifier(identity, catalog());
  };
  // The instance matches StartupWMClass=ClassyWindow although the case differs, and the result is
  // the entry's identifier, not the class.
  EXPECT_EQ(identify("classywindow", ""), "org.example.Classy");
  EXPECT_EQ(identify("", "ORG.EXAMPLE.BYID"), "org.example.Byid");
  // The base name of sub/basey.desktop is enough to match, but the full identifier is returned.
  EXPECT_EQ(identify("basey", "Basey"), "sub-basey");
  EXPECT_EQ(identify("unknown", "Unknown"), std::nullopt);
  // The class is tried before the instance.
  EXPECT_EQ(identify("basey", "org.example.byid"), "org.example.Byid");
}

TEST_F(ApplicationIdentifierTest, TheExecutableMatchesTryExecBeforeExec) {
  ProcessIdentity identity;
  // Made canonical so that it has the form the /proc exe link gives, with symbolic links resolved.
  identity.executable = fs::canonical(program("tried"));
  EXPECT_EQ(applicationIdentifier(identity, catalog()), "tried");
  // Exec's program is found through the search path as well as by its full path; the first
  // entry in the workspace's order wins.
  identity.executable = fs::canonical(program("viewer"));
  EXPECT_EQ(applicationIdentifier(identity, catalog()), "viewer");
  identity.executable = "/usr/bin/nothing-installed";
  EXPECT_EQ(applicationIdentifier(identity, catalog()), std::nullopt);
}

// A program in a folder whose name holds "%" (and a space and a quote), its Exec= line written as
// the autostart entry writes one: quoted, "%" doubled. It is started, recognised while it runs and
// taken as the login item's program under that exact path.
TEST_F(ApplicationIdentifierTest, AQuotedProgramPathWithAPercentIsOnePathEverywhere) {
  const fs::path odd = data().parent_path() / "opt" / "100% \"done\"" / "run";
  writeFile(odd, "#!/bin/sh\n");
  ::chmod(odd.c_str(), 0700);
  // The helper quotes the path and doubles its "%", while the %u added behind it stays a field
  // code to be replaced at launch.
  const std::string exec = desktopEntryExecArgument(odd.string()) + " --flag %u";
  writeFile(data() / "applications" / "odd.desktop", entry("Odd", "Exec=" + exec + "\n"));

  auto entries = XdgWorkspace({data()}).installedApplications();
  // The iterator points into entries, so the list has to stay in a named variable while installed
  // is used.
  auto installed = std::find_if(entries.begin(), entries.end(),
                                [](const ApplicationEntry& e) { return e.identifier == "odd"; });
  ASSERT_NE(installed, entries.end());
  // "%%" is back to one "%" in the program path, and %u has become the given address.
  EXPECT_EQ(desktopEntryCommand(*installed, "x-test:1"),
            (std::vector<std::string>{odd.string(), "--flag", "x-test:1"}));
  // With nothing to open, %u disappears altogether instead of leaving an empty argument.
  EXPECT_EQ(desktopEntryLaunchCommand(*installed),
            (std::vector<std::string>{odd.string(), "--flag"}));

  ProcessIdentity identity;
  identity.executable = fs::canonical(odd);
  EXPECT_EQ(applicationIdentifier(identity, catalog()), "odd");

  // Writes the autostart text and reads it back: the status is enabled because the program in it
  // equals the path asked about.
  EXPECT_EQ(autostartEntryStatus(autostartEntryText(odd, "Odd"), odd), LoginItemStatus::enabled);
}

TEST_F(ApplicationIdentifierTest, AnInheritedLaunchFileIsNotTheProcesssOwn) {
  writeEnvironment("1");  // set for the process that started this one
  ProcessIdentity identity = readProcessIdentity(kProcess, proc());
  // The recorded id 1 does not equal 4321, so the file named in the environment is dropped.
  EXPECT_FALSE(identity.launchedDesktopFile);
}

TEST_F(ApplicationIdentifierTest, AProcessThatCannotBeReadHasNoFacts) {
  // Nothing has been written for this process, so reading yields an empty identity and not an
  // error.
  EXPECT_EQ(readProcessIdentity(kProcess, proc()), ProcessIdentity{});
}

TEST_F(ApplicationIdentifierTest, ReadsARealProcessesEnvironmentAndExecutable) {
  const fs::path launched = data() / "applications" / "viewer.desktop";
  // Optional, so that the child can be started inside the block below and still live after it.
  std::optional<test::ChildProcess> child;
  {
    // The child inherits these variables when it starts; restoring them afterwards in this process
    // does not affect its copy.
    test::ScopedEnvironment variable("GIO_LAUNCHED_DESKTOP_FILE", launched.string());
    test::ScopedEnvironment noPid("GIO_LAUNCHED_DESKTOP_FILE_PID", std::nullopt);
    child.emplace();
  }
  ProcessIdentity identity = readProcessIdentity(child->pid());
  // A launch file without any process id is accepted, unlike one whose id belongs to another
  // process.
  EXPECT_EQ(identity.launchedDesktopFile, launched);
  EXPECT_EQ(identity.executable, fs::canonical("/bin/sleep"));
  EXPECT_FALSE(identity.flatpakApplicationID);
  // The launch file leads to this answer: the child runs sleep, which none of the fixture's
  // entries name.
  EXPECT_EQ(applicationIdentifier(identity, catalog()), "viewer");
}

TEST_F(ApplicationIdentifierTest, TheCatalogNamesSubfolderEntriesByTheirId) {
  std::vector<std::string> ids;
  // The loop refers to a member of the temporary catalog, and that keeps the whole catalog alive
  // until the loop ends.
  for (const auto& application : catalog().applications) ids.push_back(application.entry.identifier);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "kde4-launched"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "sub-basey"), ids.end());
}

}  // namespace
}  // namespace qm
