/*
 * Generates JSONL transcripts from a seeded random source, or just counts the ones already there
 * when the marker matches the options. The function at the end chooses between keeping, refusing
 * and replacing a corpus, then works out a target size per session and has one writer fill the
 * files in turn. That writer builds records by joining JSON text and carries its random generator,
 * clock and last record id from call to call, so the order of calls shapes the output. The marker
 * is written after the last session, which is how a later call recognises a corpus to keep.
 */
#include "transcript_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "corpus_random.h"

namespace qm::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// One instance writes all sessions, so adding or reordering a random draw changes the content that
// follows, in later files too. Strings are put into the JSON unescaped: whatever is passed in must
// already be valid inside quotes and free of raw line breaks, since one line is one record.
class Writer : CorpusRandom {
 public:
  Writer(std::uint32_t seed, bool hugeLines) : CorpusRandom(seed), hugeLines_(hugeLines) {}
  using CorpusRandom::lognormal;
  using CorpusRandom::size;

  // The target is a lower bound. It is checked before a turn and before a tool step, so a big
  // result ends the steps early, but the turn still gets its final answer. The folder must exist
  // already.
  std::uint64_t writeSession(const fs::path& file, std::uint64_t target, bool large) {
    // Binary mode keeps '\n' a single byte, so the count in emit matches the file size.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    session_ = uuid();
    cwd_ = "/home/dev/src/" + project_;
    // An empty parent makes the session's first linked record say null instead of pointing into
    // the previous file.
    parent_.clear();
    std::uint64_t written = 0;
    auto emit = [&](const std::string& line) {
      out << line << '\n';
      written += line.size() + 1;
    };
    // The summary bypasses record(), so it neither takes a parent nor becomes one.
    emit("{\"type\":\"summary\",\"summary\":\"" + text(20, 60) + "\",\"leafUuid\":\"" + uuid() +
         "\"}");
    while (written < target) {
      // A user prompt opens each turn.
      time_ += gap();
      const bool markup = chance(0.08);
      emit(userPrompt(markup));
      if (chance(0.05)) emit(sidechain());
      const int steps = integer(1, 6);
      for (int step = 0; step < steps && written < target; ++step) {
        if (chance(0.3)) emit(assistant("thinking", text(100, 2000), "null"));
        // The call and its result carry the same id; that is what pairs them.
        const std::string tool = "toolu_01" + token(22);
        emit(assistant("tool_use", toolInput(tool), "\"tool_use\""));
        time_ += seconds(1, 40);
        emit(toolResult(tool, resultBytes(large)));
      }
      if (chance(0.1)) {
        const std::string question = "toolu_01" + token(22);
        emit(askQuestion(question));
        time_ += seconds(5, 900);
        emit(answer(question));
      }
      emit(assistant("text", text(200, 3000), "\"end_turn\""));
      if (chance(0.3)) emit(stopHookSummary());
      if (chance(0.2)) emit(attachment());
      if (chance(0.05)) emit(fileHistorySnapshot());
    }
    return written;
  }

  // Call before writeSession, which derives the working directory from the project.
  void setProject(std::string project) { project_ = std::move(project); }

 private:
  // The user's pause before the next prompt: mostly short, sometimes hours.
  double gap() { return chance(0.1) ? seconds(3600, 20000) : seconds(5, 1800); }

  std::string stamp() { return formatISO8601(Date::fromSecondsSince1970(time_), true); }

  // The members every record starts with; links the record to the previous one.
  std::string head(bool sidechain = false) {
    std::string line = "{\"parentUuid\":";
    line += parent_.empty() ? "null" : "\"" + parent_ + "\"";
    line += ",\"isSidechain\":";
    line += sidechain ? "true" : "false";
    line += ",\"userType\":\"external\",\"cwd\":\"" + cwd_ + "\",\"sessionId\":\"" + session_ +
            "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",";
    return line;
  }

