/*
 * Checks the facts read about processes from the operating system, such as liveness, start time,
 * terminal, parent and open files, and the domain in which a pid has its meaning. Most tests start
 * a real child and compare the table's answers with a second source such as stat, readlink or
 * getppid. Some then end the child and expect its facts to disappear. Ids that are invalid and
 * processes that have ended give an empty optional or list rather than an error.
 */
#include "platform/process_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/pty_child.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

const ProcessTable& table() { return ProcessTable::system(); }

// Joins both parts into one number, so 5 seconds and 250000 microseconds become 5.25.
double secondsSince1970(const ProcessStartTime& time) {
  return static_cast<double>(time.seconds) + static_cast<double>(time.microseconds) / 1e6;
}

// Wall-clock time in fractional seconds since 1970, the same scale as the start times it is
// compared with.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

TEST(ProcessTableTest, ChildOnPseudoTerminalReportsItsTerminalAndStableStartTime) {
  test::PtyChild child;
  // Searching backwards from position 0 can match only at index 0, which makes this a prefix test.
  ASSERT_EQ(child.terminalPath().rfind("/dev/pts/", 0), 0u);

  EXPECT_TRUE(table().isAlive(child.pid()));
  EXPECT_EQ(table().controllingTerminal(child.pid()), child.terminalPath());

  auto first = table().startTime(child.pid());
  auto second = table().startTime(child.pid());
  ASSERT_TRUE(first.has_value());
  // Two reads of the same running process must agree exactly, so a start time must not depend on
  // when it is asked for.
  EXPECT_EQ(first, second);
  EXPECT_LT(first->microseconds, 1000000u);
  // The kernel gives the boot time in whole seconds, so a start time may read up to a second
  // early; a few seconds cover a slow start under the sanitizers.
  EXPECT_NEAR(secondsSince1970(*first), nowSeconds(), 5.0);

  EXPECT_EQ(table().executablePath(child.pid()), std::filesystem::path("/usr/bin/sleep"));
  EXPECT_EQ(table().owner(child.pid()), ::getuid());
}

TEST(ProcessTableTest, RecordHoldsTheFactsOfOneRead) {
  test::PtyChild onTerminal;
  // The combined record must equal what the separate queries give for the same living child.
  EXPECT_EQ(table().record(onTerminal.pid()),
            (ProcessRecord{table().startTime(onTerminal.pid()), onTerminal.terminalPath()}));

  test::ChildProcess withoutTerminal;
  auto record = table().record(withoutTerminal.pid());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->start, table().startTime(withoutTerminal.pid()));
  EXPECT_EQ(record->controllingTerminal, std::nullopt);

  // Kept before the kill, so that the lookup below asks for the pid the child had.
  pid_t ended = onTerminal.pid();
  onTerminal.kill();
  EXPECT_EQ(table().record(ended), std::nullopt);
  EXPECT_EQ(table().record(0), std::nullopt);
  EXPECT_EQ(table().record(-1), std::nullopt);
}

TEST(ProcessTableTest, StartTicksAreFieldTwentyTwoOfStat) {
  test::ChildProcess child;
  std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name start at 3 (state); field 22 is the start time in ticks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // The text starts at field 3, just past the last ')' and the space after it, so twenty reads
  // leave field 22 in the variable.
  for (int number = 3; number <= 22; ++number) fields >> field;
  auto start = table().startTime(child.pid());
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(std::to_string(start->ticksSinceBoot), field);
}

TEST(ProcessTableTest, PidDomainNamesThisMachineAndNamespace) {
  auto domain = table().pidDomain();
  ASSERT_TRUE(domain.has_value()) << "no machine id on this system";
  EXPECT_FALSE(domain->machineID.empty());
  char link[256] = {};
  // readlink adds no terminating zero. Reading one byte less than the zero-filled buffer holds
  // leaves a zero behind the text, so link can be compared as a string.
  ASSERT_GT(::readlink("/proc/self/ns/pid", link, sizeof link - 1), 0);
  EXPECT_EQ(domain->pidNamespace, link);
  // The text form joins the prefix, the machine id and the namespace link with colons; parsing it
  // must give the same domain back.
  EXPECT_EQ(PidDomain::parse("linux:" + domain->machineID + ":" + domain->pidNamespace), domain);
}

