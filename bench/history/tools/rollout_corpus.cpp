/*
 * Generates a folder tree of JSON Lines session files whose sizes add up to roughly a requested
 * total, or returns the stored counts when a matching tree is already there. The sizes are planned
 * first, then a single writer fills the files one after another, line by line, until each reaches
 * its target. The writer's random state runs on from file to file, so a session's content depends
 * on those before it. A marker file is removed before the old tree is deleted and written again
 * last, so it exists only beside a finished corpus.
 */
#include "rollout_corpus.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/date.h"
#include "corpus_random.h"

namespace qm::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// JSON text as the content of a JSON string: what a record holds when one of its strings is
// itself JSON (tool arguments and outputs).
std::string quoted(const std::string& json) {
  // Only quotes and backslashes are escaped, so the input must hold no raw control characters; the
  // text pool spells line breaks as escapes already. An escaped quote, two bytes in the input,
  // becomes four: both its backslash and its quote gain a backslash.
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  for (char c : json) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Writes one session at a time. Clock and question flag are set anew for each session, while the
// inherited random generator continues. The private base keeps the other draws internal, apart
// from those named below.
class Writer : CorpusRandom {
 public:
  explicit Writer(std::uint32_t seed) : CorpusRandom(seed) {}
  using CorpusRandom::chance;
  using CorpusRandom::lognormal;
  using CorpusRandom::uuid;

  // Returns the bytes really written, which usually exceed `target`, because the limit is tested
  // between records and a turn that has begun is still brought to its end.
  std::uint64_t writeSession(const fs::path& file, const std::string& session, std::uint64_t target,
                             bool questions, bool subagent, double start) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    time_ = start;
    questions_ = questions;
    std::uint64_t written = 0;
    // `payload` must be complete JSON, as it is pasted in unchecked. The clock moves before the
    // stamp is taken, so each line is later than the one before.
    auto emit = [&](const std::string& type, const std::string& payload) {
      time_ += seconds(0.01, 2);
      const std::string line = "{\"timestamp\":\"" + stamp() + "\",\"type\":\"" + type +
                               "\",\"payload\":" + payload + "}\n";
      out << line;
      written += line.size();
    };
    // The payload is built before emit moves the clock, so its own timestamp is exactly `start`
    // and the line's is slightly later. This record alone can exceed a small target: with 4000
    // bytes wanted and 5000 bytes of instructions, the session has no turns.
    emit("session_meta", sessionMeta(session, subagent));
    std::vector<std::pair<std::string, int>> asked;  // asynchronous questions awaiting a reply
    while (written < target) {
      const std::string turn = uuid();
      emit("event_msg",
           R"({"type":"task_started","turn_id":")" + turn + R"(","model_context_window":272000})");
      emit("turn_context", turnContext());
      // Both sources are already escaped for a JSON string and go into the records as they are;
      // passing them through quoted() would escape them twice.
      const std::string message = asked.empty() ? text(20, 800) : reply(asked);
      emit("response_item",
           R"({"type":"message","role":"user","content":[{"type":"input_text","text":")" + message +
               "\"}]}");
      emit("event_msg", R"({"type":"user_message","message":")" + message + R"(","images":[]})");
      // Only a reply is also recorded as a completed item, with the same text. Clearing the list
      // afterwards keeps the next turn from answering again.
      if (!asked.empty()) {
        emit("event_msg", R"({"type":"item_completed","thread_id":")" + session +
                              R"(","turn_id":")" + turn +
                              R"(","item":{"type":"UserMessage","id":")" + uuid() +
                              R"(","content":[{"type":"text","text":")" + message + "\"}]}}");
        asked.clear();
      }
      const int steps = integer(1, 8);
      // The size test here keeps large tool outputs from carrying a session far beyond its target.
      for (int step = 0; step < steps && written < target; ++step) {
        emit("response_item", reasoning());
        emit("event_msg", R"({"type":"agent_reasoning","text":")" + text(40, 400) + "\"}");
        const std::string call = "call_" + token(24);
        // The arguments are JSON inside a JSON string, so the whole object passes through
        // quoted(), including the escapes within the command text. The call id links this record
        // to its output below.
        emit("response_item", R"({"type":"function_call","name":"shell","arguments":")" +
                                  quoted(R"({"command":["bash","-lc",")" + text(10, 200) +
                                         R"("],"workdir":"/home/dev/src/app"})") +
                                  R"(","call_id":")" + call + "\"}");
        // The tool's running time, which separates the call from its output.
        time_ += seconds(0.5, 60);
        const std::uint64_t bytes = outputBytes();
        // The text takes half of the drawn size plus up to 16 bytes, before escaping adds to it:
        // 6000 gives 3000 to 3016.
        emit("response_item",
             R"({"type":"function_call_output","call_id":")" + call + R"(","output":")" +
                 quoted(R"({"output":")" + text(bytes / 2, bytes / 2 + 16) +
                        R"(","metadata":{"exit_code":0,"duration_seconds":0.4}})") +
                 "\"}");
        emit("event_msg", tokenCount());
      }
      // The flag is tested first, so a session without questions makes no draw here. Changing the
      // flag therefore changes the random sequence that follows.
      if (questions_ && chance(0.2)) {
        const std::string call = "call_" + token(24);
        emit(
            "response_item",
            R"({"type":"function_call","name":"request_user_input","arguments":")" +
                quoted(
                    R"({"questions":[{"id":"approach","header":"Approach","question":"Which approach?","options":[{"label":"Refactor"},{"label":"Patch"}]}]})") +
                R"(","call_id":")" + call + "\"}");
        // The wait for the user's answer, up to a quarter of an hour. A declined question still
        // gets an output, with an empty answers object.
        time_ += seconds(5, 900);
        const bool declined = chance(0.1);
        emit("response_item",
             R"({"type":"function_call_output","call_id":")" + call + R"(","output":")" +
                 quoted(declined ? R"({"answers":{}})"
                                 : R"({"answers":{"approach":{"answers":["Refactor"]}}})") +
                 "\"}");
      }
      // Independent of the session's question flag, which governs only the blocking questions
      // above. If this turn reaches the target, the session ends with these unanswered.
      if (chance(0.02)) {
        // Asynchronous questions, answered by the next turn's first message.
        const std::string item = uuid();
        const int count = integer(1, 3);
        std::string list;
        for (int i = 0; i < count; ++i) {
          if (i > 0) list += ',';
          list += R"({"question":"Which option?"})";
          // The index must match the question's position in the list, because the reply identifies
          // it by item and index.
          asked.emplace_back(item, i);
        }
        emit("event_msg", R"({"type":"item_completed","thread_id":")" + session +
                              R"(","turn_id":")" + turn +
                              R"(","item":{"type":"AgentMessage","id":")" + item +
                              R"(","delivery":"async","questions":[)" + list + "]}}");
      }
      // An aborted turn gets neither an answer nor a task_complete record.
      if (chance(0.05)) {
        emit("event_msg",
             R"({"type":"turn_aborted","turn_id":")" + turn + R"(","reason":"interrupted"})");
      } else {
        // The answer is stored in three records, so 3000 bytes of it add more than 9000 to the
        // file.
        const std::string answer = text(100, 3000);
        emit("response_item",
             R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                 answer + "\"}]}");
        emit("event_msg", R"({"type":"agent_message","message":")" + answer + "\"}");
        emit("event_msg", R"({"type":"task_complete","turn_id":")" + turn +
                              R"(","last_agent_message":")" + answer + "\"}");
      }
      // The user's pause before the next prompt: mostly short, sometimes hours.
      time_ += chance(0.1) ? seconds(3600, 20000) : seconds(5, 1800);
    }
    return written;
  }

 private:
  std::string stamp() { return formatISO8601(Date::fromSecondsSince1970(time_), true); }

  std::string sessionMeta(const std::string& session, bool subagent) {
    // The value is inserted without quotes around it, since it is an object for a sub-agent and a
    // string otherwise; the string brings its own.
    const std::string source =
        subagent ? R"({"subagent":{"thread_spawn":{"parent_thread_id":")" + uuid() + "\"}}}"
                 : "\"cli\"";
    return R"({"id":")" + session + R"(","timestamp":")" + stamp() +
           R"(","cwd":"/home/dev/src/app","originator":"codex_cli_rs","cli_version":"0.50.0",)"
           R"("instructions":")" +
           text(2000, 8000) + R"(","source":)" + source +
           R"(,"model_provider":"openai","git":{"commit_hash":")" + token(40) +
           R"(","branch":"main","repository_url":"git@example.com:dev/app.git"}})";
  }

  std::string turnContext() {
    return R"({"cwd":"/home/dev/src/app","approval_policy":"on-request",)"
           R"("sandbox_policy":{"type":"workspace-write","network_access":false},)"
           R"("model":"gpt-5-codex","effort":"high","summary":"auto"})";
  }

  std::string reasoning() {
    // The long filler consists of letters and digits, so it needs no escaping.
    return R"({"type":"reasoning","summary":[{"type":"summary_text","text":")" + text(40, 400) +
           R"("}],"content":null,"encrypted_content":"gAAAAA)" + token(integer(1000, 8000)) + "\"}";
  }

  std::string tokenCount() {
    return R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(size(1000, 200000)) + R"(,"cached_input_tokens":0,"output_tokens":)" +
           std::to_string(size(10, 4000)) +
           R"(,"total_tokens":0},"model_context_window":272000},)"
           R"("rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300}}})";
  }

  std::string reply(const std::vector<std::pair<std::string, int>>& asked) {
    // Written out with two levels of escaping, because the caller puts the result straight into a
    // JSON string. The first decoding gives a list of objects, and decoding a questionItemId again
    // gives the array of name, item and index. Items are UUIDs here and need no escaping.
    std::string replies;
    for (const auto& [item, index] : asked) {
      if (!replies.empty()) replies += ',';
      replies += R"({\"questionItemId\":\"[\\\"request_user_input_async\\\",\\\")" + item +
                 R"(\\\",)" + std::to_string(index) + R"(]\",\"answer\":\"Yes\"})";
    }
    return "<send_user_message_question_reply>[" + replies + "]</send_user_message_question_reply>";
  }

  std::uint64_t outputBytes() {
    // The second draw happens only when the first fails: 1% of outputs are huge, 9.9% large and
    // the remaining 89.1% at most 6000 bytes.
    if (chance(0.01)) return size(256 * 1024, 2 * kMiB);
    if (chance(0.1)) return size(20 * 1024, 200 * 1024);
    return size(100, 6000);
  }

  double time_ = 0;
  bool questions_ = false;
};