  // head + body + tail + after, in this order: the tail gives the record its id and time.
  std::string record(const std::string& body, const std::string& after, bool sidechain = false) {
    // head() must run before tail(): it reads the previous id from parent_, which tail() then
    // overwrites with the new one. Swapped, a record would name itself as its parent.
    std::string line = head(sidechain);
    line += body;
    line += tail();
    line += after;
    return line;
  }

  // Besides returning text, this advances the chain and the clock, so call it once per record.
  std::string tail() {
    const std::string id = uuid();
    parent_ = id;
    time_ += seconds(0.05, 3);
    return ",\"uuid\":\"" + id + "\",\"timestamp\":\"" + stamp() + "\"";
  }

  // Covers three shapes of content: a command in markup, an array of text blocks and a plain
  // string. With the 8% markup chance of the caller, about 18% of prompts are arrays (0.92 * 0.2)
  // and 74% plain strings.
  std::string userPrompt(bool markup) {
    std::string content;
    if (markup) {
      content = "\"<command-name>/clear</command-name>\\n<command-args></command-args>\"";
    } else if (chance(0.2)) {
      content = "[{\"type\":\"text\",\"text\":\"" + text(20, 400) + "\"}]";
    } else {
      content = "\"" + text(20, 800) + "\"";
    }
    return record("\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":" + content + "}",
                  ",\"thinkingMetadata\":{\"level\":\"high\",\"disabled\":false}}");
  }

  // Returns a bare member without a comma on either side; the callers supply the separators.
  std::string usage() {
    return "\"usage\":{\"input_tokens\":" + std::to_string(size(1, 50)) +
           ",\"cache_creation_input_tokens\":" + std::to_string(size(0, 20000)) +
           ",\"cache_read_input_tokens\":" + std::to_string(size(0, 150000)) +
           ",\"output_tokens\":" + std::to_string(size(1, 4000)) +
           ",\"service_tier\":\"standard\"}";
  }

  // For "thinking" and "text" the body is the inner text and gets wrapped here; for another kind
  // it must be a complete content block. stopReason is raw JSON, so a string has to arrive with
  // its quotes, while null comes without.
  std::string assistant(std::string_view kind, const std::string& body,
                        std::string_view stopReason) {
    std::string block;
    if (kind == "thinking") {
      block = "{\"type\":\"thinking\",\"thinking\":\"" + body + "\",\"signature\":\"" + token(200) +
              "\"}";
    } else if (kind == "text") {
      block = "{\"type\":\"text\",\"text\":\"" + body + "\"}";
    } else {
      block = body;
    }
    return record("\"message\":{\"model\":\"claude-sonnet-4-5-20250929\",\"id\":\"msg_01" +
                      token(22) + "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[" +
                      block + "],\"stop_reason\":" + std::string(stopReason) +
                      ",\"stop_sequence\":null," + usage() + "},\"requestId\":\"req_011" +
                      token(21) + "\",\"type\":\"assistant\"",
                  "}");
  }

  // Returns a complete block, as assistant() expects for "tool_use". About one call in seven
  // writes a file, which puts long lines on the input side too.
  std::string toolInput(const std::string& id) {
    if (chance(0.15)) {
      return "{\"type\":\"tool_use\",\"id\":\"" + id +
             "\",\"name\":\"Write\",\"input\":{\"file_path\":\"" + cwd_ +
             "/src/module.ts\",\"content\":\"" + text(2000, 60000) + "\"}}";
    }
    return "{\"type\":\"tool_use\",\"id\":\"" + id +
           "\",\"name\":\"Bash\",\"input\":{\"command\":\"" + text(10, 200) +
           "\",\"description\":\"Run the tests\"}}";
  }

  // The chances are tried in turn, so each applies to what the earlier ones left: without huge
  // lines, 1% are 256 KiB or more, 9.9% (0.99 * 0.1) are medium and 89.1% small. The first test
  // draws a number only when both flags are set, so hugeLines also shifts the random sequence
  // after it.
  std::uint64_t resultBytes(bool large) {
    if (hugeLines_ && large && chance(0.002)) return size(9 * kMiB, 12 * kMiB);
    if (chance(0.01)) return size(256 * 1024, 2 * kMiB);
    if (chance(0.1)) return size(20 * 1024, 200 * 1024);
    return size(100, 6000);
  }

  std::string toolResult(const std::string& id, std::uint64_t bytes) {
    // The output appears twice in the record, so each copy gets half the size: 6000 bytes become
    // two copies of 3000 to 3016.
    const std::string output = text(bytes / 2, bytes / 2 + 16);
    return record(
        "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + id +
            "\",\"type\":\"tool_result\",\"content\":\"" + output + "\",\"is_error\":false}]}",
        ",\"toolUseResult\":{\"stdout\":\"" + output +
            "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}}");
  }

  std::string askQuestion(const std::string& id) {
    return assistant("tool_use",
                     "{\"type\":\"tool_use\",\"id\":\"" + id +
                         "\",\"name\":\"AskUserQuestion\",\"input\":{\"questions\":[{\"question\":"
                         "\"Which approach should I take?\",\"header\":\"Approach\","
                         "\"options\":[{\"label\":\"Refactor\"},{\"label\":\"Patch\"}],"
                         "\"multiSelect\":false}]}}",
                     "\"tool_use\"");
  }

  // A declined question differs only in its empty "answers" object; the message text is the same
  // either way. The key in "answers" repeats the question text from askQuestion, so change them
  // together.
  std::string answer(const std::string& id) {
    const bool declined = chance(0.1);
    return record(
        "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{"
        "\"type\":\"tool_result\",\"content\":\"User has answered your questions\","
        "\"tool_use_id\":\"" +
            id + "\"}]}",
        ",\"toolUseResult\":{\"questions\":[{\"question\":\"Which approach should I "
        "take?\"}],\"answers\":" +
            std::string(declined ? "{}" : "{\"Which approach should I take?\":\"Refactor\"}") +
            "}}");
  }

  std::string stopHookSummary() {
    return record(
        "\"type\":\"system\",\"subtype\":\"stop_hook_summary\",\"hookCount\":1,"
        "\"hookInfos\":[{\"command\":\"~/.claude/hooks/notify.sh\"}],\"hookErrors\":[],"
        "\"preventedContinuation\":false,\"stopReason\":\"\",\"hasOutput\":false,"
        "\"level\":\"suggestion\"",
        "}");
  }

  std::string attachment() {
    return record(
        "\"type\":\"attachment\",\"attachment\":{\"type\":\"todo_reminder\","
        "\"content\":[],\"itemCount\":0}",
        "}");
  }

  // Has no uuid or parentUuid and leaves parent_ and the clock alone, so the next record links
  // past it to the one before.
  std::string fileHistorySnapshot() {
    return "{\"type\":\"file-history-snapshot\",\"messageId\":\"" + uuid() +
           "\",\"snapshot\":{\"messageId\":\"" + uuid() +
           "\",\"trackedFileBackups\":{},\"timestamp\":\"" + stamp() +
           "\"},\"isSnapshotUpdate\":false}";
  }

  // A short side conversation (a subagent's turn) that the reader must ignore.
  std::string sidechain() {
    std::string saved = parent_;
    std::string line = record(
        "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\","
        "\"content\":[{\"type\":\"text\",\"text\":\"" +
            text(50, 500) + "\"}],\"stop_reason\":\"end_turn\"," + usage() + "}",
        "}", true);
    // The side record names the main chain's last record as its parent, but the next main record
    // must not hang from it. Only the link is restored; the clock keeps the time spent.
    parent_ = saved;
    return line;
  }

  bool hugeLines_;
  std::string project_;
  std::string session_;
  std::string cwd_;
  std::string parent_;
  // Not reset between sessions, so a session starts later than the one written before it ended.
  double time_ = 1735689600;  // 2025-01-01
};

