/*
 * Checks that recording a first block keeps the earliest moment, replaces a receipt that holds no
 * moment, and returns nothing when the lock is busy or the folder cannot be made. The fixture's
 * paths point at the files the recorder itself creates, so tests plant or inspect them directly
 * and then compare the returned moment with what a separate read gives. The last test forks pairs
 * of processes to put the lock under real contention.
 */
#include "web/first_block_receipt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "web/web_files.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;

// Moments with microseconds, which the receipt keeps.
const Date kEarly = Date::fromMicrosecondsSince1970(1'780'000'000'123'456);
const Date kLate = kEarly.addingSeconds(42.5);

class FirstBlockReceiptTest : public ::testing::Test {
 protected:
  fs::path directory() const { return temporary / "group"; }
  fs::path receipt() const { return directory() / "first-block-receipt.json"; }
  fs::path lockFile() const { return directory() / "first-block.lock"; }

  // Not waiting is the default, so a lock left held shows up as an absent result instead of a
  // hanging test.
  std::optional<Date> record(Date moment,
                             FirstBlockLockWait wait = FirstBlockLockWait::failWhenBusy) {
    return recordFirstBlock(directory(), moment, wait);
  }

  test::TemporaryDirectory temporary;
};

TEST_F(FirstBlockReceiptTest, FirstRecordingMakesBothPrivateFiles) {
  EXPECT_EQ(record(kEarly), kEarly);
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(lockFile()), 0600u);
  EXPECT_EQ(modeOf(receipt()), 0600u);
  EXPECT_EQ(contentsOf(lockFile()), "");
  // One number: seconds since 2001.
  auto stored = parseJsonValue(contentsOf(receipt()));
  // kEarly is 801692800.123456 seconds after the start of 2001, so the fraction has to survive as
  // a floating-point number.
  ASSERT_TRUE(stored && stored->is_number_float());
  EXPECT_DOUBLE_EQ(stored->get<double>(), kEarly.secondsSinceReferenceDate());
  // Doubles of this size are about 0.12 microseconds apart, fine enough for the exact microsecond
  // to come back.
  EXPECT_EQ(readFirstBlockReceipt(directory()), kEarly);
}

TEST_F(FirstBlockReceiptTest, ALaterOrEqualMomentLeavesTheReceiptAsItIs) {
  ASSERT_EQ(record(kEarly), kEarly);
  const std::string bytes = contentsOf(receipt());
  // Replacing the file by renaming a new one over it changes the inode even when the bytes match,
  // which comparing contents alone would miss.
  const ino_t inode = inodeOf(receipt());
  for (Date moment : {kLate, kEarly}) {
    EXPECT_EQ(record(moment), kEarly);
    EXPECT_EQ(contentsOf(receipt()), bytes);
    EXPECT_EQ(inodeOf(receipt()), inode);  // not even rewritten with the same bytes
  }
}

TEST_F(FirstBlockReceiptTest, AnEarlierMomentReplacesTheStoredOne) {
  ASSERT_EQ(record(kLate), kLate);
  EXPECT_EQ(record(kEarly), kEarly);
  EXPECT_EQ(readFirstBlockReceipt(directory()), kEarly);
}

class FirstBlockJunkTest : public FirstBlockReceiptTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstBlockJunkTest, ReceiptThatIsNoMomentIsOverwritten) {
  writeText(receipt(), GetParam());
  EXPECT_EQ(readFirstBlockReceipt(directory()), std::nullopt);
  EXPECT_EQ(record(kLate), kLate);
  EXPECT_EQ(readFirstBlockReceipt(directory()), kLate);
}

// Some entries are valid JSON of the wrong type. Others fail as JSON: nothing at all, a second
// value after the first, or nan. 1e400 is a well-formed number but exceeds the largest double,
// about 1.8e308.
INSTANTIATE_TEST_SUITE_P(Contents, FirstBlockJunkTest,
                         ::testing::Values("", "\"800000000\"", R"({"at":800000000})", "[1]",
                                           "true", "null", "800000000 1", "1e400", "nan"));