std::string markerText(const RolloutCorpusOptions& options) {
  // Identifies a corpus by its options and a format version. If the writer's output changes for
  // equal options, this text has to change too, or an older corpus will be taken for a current
  // one.
  return std::to_string(options.totalBytes) + " " + std::to_string(options.seed) + " " +
         std::to_string(options.questionSessions) + " rollouts v1\n";
}

}  // namespace

RolloutCorpus writeRolloutCorpus(const fs::path& codexHome, const RolloutCorpusOptions& options) {
  const fs::path marker = codexHome / ".rollout-corpus";
  const fs::path countsFile = codexHome / ".rollout-corpus-counts";
  {
    std::ifstream in(marker);
    std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RolloutCorpus corpus;
    std::ifstream counts(countsFile);
    // A missing marker reads as an empty string and does not match. All three counts must parse as
    // well; otherwise the corpus is built anew.
    if (existing == markerText(options) &&
        (counts >> corpus.files >> corpus.bytes >> corpus.questionFiles)) {
      return corpus;
    }
  }
  // The marker goes first, so a run that stops halfway cannot pass for a finished corpus. Other
  // content of the folder is left alone.
  fs::remove(marker);
  fs::remove_all(codexHome / "sessions");
  fs::remove_all(codexHome / "archived_sessions");

  Writer writer(options.seed);
  // One huge session, a few large, the rest spread over a long tail.
  const std::uint64_t total = options.totalBytes;
  // For a total of 100,000,000 these are 12, 5 and 5 million bytes. The other 78 million are
  // shared by 250 sessions, which makes 253 files. Rounding losses fall to the rest.
  std::vector<std::uint64_t> sizes = {total * 12 / 100, total * 5 / 100, total * 5 / 100};
  const std::uint64_t rest = total - std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
  const std::size_t count = std::max<std::size_t>(20, static_cast<std::size_t>(total / 400'000));
  std::vector<double> weights(count);
  for (double& weight : weights) weight = writer.lognormal();
  const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  for (double weight : weights) {
    // Dividing by the sum of the weights makes the shares add up to `rest`. The floor of 4000
    // bytes can lift the sum above it, most noticeably for small totals.
    sizes.push_back(std::max<std::uint64_t>(
        4000, static_cast<std::uint64_t>(static_cast<double>(rest) * weight / sum)));
  }

  RolloutCorpus corpus;
  double start = 1704067200;  // 2024-01-01
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Spreads the starts evenly over 600 days, the first one step after the base date and the last
    // at the end. With the minimum of 23 files a step is about 26 days.
    start += 3600.0 * 24 * 600 / static_cast<double>(sizes.size());
    const std::string session = writer.uuid();
    const std::string stamp = formatISO8601(Date::fromSecondsSince1970(start));
    // "2024-03-05T14:07:09Z" → folders 2024/03/05, name "rollout-2024-03-05T14-07-09-<uuid>".
    std::string name = "rollout-" + stamp.substr(0, 19) + "-" + session + ".jsonl";
    // "rollout-" takes 8 characters and the date with its T another 11, so positions 19 to 26 hold
    // just the time, whose colons become hyphens.
    std::replace(name.begin() + 19, name.begin() + 27, ':', '-');
    // Indexes 3, 10, 17 and so on go to one flat archive folder without date levels. The three big
    // sessions, 0 to 2, therefore stay in the dated tree.
    const bool archived = i % 7 == 3;
    const fs::path folder = archived ? codexHome / "archived_sessions"
                                     : codexHome / "sessions" / stamp.substr(0, 4) /
                                           stamp.substr(5, 2) / stamp.substr(8, 2);
    fs::create_directories(folder);
    const bool questions = writer.chance(options.questionSessions);
    // Adds what was written rather than what was planned, as sessions overshoot their targets.
    corpus.bytes +=
        writer.writeSession(folder / name, session, sizes[i], questions, i % 40 == 11, start);
    ++corpus.files;
    if (questions) ++corpus.questionFiles;
  }
  // Each temporary stream closes at the end of its statement, so the counts are on file before the
  // marker that vouches for them.
  std::ofstream(countsFile) << corpus.files << ' ' << corpus.bytes << ' ' << corpus.questionFiles
                            << '\n';
  std::ofstream(marker) << markerText(options);
  return corpus;
}

}  // namespace qm::bench
