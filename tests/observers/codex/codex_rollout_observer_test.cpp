/*
 * Checks how an observer turns Codex rollout files into session reports: first the mapping from
 * file name to session ID, then the walk from a running application's pid through its descendants
 * to the rollout files they hold open for writing. The walk tests run against real processes and
 * descriptors, so a test first puts a holder in place, writes JSON lines into the file, and only
 * then calls observe(). Reports are keyed by session ID, and their continuity string ties a
 * session to one writer and one file. Some tests pass in a counting reader and keep one observer
 * across several calls, because its cache decides whether a file is decoded again.
 */
#include "observers/codex/codex_rollout_observer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::ChildProcess;
using test::TemporaryDirectory;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;

// Upper case on purpose: kSessionID holds the same digits in lower case, so every test that
// matches the two also checks that the ID is folded to lower case.
constexpr const char* kUuid = "5973B6C0-94B8-487B-A530-2AEB6098AE0E";
constexpr const char* kSessionID = "codex:5973b6c0-94b8-487b-a530-2aeb6098ae0e";
constexpr const char* kOtherUuid = "0199a213-81c0-7800-8aa1-bbab2a035a53";

// ---- File names ----

TEST(CodexRolloutObserverTest, SessionIDsFromRolloutFileNames) {
  const std::string u = kUuid;
  const std::string v = kOtherUuid;
  // An empty id means the name must be refused.
  struct Case {
    std::string name;
    std::optional<std::string> id;
  };
  // The part between "rollout-" and the UUID is not checked as a date: it may be empty, and the
  // hyphen of the prefix can itself be the one required before the UUID. One further UUID after an
  // underscore is accepted and ignored, so u_v yields u, but a second one, an empty one or a
  // malformed one refuses the whole name. The u.substr(1) + "0" row keeps the length at 36 while
  // moving each hyphen one place to the left, so checking the length alone would let it through.
  const std::vector<Case> cases = {
      {"rollout-2025-05-07T17-24-21-" + u + ".jsonl", kSessionID},
      {"rollout-2025-05-07T17-24-21-" + u + "_" + v + ".jsonl", kSessionID},
      {"rollout-2025-05-07T17-24-21-" + v + ".jsonl", "codex:" + v},
      {"rollout--" + u + ".jsonl", kSessionID},
      {"rollout-2025-05-07T17-24-21-" + u + "_" + v + "_" + v + ".jsonl", std::nullopt},
      {"rollout-2025-05-07T17-24-21-" + u + "_.jsonl", std::nullopt},
      {"rollout-2025-05-07T17-24-21-" + u + "_not-a-uuid.jsonl", std::nullopt},
      {"rollout-2025-05-07T17-24-21-" + u.substr(1) + "0.jsonl", std::nullopt},
      {"rollout-2025-05-07T17-24-21" + u + ".jsonl", std::nullopt},  // no "-" before the UUID
      {"rollout-" + u + ".jsonl", kSessionID},
      {"rollout-2025-05-07T17-24-21-" + u + ".json", std::nullopt},
      {"rollout-2025-05-07T17-24-21-" + u + ".jsonl.bak", std::nullopt},
      {"session-2025-05-07T17-24-21-" + u + ".jsonl", std::nullopt},
      {"rollout-.jsonl", std::nullopt},
      {"rollout-2025-05-07T17-24-21-{" + u.substr(1) + "}.jsonl", std::nullopt},
  };
  for (const auto& c : cases) {
    // The name is streamed so that a failure shows which row broke.
    EXPECT_EQ(CodexRolloutObserver::sessionID(c.name), c.id) << c.name;
  }
}

// ---- The process walk, with a stand-in for the Codex desktop app ----

std::string startedLine(const std::string& turn) {
  // The newline ends the record, so successive appends build a file with one JSON object per line.
  return dumpJson(Json{{"timestamp", "2025-05-07T17:24:21.123Z"},
                       {"type", "event_msg"},
                       {"payload", {{"type", "task_started"}, {"turn_id", turn}}}}) +
         "\n";
}