TEST(PidDomainTest, ReadsOnlyTheLinuxForm) {
  // The namespace part contains a colon of its own, so the text divides after the machine id, into
  // 3d12c4 and pid:[4026531836].
  EXPECT_EQ(PidDomain::parse("linux:3d12c4:pid:[4026531836]"),
            (PidDomain{"3d12c4", "pid:[4026531836]"}));
  // The texts cover parts that are missing or empty, a namespace number that is empty, not numeric
  // or not closed by a bracket, a prefix other than linux, and a namespace other than pid.
  for (const char* text : {"", "linux:", "linux::pid:[1]", "linux:abc", "linux:abc:pid:[]",
                           "linux:abc:pid:[x1]", "linux:abc:pid:[1", "darwin:abc:pid:[1]",
                           "linux:abc:net:[1]"}) {
    EXPECT_EQ(PidDomain::parse(text), std::nullopt) << text;
  }
}

TEST(ProcessTableTest, ReapedChildIsNotAliveAndHasNoFacts) {
  test::PtyChild child;
  pid_t pid = child.pid();
  ASSERT_TRUE(table().isAlive(pid));
  child.kill();

  EXPECT_FALSE(table().isAlive(pid));
  EXPECT_EQ(table().startTime(pid), std::nullopt);
  EXPECT_EQ(table().controllingTerminal(pid), std::nullopt);
  EXPECT_EQ(table().executablePath(pid), std::nullopt);
  EXPECT_TRUE(table().openFiles(pid).empty());
  EXPECT_TRUE(table().children(pid).empty());
}

TEST(ProcessTableTest, ZombieIsNotAlive) {
  test::ChildProcess child({"/bin/true"});
  // Wait for the exit without reaping: the child stays a zombie.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  // The kernel still knows this pid, so its mere existence does not make a process alive: the
  // table has to tell an exited process from a running one.
  EXPECT_FALSE(table().isAlive(child.pid()));
  EXPECT_EQ(table().startTime(child.pid()), std::nullopt);
  EXPECT_EQ(table().record(child.pid()), std::nullopt);
}

TEST(ProcessTableTest, ProcessWithoutTerminalHasNone) {
  test::ChildProcess child;
  EXPECT_TRUE(table().isAlive(child.pid()));
  EXPECT_EQ(table().controllingTerminal(child.pid()), std::nullopt);
  EXPECT_TRUE(table().startTime(child.pid()).has_value());
}

TEST(ProcessTableTest, ChildrenListsAForkedChild) {
  test::ChildProcess child;
  auto children = table().children(::getpid());
  // Only membership is checked, since the test process may have other children too.
  EXPECT_NE(std::find(children.begin(), children.end(), child.pid()), children.end());
  EXPECT_TRUE(table().children(child.pid()).empty());
}

TEST(ProcessTableTest, ParentIsReadAfterTheCommandName) {
  test::TemporaryDirectory directory;
  // A name with ") S 1 (" would give a wrong parent if the fields were split at the first ")".
  auto link = directory / "x) S 1 (y";
  std::filesystem::create_symlink("/bin/sleep", link);
  test::ChildProcess child({link.string(), "300"});
  EXPECT_EQ(table().parent(child.pid()), ::getpid());
  EXPECT_EQ(table().parent(::getpid()), ::getppid());
  // Pid 1 exists and has parent 0, which is a real answer and differs from the nullopt for a pid
  // that names no process.
  EXPECT_EQ(table().parent(1), 0);
  child.kill();
  EXPECT_EQ(table().parent(child.pid()), std::nullopt);
}