// Compared as a whole with the marker file; the defaults give "67108864 1 huge v1". Change the
// last word when the generated content changes, or folders with the old content will still match
// and be kept.
std::string markerText(const TranscriptCorpusOptions& options) {
  return std::to_string(options.totalBytes) + " " + std::to_string(options.seed) + " " +
         (options.hugeLines ? "huge" : "plain") + " v1\n";
}

}  // namespace

TranscriptCorpus writeTranscriptCorpus(const fs::path& root,
                                       const TranscriptCorpusOptions& options) {
  const fs::path marker = root / ".transcript-corpus";
  TranscriptCorpus corpus;
  {
    std::ifstream in(marker);
    // A missing marker reads as an empty string, which never equals the expected text.
    std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (existing == markerText(options)) {
      for (const auto& entry : fs::recursive_directory_iterator(root / "projects")) {
        if (!entry.is_regular_file()) continue;
        ++corpus.files;
        corpus.bytes += entry.file_size();
      }
      return corpus;
    }
  }
  // Transcripts this writer did not make (a real Claude folder, another generator's corpus) are
  // never deleted to make room.
  if (!fs::exists(marker) && fs::exists(root / "projects")) {
    throw std::runtime_error((root / "projects").string() +
                             " holds transcripts this writer did not make; choose another folder");
  }
  // The marker goes first and comes back last. A run that stops in between leaves transcripts
  // without a marker, and the next call throws instead of counting a partial corpus.
  fs::remove(marker);
  fs::remove_all(root / "projects");

  Writer writer(options.seed, options.hugeLines);
  // Sessions of a heavy user: one huge, a few large, the rest spread over a long tail.
  const std::uint64_t total = options.totalBytes;
  // For 64 MiB: 10,066,329 bytes and twice 3,355,443, which leaves 50,331,649 for 191 more
  // sessions in 4 projects.
  std::vector<std::uint64_t> sizes = {total * 15 / 100, total * 5 / 100, total * 5 / 100};
  // The typed zero makes the sum 64-bit; a plain 0 would add up in int.
  const std::uint64_t rest = total - std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
  const std::size_t count = std::max<std::size_t>(20, static_cast<std::size_t>(total / 350'000));
  std::vector<double> weights(count);
  for (double& weight : weights) weight = writer.lognormal();
  const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  for (double weight : weights) {
    // Each session gets its weight's share of the rest, but at least 2000 bytes.
    sizes.push_back(std::max<std::uint64_t>(
        2000, static_cast<std::uint64_t>(static_cast<double>(rest) * weight / sum)));
  }

  // With three projects or more, the three large sessions land in different folders.
  const std::size_t projects = std::max<std::size_t>(3, count / 40);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The folder name is the session's working directory with dashes for slashes, so both must use
    // the same project number.
    const std::string project = "-home-dev-src-project" + std::to_string(i % projects);
    writer.setProject("project" + std::to_string(i % projects));
    const fs::path folder = root / "projects" / project;
    fs::create_directories(folder);
    char name[64];
    std::snprintf(name, sizeof name, "session-%06zu.jsonl", i);
    corpus.bytes += writer.writeSession(folder / name, sizes[i], i < 3);
    ++corpus.files;
    // Newer Claude Code keeps subagent transcripts beside the session; the reader skips them.
    if (i % 50 == 7) {
      fs::create_directories(folder / ("session-" + std::to_string(i)) / "subagents");
      corpus.bytes += writer.writeSession(
          folder / ("session-" + std::to_string(i)) / "subagents" / "agent-1.jsonl", 20'000, false);
      ++corpus.files;
    }
  }
  // Must stay after the loop, since a matching marker makes later calls skip writing.
  std::ofstream(marker) << markerText(options);
  return corpus;
}

}  // namespace qm::bench