// Carries the same turn_id as the matching startedLine, which is how a test finishes the turn it
// began.
std::string completeLine(const std::string& turn) {
  return dumpJson(Json{
             {"timestamp", "2025-05-07T17:24:22.123Z"},
             {"type", "event_msg"},
             {"payload",
              {{"type", "task_complete"}, {"turn_id", turn}, {"last_agent_message", "Done."}}}}) +
         "\n";
}

void append(const std::filesystem::path& file, const std::string& text) {
  // The stream is a temporary that is closed at the end of the statement, so the text has reached
  // the file before the next observe(). Append mode keeps the existing inode and contents, and
  // creates the file if it is absent.
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Both numbers are needed, since an inode number is unique only within its device.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;
};

// Follows symbolic links, and throws when the file does not exist, so a test cannot go on to
// compare against a made-up identity.
FileIdentity identity(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) throw std::runtime_error("stat " + file.string());
  return {status.st_dev, status.st_ino};
}

// Builds the expected value independently of the observer. For pid 4242, device 2049 and inode 77
// it is "rollout:4242:2049:77", so a new writer or a replaced file changes it even when the path
// stays the same.
std::string continuity(pid_t pid, const std::filesystem::path& file) {
  const FileIdentity id = identity(file);
  return "rollout:" + std::to_string(pid) + ":" + std::to_string(id.device) + ":" +
         std::to_string(id.inode);
}

// A process started with chosen descriptors as its standard input and output; killed and reaped
// at the end.
class Holder {
 public:
  // Callers pass -1 for the stream they do not care about. The argument "300" makes the copied
  // sleep last five minutes, far longer than a test needs.
  Holder(const std::filesystem::path& executable, int input, int output) {
    test::detail::SpawnSetup setup;
    setup.standardInput = input;
    setup.standardOutput = output;
    pid_ = test::detail::spawnProcess({executable.string(), "300"}, setup);
  }
  ~Holder() { kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ > 0) test::detail::killAndReap(pid_);
    // Makes a second call, including the one from the destructor, do nothing. Once reaped, the pid
    // may be given to an unrelated process, which must not be signalled.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class Descriptor {
 public:
  // The mode 0600 matters only when flags contain O_CREAT. If the open fails the constructor
  // throws, so the destructor never runs with a negative descriptor.
  Descriptor(const std::filesystem::path& file, int flags)
      : fd_(::open(file.c_str(), flags, 0600)) {
    if (fd_ < 0) throw std::runtime_error("open " + file.string());
  }
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The Codex home with a sessions folder, and a stand-in application bundle whose executables are
// copies of real programs: the app's own "codex" (a copy of sleep, which keeps whatever
// descriptors it was started with) and the command-line helper inside it (a copy of bash). The
// test process itself plays the running application, so its children are the app's processes.
class RolloutObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codexHome_ = root_ / ".codex";
    day_ = codexHome_ / "sessions" / "2025" / "05" / "07";
    std::filesystem::create_directories(day_);
    bundle_ = root_ / "Codex.app";
    // The programs are copied rather than linked because the system reports a process's executable
    // with links resolved; a link would show up as the system's own sleep or bash, outside the
    // bundle.
    appExecutable_ = installCopy("/bin/sleep", bundle_ / "Contents/Resources/codex");
    cliExecutable_ = installCopy(
        "/bin/bash", bundle_ / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
  }