TEST(ProcessTableTest, OpenFilesReportsAFileHeldOpenForWriting) {
  test::TemporaryDirectory directory;
  auto path = directory / "output.log";
  // Standard output is directed to the file, so the file must turn up as descriptor 1 of the
  // child.
  test::ChildProcess child({"/bin/sleep", "300"}, {.standardOutput = path});

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  auto files = table().openFiles(child.pid());
  auto found = std::find_if(files.begin(), files.end(),
                            [](const OpenFile& file) { return file.fd == 1; });
  ASSERT_NE(found, files.end());
  EXPECT_EQ(found->path, path);
  EXPECT_EQ(found->access, FileAccessMode::writeOnly);
  // Device and inode together identify a file independently of its path, so they must match what
  // stat reports for the same file.
  EXPECT_EQ(found->device, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(found->inode, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_TRUE(found->regularFile);

  auto input = std::find_if(files.begin(), files.end(),
                            [](const OpenFile& file) { return file.fd == 0; });
  ASSERT_NE(input, files.end());
  // The null device is a character device: it is listed like other open files but is not marked as
  // a regular one.
  EXPECT_EQ(input->path, std::filesystem::path("/dev/null"));
  EXPECT_FALSE(input->regularFile);
}

TEST(ProcessTableTest, OpenFilesOfThisProcessShowEachAccessMode) {
  test::TemporaryDirectory directory;
  struct Case {
    int flags;
    FileAccessMode access;
  };
  // O_APPEND is added to one case to show that a further status flag does not disturb the reported
  // access mode.
  for (auto [flags, access] : {Case{O_RDONLY, FileAccessMode::readOnly},
                               Case{O_WRONLY | O_APPEND, FileAccessMode::writeOnly},
                               Case{O_RDWR, FileAccessMode::readWrite}}) {
    auto path = directory / ("file-" + std::to_string(flags));
    // The file must exist before the open, because none of the flag sets contains O_CREAT.
    std::ofstream(path) << "x";
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto files = table().openFiles(::getpid());
    auto found = std::find_if(files.begin(), files.end(),
                              [fd](const OpenFile& file) { return file.fd == fd; });
    ASSERT_NE(found, files.end());
    EXPECT_EQ(found->path, path);
    EXPECT_EQ(found->access, access) << "flags " << flags;
    ::close(fd);
  }
}

TEST(ProcessTableTest, InvalidProcessIdsGiveNothing) {
  // Calls such as kill take 0 and negative ids for groups of processes. Here they name no single
  // process, so each query has to come back empty.
  for (pid_t pid : {0, -1, -12345}) {
    EXPECT_FALSE(table().isAlive(pid));
    EXPECT_EQ(table().startTime(pid), std::nullopt);
    EXPECT_EQ(table().controllingTerminal(pid), std::nullopt);
    EXPECT_EQ(table().owner(pid), std::nullopt);
    EXPECT_TRUE(table().children(pid).empty());
    EXPECT_TRUE(table().openFiles(pid).empty());
    EXPECT_EQ(table().parent(pid), std::nullopt);
  }
}

TEST(ProcessTableTest, AllProcessesIncludesThisProcessAndTheChild) {
  test::ChildProcess child;
  auto all = table().allProcesses();
  // Order is part of what allProcesses promises here, and the binary searches below give
  // meaningful answers only on a sorted list.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), ::getpid()));
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), child.pid()));
}

TEST(ProcessTableTest, CommandNameWithSpacesAndParenthesesDoesNotConfuseTheFields) {
  test::TemporaryDirectory directory;
  // The command name in /proc/<pid>/stat is the executable's base name.
  auto link = directory / "x) R 1 (y";
  std::filesystem::create_symlink("/bin/sleep", link);
  test::PtyChild child({link.string(), "300"});
  // Terminal and start time both stand behind the command name in the stat line, so a name whose
  // ')' or spaces were taken for separators would shift them.
  EXPECT_EQ(table().controllingTerminal(child.pid()), child.terminalPath());
  auto start = table().startTime(child.pid());
  ASSERT_TRUE(start.has_value());
  EXPECT_NEAR(secondsSince1970(*start), nowSeconds(), 5.0);
}

}  // namespace
}  // namespace qm
