/*
 * Checks how transcript files are found and read line by line. The first group writes a file, runs
 * a reader over it and compares the lines handed to a callback and the final result, with sizes
 * set relative to the reader's chunk so that lines fall inside, across and exactly at its edges.
 * The second group builds folder trees and checks which files the walk returns, in which order,
 * and when it returns no list at all. Each test works in a temporary folder of its own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "history/response_history.h"
#include "support/temporary_directory.h"
#include "support/unprivileged.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

using Lines = std::vector<std::string>;
constexpr std::size_t kMax = TranscriptLineReader::kMaxLineBytes;

// Creates missing parent folders, so tests can name nested files directly. The stream is a
// temporary that closes at the end of its statement, so the text is in the file before a reader
// opens it. Binary mode keeps line ends as given.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Read {
  LineReadResult result;
  Lines lines;
};

// Goes through ResponseHistory::readLines, whereas the fixture's readFile uses a
// TranscriptLineReader directly. Each line is copied into a string, so the result does not depend
// on how long the view stays valid.
Read readAll(const fs::path& file) {
  Read read;
  read.result = ResponseHistory::readLines(
      file, std::stop_token(), [&](std::string_view line) { read.lines.emplace_back(line); });
  return read;
}

class ReadLinesTest : public testing::Test {
 protected:
  // Every line of `file`; each line's bytes are checked to be followed by the readable padding
  // the parser relies on.
  Read readFile(const fs::path& file) {
    Read result;
    TranscriptLineReader reader;
    result.result = reader.read(file, std::stop_token(), [&](std::string_view line) {
      // Touches the last byte of the padding behind the line. The volatile variable keeps the read
      // from being optimised away, so a line without enough readable memory after it can crash the
      // test or trip a memory checker.
      volatile char after = line.data()[line.size() + TranscriptLineReader::kPadding - 1];
      (void)after;
      result.lines.emplace_back(line);
    });
    return result;
  }

  test::TemporaryDirectory folder_;
  fs::path file_ = folder_ / "t.jsonl";
};

TEST_F(ReadLinesTest, HandsOnLinesAsTheyAre) {
  struct Case {
    std::string text;
    Lines lines;
  };
  // A line feed ends a line rather than separating two: "last\n" is one line, and only a second
  // line feed adds an empty one. An empty file has no lines, and a carriage return stays part of
  // its line.
  const Case cases[] = {
      {"one\ntwo\nthree", {"one", "two", "three"}},
      {"", {}},
      {"one\ntwo\n\n", {"one", "two", ""}},
      {"\n\nx\n", {"", "", "x"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {"last\n", {"last"}},
  };
  // The same after a first line longer than a chunk, so that the others are read from a later
  // chunk.
  const std::string longFirst(TranscriptLineReader::kChunkBytes, 'p');
  // With the long first line, its line feed is the first byte past a full chunk, and the lines of
  // the case follow it.
  for (const std::string& first : {std::string(), longFirst}) {
    for (const Case& c : cases) {
      const std::string text = first.empty() ? c.text : first + "\n" + c.text;
      Lines lines = c.lines;
      if (!first.empty()) lines.insert(lines.begin(), first);
      write(file_, text);
      Read result = readFile(file_);
      EXPECT_EQ(result.result, LineReadResult::completed);
      EXPECT_EQ(result.lines, lines) << testing::PrintToString(c.text) << " after "
                                     << first.size() << " bytes";
    }
  }
}

TEST_F(ReadLinesTest, ALastLineEndingOnAPageBoundaryArrivesWhole) {
  // Whole pages, the last line without a line feed: nothing of the file follows it, yet the
  // padding does.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::string first(TranscriptLineReader::kChunkBytes + 9, 'f');
  // Two more than the whole pages in the first line, which leaves at least one full page for the
  // last line. The first line, its line feed and the last line together then fill exactly this
  // many pages.
  const auto pages = first.size() / static_cast<std::size_t>(page) + 2;
  const std::string last(pages * static_cast<std::size_t>(page) - first.size() - 1, 'l');
  write(file_, first + "\n" + last);
  Read result = readFile(file_);
  EXPECT_EQ(result.result, LineReadResult::completed);
  EXPECT_THAT(result.lines, ElementsAre(first, last));
}

// Lines are 100 bytes with their line feed. If a chunk were 65536 bytes, it would hold 655 whole
// lines and a piece of 36 bytes, so 656 lines would arrive.
TEST_F(ReadLinesTest, AFileShortenedWhileReadEndsAtItsNewEnd) {
  // Four chunks of short lines; after the first line the file is cut to one page, so the read
  // ends with the first chunk: its whole lines, then the piece of a line it ends in.
  std::string text;
  while (text.size() < 4 * TranscriptLineReader::kChunkBytes) text += std::string(99, 'x') + "\n";
  write(file_, text);
  Lines lines;
  TranscriptLineReader reader;
  LineReadResult result = reader.read(file_, std::stop_token(), [&](std::string_view line) {
    // Cuts the file once, on the first line only, when the first chunk has already been read.
    if (lines.empty()) fs::resize_file(file_, static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE)));
    lines.emplace_back(line);
  });
  EXPECT_EQ(result, LineReadResult::completed);
  ASSERT_EQ(lines.size(), TranscriptLineReader::kChunkBytes / 100 + 1);
  EXPECT_EQ(lines.back(), std::string(TranscriptLineReader::kChunkBytes % 100, 'x'));

  // The next file reads as usual.
  write(file_, text);
  EXPECT_EQ(readAll(file_).result, LineReadResult::completed);
}

TEST_F(ReadLinesTest, LongestLineIsHandedOnAndALongerOneSkipped) {
  const std::string longest(kMax, 'a');
  const std::string tooLong(kMax + 1, 'b');
  // The line that is too long occurs twice, once ended by a line feed and once by the end of the
  // file. Both are skipped without failing the read, and "next" shows that reading resumes right
  // after the first.
  write(file_, "first\n" + longest + "\n" + tooLong + "\nnext\n" + tooLong);
  Read read = readFile(file_);
  EXPECT_EQ(read.result, LineReadResult::completed);
  // Fatal, because the lines are indexed below.
  ASSERT_EQ(read.lines.size(), 3u);
  EXPECT_EQ(read.lines[0], "first");
  EXPECT_EQ(read.lines[1], longest);
  EXPECT_EQ(read.lines[2], "next");
}

TEST_F(ReadLinesTest, LineAcrossSeveralChunksArrivesWhole) {
  std::string line;
  for (int i = 0; line.size() < 3 * TranscriptLineReader::kChunkBytes + 17; ++i) {
    // Counting numbers make each part of the line different, so a chunk lost, repeated or out of
    // order would change the text.
    line += std::to_string(i) + ",";
  }
  write(file_, "x\n" + line + "\ny");
  EXPECT_THAT(readFile(file_).lines, ElementsAre("x", line, "y"));
}

TEST_F(ReadLinesTest, StopsBetweenChunksWhenCancelled) {
  // Short lines fill three chunks; the stop is requested while the first one is handled.
  std::string text;
  while (text.size() < 3 * TranscriptLineReader::kChunkBytes) text += "0123456789abcde\n";
  write(file_, text);
  std::stop_source stop;
  std::size_t count = 0;
  TranscriptLineReader reader;
  LineReadResult result = reader.read(file_, stop.get_token(), [&](std::string_view) {
    ++count;
    // Requested again on each line, which has no further effect after the first time.
    stop.request_stop();
  });
  EXPECT_EQ(result, LineReadResult::cancelled);
  // Each line is 16 bytes with its line feed. The stop is noticed only between chunks, so all the
  // whole lines of the first chunk are still handed on.
  EXPECT_EQ(count, TranscriptLineReader::kChunkBytes / 16);
}

TEST_F(ReadLinesTest, RefusesWhatIsNotARegularFile) {
  EXPECT_EQ(readFile(folder_ / "missing.jsonl").result, LineReadResult::unreadable);
  EXPECT_EQ(readFile(folder_.path()).result, LineReadResult::unreadable);
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(readFile(folder_ / "fifo.jsonl").result, LineReadResult::unreadable);
  write(file_, "line\n");
  fs::create_symlink(file_, folder_ / "link.jsonl");
  // The link is refused although it points to a regular file that can be read.
  EXPECT_EQ(readFile(folder_ / "link.jsonl").result, LineReadResult::unreadable);
}

TEST_F(ReadLinesTest, HeadFilterSkipsARefusedLineWithoutBufferingIt) {
  // Both lines are longer than a chunk, so neither can lie inside one, and the filter is asked
  // about each.
  const std::string refused = "NO" + std::string(3 * TranscriptLineReader::kChunkBytes, 'n');
  const std::string kept = "OK" + std::string(TranscriptLineReader::kChunkBytes, 'k');
  write(file_, "short NO line\n" + refused + "\n" + kept + "\nend\n");
  Lines lines;
  std::vector<std::size_t> heads;
  TranscriptLineReader reader;
  LineReadResult result = reader.read(
      file_, std::stop_token(), [&](std::string_view line) { lines.emplace_back(line); },
      [&](std::string_view head) {
        heads.push_back(head.size());
        // True keeps the line, false skips it up to its line feed.
        return !head.starts_with("NO");
      });
  EXPECT_EQ(result, LineReadResult::completed);
  // Lines inside one chunk go to the handler unfiltered.
  EXPECT_THAT(lines, ElementsAre("short NO line", kept, "end"));
  // Two calls for two long lines: the refused line is judged once by its head and not again for
  // each of its later chunks.
  EXPECT_THAT(heads,
              ElementsAre(TranscriptLineReader::kHeadBytes, TranscriptLineReader::kHeadBytes));
}

// transcriptFiles

std::vector<std::string> relative(const std::optional<std::vector<fs::path>>& files,
                                  const fs::path& base) {
  // An absent list becomes an empty one here, so tests that care about the difference check the
  // optional first.
  std::vector<std::string> names;
  for (const fs::path& file : files.value_or(std::vector<fs::path>{})) {
    names.push_back(file.lexically_relative(base).string());
  }
  return names;
}

const std::vector<std::string> kSkipped = {"subagents", "tool-results"};

TEST(TranscriptFilesTest, ListsVisibleJsonlFilesSortedAndSkipsTheRest) {
  test::TemporaryDirectory root;
  // Skipped names apply to folders at any depth, but to whole names only: "a/subagents.jsonl" is a
  // file and stays. Hidden files and hidden folders are left out, the extension must be in lower
  // case, and a file merely called "jsonl" has none.
  for (const char* name :
       {"b/2.jsonl", "a/1.jsonl", "a/z/deep.jsonl", "top.jsonl", "a/subagents/agent.jsonl",
        "a/x/subagents/agent.jsonl", "tool-results/r.jsonl", "a/UPPER.JSONL", "a/.hidden.jsonl",
        ".hidden/inside.jsonl", "a/notes.txt", "a/jsonl", "a/subagents.jsonl"}) {
    write(root / name, "{}\n");
  }
  fs::create_symlink(root / "top.jsonl", root / "a/linked.jsonl");
  fs::create_directories(root / "elsewhere");
  write(root / "elsewhere/far.jsonl", "{}\n");
  // Hidden from the walk: the folder holding the link target is itself skipped by name.
  fs::rename(root / "elsewhere", root / "b/tool-results");
  // If links to folders were followed, far.jsonl would turn up under "b/linkedFolder", a name that
  // is not on the skipped list.
  fs::create_directory_symlink(root / "b/tool-results", root / "b/linkedFolder");
  auto files = ResponseHistory::transcriptFiles(root.path(), Date::distantPast(), kSkipped);
  ASSERT_TRUE(files);
  // Sorted by path over the whole tree, so a folder's files and subfolders are mixed:
  // "a/subagents.jsonl" comes before "a/z/deep.jsonl".
  EXPECT_THAT(
      relative(files, root.path()),
      ElementsAre("a/1.jsonl", "a/subagents.jsonl", "a/z/deep.jsonl", "b/2.jsonl", "top.jsonl"));
}

TEST(TranscriptFilesTest, FloorLeavesOutOlderFiles) {
  test::TemporaryDirectory root;
  write(root / "old.jsonl", "{}\n");
  write(root / "new.jsonl", "{}\n");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(root / "old.jsonl", old);
  // The floor lies 24 hours back, between the file set to 48 hours ago and the one just written,
  // far enough from both that rounding to whole seconds does not matter.
  const Date floor = Date::fromSecondsSince1970(static_cast<double>(std::time(nullptr)) - 86400);
  EXPECT_THAT(relative(ResponseHistory::transcriptFiles(root.path(), floor, kSkipped), root.path()),
              ElementsAre("new.jsonl"));
}

TEST(TranscriptFilesTest, MissingFolderIsAbsentAndEmptyFolderAnEmptyList) {
  test::TemporaryDirectory root;
  EXPECT_EQ(ResponseHistory::transcriptFiles(root / "missing", Date::distantPast(), kSkipped),
            std::nullopt);
  write(root / "file.jsonl", "{}\n");
  // A path that is a file counts as no folder, just like a missing one. Callers can thus tell "no
  // such folder" from "nothing in it".
  EXPECT_EQ(ResponseHistory::transcriptFiles(root / "file.jsonl", Date::distantPast(), kSkipped),
            std::nullopt);
  fs::create_directory(root / "empty");
  auto files = ResponseHistory::transcriptFiles(root / "empty", Date::distantPast(), kSkipped);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST(TranscriptFilesTest, UnreadableSubfolderIsPassedOver) {
  test::TemporaryDirectory root;
  write(root / "a/1.jsonl", "{}\n");
  write(root / "locked/secret.jsonl", "{}\n");
  write(root / "z/2.jsonl", "{}\n");
  // Opens the folders and files for every user, because the walk below runs without the privileges
  // of the user who made them.
  for (const char* folder : {"", "a", "z"}) fs::permissions(root / folder, fs::perms(0755));
  for (const char* file : {"a/1.jsonl", "z/2.jsonl"}) fs::permissions(root / file, fs::perms(0644));
  // Closed only after its file has been written, since creating the file needs access to the
  // folder.
  fs::permissions(root / "locked", fs::perms::none);
  const std::vector<std::string> expected = {"a/1.jsonl", "z/2.jsonl"};
  // Root can read a folder whatever its permissions, so the walk must run unprivileged for the
  // lock to have an effect. The outcome comes back as a number, 0 when the list is present and
  // holds just the two readable files.
  EXPECT_EQ(test::runUnprivileged([&] {
              auto files =
                  ResponseHistory::transcriptFiles(root.path(), Date::distantPast(), kSkipped);
              return files && relative(files, root.path()) == expected ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace qm