  static std::filesystem::path installCopy(const std::filesystem::path& program,
                                           const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(program, target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
  }

  std::filesystem::path rollout(const std::string& uuid = kUuid) const {
    return day_ / ("rollout-2025-05-07T17-24-21-" + uuid + ".jsonl");
  }

  // The app's own executable holding `file` open for writing as its standard output.
  std::unique_ptr<ChildProcess> writer(const std::filesystem::path& file) const {
    ChildProcess::Options options;
    // sleep prints nothing, so the file contains only what the test appends.
    options.standardOutput = file;
    return std::make_unique<ChildProcess>(std::vector<std::string>{appExecutable_.string(), "300"},
                                          options);
  }

  RunningApplication app() const { return RunningApplication{::getpid(), bundle_}; }

  TemporaryDirectory root_;
  std::filesystem::path codexHome_;
  std::filesystem::path day_;
  std::filesystem::path bundle_;
  std::filesystem::path appExecutable_;
  std::filesystem::path cliExecutable_;
};

TEST_F(RolloutObserverTest, AnOpenRolloutFileIsALiveSession) {
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));

  CodexRolloutObserver observer;
  const auto reports = observer.observe(codexHome_, {app()});
  // An assertion rather than an expectation, because the at() calls below would throw on a missing
  // key.
  ASSERT_THAT(reports, ElementsAre(Key(kSessionID)));
  const auto& report = reports.at(kSessionID);
  EXPECT_EQ(report.status, SessionStatus::working);
  EXPECT_EQ(report.evidence.continuity, continuity(process->pid(), file));
  EXPECT_EQ(report.evidence.sourceStatus, SessionStatus::working);
  EXPECT_EQ(report.evidence.turnID, "t1");
  // The file has a task_started record for "t1" and no task_complete, so the turn is still open.
  EXPECT_EQ(report.evidence.turnStatus, "inProgress");
  EXPECT_THAT(report.evidence.attentionIDs, IsEmpty());
  ASSERT_THAT(observer.cached(), ElementsAre(Key(kSessionID)));
  EXPECT_EQ(observer.cached().at(kSessionID).file.writerPID, process->pid());
}

TEST_F(RolloutObserverTest, AFileIsDecodedAgainOnlyWhenItChanged) {
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));

  int reads = 0;
  // The reader wraps the real readSnapshot and only counts, so the decoding is unchanged. It
  // captures reads by reference, so the counter has to be declared before the observer.
  CodexRolloutObserver observer(
      ProcessTable::system(),
      [&](const std::string& path, std::uint64_t device, std::uint64_t inode) {
        ++reads;
        return CodexRolloutObserver::readSnapshot(path, device, inode);
      });
  EXPECT_EQ(observer.observe(codexHome_, {app()}).at(kSessionID).status, SessionStatus::working);
  EXPECT_EQ(observer.observe(codexHome_, {app()}).at(kSessionID).status, SessionStatus::working);
  // Two calls but one read: the second was answered from the cache, as neither the file nor its
  // writer had changed.
  EXPECT_EQ(reads, 1);

  // The writer and inode stay the same here; it is the file's own change that forces the second
  // read.
  append(file, completeLine("t1"));
  const auto reports = observer.observe(codexHome_, {app()});
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(reports.at(kSessionID).status, SessionStatus::idle);
  EXPECT_EQ(reports.at(kSessionID).evidence.turnStatus, "completed");
}

TEST_F(RolloutObserverTest, TheFirstWriterInWalkOrderWinsAndAWriterChangeAloneRereads) {
  const auto file = rollout();
  const auto first = writer(file);
  const auto second = writer(file);
  append(file, startedLine("t1"));

  // Children are walked in the order the process table lists them.
  const auto children = CodexRolloutObserver::childPIDs(::getpid());
  const auto firstIt = std::find(children.begin(), children.end(), first->pid());
  const auto secondIt = std::find(children.begin(), children.end(), second->pid());
  ASSERT_NE(firstIt, children.end());
  ASSERT_NE(secondIt, children.end());
  // The test takes the order from the process list instead of assuming that the process started
  // first is listed first.
  ChildProcess& leading = firstIt < secondIt ? *first : *second;
  ChildProcess& trailing = firstIt < secondIt ? *second : *first;

  int reads = 0;
  CodexRolloutObserver observer(
      ProcessTable::system(),
      [&](const std::string& path, std::uint64_t device, std::uint64_t inode) {
        ++reads;
        return CodexRolloutObserver::readSnapshot(path, device, inode);
      });
  auto reports = observer.observe(codexHome_, {app()});
  ASSERT_THAT(reports, ElementsAre(Key(kSessionID)));
  EXPECT_EQ(reports.at(kSessionID).evidence.continuity, continuity(leading.pid(), file));

  // Same file, same size and time, another writer: decoded again under the new continuity.
  leading.kill();
  reports = observer.observe(codexHome_, {app()});
  // One read per call: in the first call, two processes holding the same file did not lead to two
  // reads.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(reports.at(kSessionID).evidence.continuity, continuity(trailing.pid(), file));
}