TEST_F(FirstBlockReceiptTest, OversizedOrLinkedReceiptIsOverwrittenNotFollowed) {
  // Leading spaces are legal JSON, so these 71681 bytes still spell the number 1 and only their
  // size can rule them out. Were the 1 accepted, it would count as earlier than kLate and record
  // would not return kLate.
  writeText(receipt(), std::string(70 * 1024, ' ') + "1");
  EXPECT_EQ(readFirstBlockReceipt(directory()), std::nullopt);
  EXPECT_EQ(record(kLate), kLate);

  const fs::path elsewhere = temporary / "elsewhere.json";
  writeText(elsewhere, "1");  // far earlier than any moment
  fs::remove(receipt());
  fs::create_symlink(elsewhere, receipt());
  EXPECT_EQ(readFirstBlockReceipt(directory()), std::nullopt);
  EXPECT_EQ(record(kLate), kLate);
  EXPECT_FALSE(fs::is_symlink(receipt()));
  EXPECT_EQ(contentsOf(elsewhere), "1");
}

TEST_F(FirstBlockReceiptTest, HeldLockFailsAtOnceWhenNotWaiting) {
  ASSERT_TRUE(createPrivateDirectory(directory()));
  // flock belongs to the open file description, so this descriptor conflicts with the one the
  // recorder opens, even within one process.
  int held = ::open(lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(record(kEarly, FirstBlockLockWait::failWhenBusy), std::nullopt);
  EXPECT_FALSE(fs::exists(receipt()));

  ::close(held);
  // Closing the only descriptor released the lock, so the same call now succeeds.
  EXPECT_EQ(record(kEarly, FirstBlockLockWait::failWhenBusy), kEarly);
}

TEST_F(FirstBlockReceiptTest, FolderThatCannotBeMadeFails) {
  // A plain file at the folder's path makes creating the folder fail whatever the user's
  // permissions are.
  writeText(directory(), "a file in the way");
  EXPECT_EQ(record(kEarly), std::nullopt);
  EXPECT_EQ(readFirstBlockReceipt(directory()), std::nullopt);
}

// Two processes recording at once, each waiting for the lock, leave the earlier moment; each
// returns what the receipt held when its own step ended: its own moment or the other's earlier
// one.
TEST_F(FirstBlockReceiptTest, TwoProcessesRacingLeaveTheEarlierMoment) {
  for (int round = 0; round < 20; ++round) {
    // A fresh folder each round makes the children also race to create the folder and the lock
    // file.
    const fs::path folder = temporary / ("round" + std::to_string(round));
    // This pipe is a starting gate: nothing is ever written to it, and a read ends only when every
    // copy of the write end is closed. That is why each child closes its own copy first.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::array<pid_t, 2> children{};
    std::array<int, 2> results{};
    // Odd rounds give the earlier moment to the first child, even rounds to the second, so fork
    // order cannot favour one outcome.
    const std::array<Date, 2> moments = {round % 2 ? kEarly : kLate, round % 2 ? kLate : kEarly};
    for (int i = 0; i < 2; ++i) {
      int result[2];
      ASSERT_EQ(::pipe(result), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves only through _exit, so it neither flushes output buffers copied from the
      // parent nor runs the test's teardown.
      if (pid == 0) {
        ::close(start[1]);
        ::close(result[0]);
        char go = 0;
        if (::read(start[0], &go, 1) != 0) ::_exit(3);  // released when the parent closes it
        auto recorded = recordFirstBlock(folder, moments[i], FirstBlockLockWait::wait);
        std::int64_t us = recorded ? recorded->microsecondsSince1970() : -1;
        ::_exit(::write(result[1], &us, sizeof us) == sizeof us ? 0 : 4);
      }
      ::close(result[1]);
      children[i] = pid;
      results[i] = result[0];
    }
    ::close(start[0]);
    ::close(start[1]);  // both children start now

    for (int i = 0; i < 2; ++i) {
      int status = 0;
      // Waiting before reading cannot deadlock, because the eight result bytes fit in the pipe's
      // buffer.
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      std::int64_t us = 0;
      ASSERT_EQ(::read(results[i], &us, sizeof us), static_cast<ssize_t>(sizeof us));
      ::close(results[i]);
      const Date returned = Date::fromMicrosecondsSince1970(us);
      // The child with kEarly must get kEarly back. The one with kLate may get either, depending
      // on who locked first. A failed recording arrives as -1 and matches neither.
      EXPECT_TRUE(returned == moments[i] || returned == kEarly) << "round " << round;
    }
    EXPECT_EQ(readFirstBlockReceipt(folder), kEarly) << "round " << round;
  }
}

}  // namespace
}  // namespace qm