// Each decoy breaks one condition and otherwise looks like a valid holder. Those with rollout
// names have UUIDs of their own, so a wrongly accepted one would appear as an extra key and fail
// the exact match at the end.
TEST_F(RolloutObserverTest, OnlyRolloutFilesOpenForWritingByTheAppsExecutablesCount) {
  // Read only.
  const auto readOnlyFile = rollout("11111111-1111-4111-8111-111111111111");
  append(readOnlyFile, startedLine("t1"));
  const Descriptor readOnly(readOnlyFile, O_RDONLY | O_CLOEXEC);
  const Holder reader(appExecutable_, readOnly.get(), -1);

  // Outside the sessions folder, in a sibling whose name merely begins with "sessions".
  const auto siblingFolder = codexHome_ / "sessions-old";
  std::filesystem::create_directories(siblingFolder);
  const auto outside = writer(
      siblingFolder / "rollout-2025-05-07T17-24-21-22222222-2222-4222-8222-222222222222.jsonl");

  // Not a rollout file name.
  const auto notes = writer(day_ / "notes.jsonl");

  // Not a regular file.
  const auto fifo = day_ / "rollout-2025-05-07T17-24-21-33333333-3333-4333-8333-333333333333.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a FIFO with O_RDWR returns at once, whereas O_WRONLY would block until a
  // reader appeared.
  const Descriptor fifoDescriptor(fifo, O_RDWR | O_CLOEXEC);
  const Holder fifoHolder(appExecutable_, -1, fifoDescriptor.get());

  // The executable of another copy of the app.
  const auto otherExecutable =
      installCopy("/bin/sleep", root_ / "Other.app/Contents/Resources/codex");
  const auto otherFile = rollout("44444444-4444-4444-8444-444444444444");
  // O_CLOEXEC keeps this descriptor out of the children started later. Without it, the valid
  // writer below, which does run the app's executable, would inherit it and make this session
  // count. The test process holds it open too, but its own executable is not in the bundle.
  const Descriptor otherDescriptor(otherFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  const Holder other(otherExecutable, -1, otherDescriptor.get());

  // And one that counts.
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));

  CodexRolloutObserver observer;
  EXPECT_THAT(observer.observe(codexHome_, {app()}), ElementsAre(Key(kSessionID)));
}

TEST_F(RolloutObserverTest, AFileOfAnotherUserIsIgnored) {
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));
  // A group of -1 leaves the group unchanged. The writer opened the file beforehand, so it still
  // holds it for writing and only the owner differs.
  if (::chown(file.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "giving a file away needs root";
  }
  CodexRolloutObserver observer;
  EXPECT_THAT(observer.observe(codexHome_, {app()}), IsEmpty());
}

// Waits, at most a bounded time, for one line on a FIFO the child writes once it is ready.
void awaitReady(const std::filesystem::path& fifo) {
  // O_NONBLOCK lets the open return before the child has opened its end; a blocking open would
  // wait without limit and the poll timeout would never apply.
  const Descriptor ready(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  pollfd entry{ready.get(), POLLIN, 0};
  // Waits up to 30 seconds. A fatal assertion leaves only this function, which is why callers wrap
  // it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(::poll(&entry, 1, 30000), 1) << "the helper did not start";
  char buffer[16];
  ASSERT_GT(::read(ready.get(), buffer, sizeof buffer), 0);
}

TEST_F(RolloutObserverTest, TheCommandLineHelperBelowAnAppProcessIsExamined) {
  const auto file = rollout();
  append(file, startedLine("t1"));
  const auto ready = root_ / "ready";
  // The helper opens this FIFO for both reading and writing, so the open does not block, and its
  // read never sees end of file because it holds a write end itself.
  const auto hold = root_ / "hold";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);

  // An intermediate process (plain bash, not one of the app's executables) starts the
  // command-line helper, which opens the rollout file for appending, reports that it is ready and
  // then blocks on a FIFO nobody writes to.
  ChildProcess launcher({"/bin/bash", "-c",
                         "\"$0\" -c 'exec 3>>\"$0\"; echo ready >\"$1\"; exec 4<>\"$2\";"
                         " read -r -u 4 _' \"$1\" \"$2\" \"$3\" & wait 2>/dev/null",
                         cliExecutable_.string(), file.string(), ready.string(), hold.string()});
  // The launcher's $0 to $3 are the helper, the rollout file and the two FIFOs; the inner shell
  // gets the last three as its $0 to $2. It opens the rollout file before writing to the ready
  // FIFO, so once this returns the descriptor exists. The "&" and "wait" keep the launcher alive
  // as a parent; otherwise bash could replace itself with the helper and a level would vanish.
  ASSERT_NO_FATAL_FAILURE(awaitReady(ready));
  const auto helpers = CodexRolloutObserver::childPIDs(launcher.pid());
  ASSERT_EQ(helpers.size(), 1u);

  CodexRolloutObserver observer;
  const auto reports = observer.observe(codexHome_, {app()});
  ASSERT_THAT(reports, ElementsAre(Key(kSessionID)));
  // The pid is the helper's and not the launcher's: the process in between is passed through
  // without being a writer.
  EXPECT_EQ(reports.at(kSessionID).evidence.continuity, continuity(helpers[0], file));
  EXPECT_EQ(reports.at(kSessionID).status, SessionStatus::working);

  ::kill(helpers[0], SIGKILL);
  // Returns because the helper was killed just before, which ends the launcher's own "wait".
  launcher.wait();
}

TEST_F(RolloutObserverTest, NoProcessDeeperThanTwoLevelsBelowTheAppIsExamined) {
  const auto file = rollout();
  append(file, startedLine("t1"));
  const auto ready = root_ / "ready";
  const auto hold = root_ / "hold";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // The innermost command goes into a script file, which avoids a third layer of shell quoting.
  // The script's $1 is the helper, and $2 to $4 become the helper's $0 to $2.
  const auto nest = root_ / "nest.sh";
  {
    // The enclosing block closes the stream, so the script is completely written before bash reads
    // it.
    std::ofstream script(nest);
    script << "\"$1\" -c 'exec 3>>\"$0\"; echo ready >\"$1\"; exec 4<>\"$2\"; read -r -u 4 _'"
              " \"$2\" \"$3\" \"$4\" &\nwait 2>/dev/null\n";
  }

  // Two plain shells, then the command-line helper holding the rollout file: three levels below.
  ChildProcess launcher({"/bin/bash", "-c", "/bin/bash \"$0\" \"$@\" & wait 2>/dev/null",
                         nest.string(), cliExecutable_.string(), file.string(), ready.string(),
                         hold.string()});
  // The child runs in its own session and process group; end every level of it.
  struct GroupKiller {
    pid_t group;
    // Runs on a failed assertion too. Being declared after launcher, it is destroyed first, while
    // the launcher object still exists.
    ~GroupKiller() { ::kill(-group, SIGKILL); }
  } killer{launcher.pid()};
  ASSERT_NO_FATAL_FAILURE(awaitReady(ready));
  // The launcher is level one, the middle shell level two and the helper level three. These checks
  // show that the helper runs the right executable and holds the file, so the empty result below
  // can only come from its depth.
  const auto middle = CodexRolloutObserver::childPIDs(launcher.pid());
  ASSERT_EQ(middle.size(), 1u);
  const auto helpers = CodexRolloutObserver::childPIDs(middle[0]);
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_EQ(ProcessTable::system().executablePath(helpers[0]), cliExecutable_);
  // Descriptor paths come back from the system resolved, so the folder has to be canonical as
  // well, with a closing slash to match whole path components.
  const std::string sessions = std::filesystem::canonical(codexHome_ / "sessions").string() + "/";
  ASSERT_EQ(CodexRolloutObserver::openRolloutFiles(helpers[0], sessions).size(), 1u);

  CodexRolloutObserver observer;
  EXPECT_THAT(observer.observe(codexHome_, {app()}), IsEmpty());
}

TEST_F(RolloutObserverTest, LinksInTheHomeAndBundlePathsAreResolved) {
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));
  const auto homeLink = root_ / "home-link";
  const auto bundleLink = root_ / "bundle-link";
  // Open files and executables are reported under their real paths, so comparing them with the
  // unresolved link paths would match nothing.
  std::filesystem::create_directory_symlink(codexHome_, homeLink);
  std::filesystem::create_directory_symlink(bundle_, bundleLink);

  CodexRolloutObserver observer;
  EXPECT_THAT(observer.observe(homeLink, {RunningApplication{::getpid(), bundleLink}}),
              ElementsAre(Key(kSessionID)));
}

TEST_F(RolloutObserverTest, AFailedReadIsUnknownForThatCallAndTriedAgain) {
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));

  int reads = 0;
  CodexRolloutObserver observer(
      ProcessTable::system(),
      [&](const std::string& path, std::uint64_t device,
          std::uint64_t inode) -> std::optional<CodexRolloutObserver::Snapshot> {
        // Fails the first call only; later calls really read the file.
        if (++reads == 1) return std::nullopt;
        return CodexRolloutObserver::readSnapshot(path, device, inode);
      });

  auto reports = observer.observe(codexHome_, {app()});
  ASSERT_THAT(reports, ElementsAre(Key(kSessionID)));
  // Refers into reports, so it must not be used after reports is assigned again below.
  const auto& failed = reports.at(kSessionID);
  EXPECT_EQ(failed.status, SessionStatus::unknown);
  // Comparing the whole evidence, with the other fields left at their defaults, shows that a
  // failed read adds no turn details. The continuity is still known, as it needs only the pid and
  // the file's identity.
  SessionNotificationEvidence expected;
  expected.continuity = continuity(process->pid(), file);
  expected.sourceStatus = SessionStatus::unknown;
  EXPECT_EQ(failed.evidence, expected);
  // A failure is not cached; otherwise the unchanged file would be answered from the cache and
  // stay unknown.
  EXPECT_THAT(observer.cached(), IsEmpty());

  reports = observer.observe(codexHome_, {app()});
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(reports.at(kSessionID).status, SessionStatus::working);
  EXPECT_THAT(observer.cached(), ElementsAre(Key(kSessionID)));
}

TEST_F(RolloutObserverTest, WithoutARunningAppNothingIsReportedAndTheCacheEmpties) {
  const auto file = rollout();
  const auto process = writer(file);
  append(file, startedLine("t1"));

  CodexRolloutObserver observer;
  ASSERT_THAT(observer.observe(codexHome_, {app()}), ElementsAre(Key(kSessionID)));
  // An instance without a bundle location is skipped.
  EXPECT_THAT(observer.observe(codexHome_, {RunningApplication{::getpid(), std::nullopt}}),
              IsEmpty());
  EXPECT_THAT(observer.cached(), IsEmpty());
  // Fills the cache again, so that the check after the empty application list does not pass merely
  // because the cache was already empty.
  ASSERT_THAT(observer.observe(codexHome_, {app()}), ElementsAre(Key(kSessionID)));
  EXPECT_THAT(observer.observe(codexHome_, {}), IsEmpty());
  EXPECT_THAT(observer.cached(), IsEmpty());
}

TEST_F(RolloutObserverTest, TheSystemFindsNoCodexDesktopAppOnLinux) {
  // With no application found this way on Linux, the tests above have to build their
  // RunningApplication by hand.
  EXPECT_THAT(RunningApplications::system().applications(kCodexDesktopBundleIdentifier), IsEmpty());
}

}  // namespace
}  // namespace qm
