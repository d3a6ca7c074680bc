// Decoding the end of a Codex rollout file: which state its latest turn is in. Lines are visited
// from the newest backwards, filtered by byte patterns before any JSON is parsed, and the scan
// stops at the first record that settles the answer.

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "base/json.h"
#include "observers/codex/codex_rollout_observer.h"
#include "observers/codex/thread_json.h"

namespace qm {
namespace {

constexpr char kLineSeparator = '\n';

// Codex asks the user from a plain "request_user_input" tool and, since 0.177, from the same tool
// inside its "message_user" namespace. A same-named tool of any other namespace (an MCP server's,
// say) is not Codex waiting for the user.
bool isUserInputNamespace(const std::optional<std::string>& nameSpace) {
  return !nameSpace || *nameSpace == "message_user";
}

// A line holding none of these is never decoded.
constexpr std::array<std::string_view, 6> kRelevanceMarkers = {
    "function_call", "task_started",  "task_complete",
    "turn_aborted",  "\"questions\"", "<send_user_message_question_reply>",
};

constexpr std::size_t kIgnorableHeadBytes = 192;
constexpr std::size_t kLongLineBytes = 4096;

constexpr std::string_view kP1 = "{\"timestamp\":\"";
constexpr std::string_view kP2 = ",\"type\":\"";
constexpr std::string_view kP3 = "compacted\",\"payload\":{";
constexpr std::string_view kP4 = "world_state\",\"payload\":{";
constexpr std::string_view kP5 = "response_item\",\"payload\":{\"type\":\"";
constexpr std::string_view kP6 = "reasoning\"";
constexpr std::string_view kP7 = "custom_tool_call\"";
constexpr std::string_view kP8 = "custom_tool_call_output\"";

// memmem and memrchr must not be handed the null data of an empty view.
bool containsBytes(std::string_view haystack, std::string_view needle) {
  if (haystack.empty()) return needle.empty();
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// The position of the last separator among the first `count` bytes, or npos.
std::size_t lastSeparator(std::string_view bytes, std::size_t count) {
  if (count == 0) return std::string_view::npos;
  const void* found = ::memrchr(bytes.data(), kLineSeparator, count);
  return found == nullptr
             ? std::string_view::npos
             : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

// ---- Records ----
// Keys are read exactly as written. An optional key holding null counts as absent; a key of the
// wrong type, or a missing required key, makes the whole line undecodable.

struct ContentPart {
  std::optional<std::string> text;
};

struct Item {
  std::string type;
  std::string id;
  std::optional<std::string> delivery;
  std::optional<std::size_t> questionCount;  // only the number of questions is used
};

struct Payload {
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> nameSpace;  // "namespace"
  std::optional<std::string> callID;     // "call_id"
  std::optional<std::string> turnID;     // "turn_id"
  std::optional<Item> item;
  std::optional<std::string> role;
  std::optional<std::vector<ContentPart>> content;
  std::optional<std::string> lastAgentMessage;  // "last_agent_message"
};

struct Record {
  std::string type;
  Payload payload;
};

class Decoding {
 public:
  bool failed = false;

  const Json* optionalValue(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    return value == nullptr || value->is_null() ? nullptr : value;
  }

  std::optional<std::string> optionalText(const Json& object, std::string_view key) {
    const Json* value = optionalValue(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
      failed = true;
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  std::string requiredText(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    if (value == nullptr || !value->is_string()) {
      failed = true;
      return {};
    }
    return value->get<std::string>();
  }

  std::optional<Item> item(const Json& object) {
    const Json* value = optionalValue(object, "item");
    if (value == nullptr) return std::nullopt;
    if (!value->is_object()) {
      failed = true;
      return std::nullopt;
    }
    Item item;
    item.type = requiredText(*value, "type");
    item.id = requiredText(*value, "id");
    item.delivery = optionalText(*value, "delivery");
    if (const Json* questions = optionalValue(*value, "questions")) {
      if (questions->is_array()) {
        item.questionCount = questions->size();
      } else {
        failed = true;
      }
    }
    return item;
  }

  std::optional<std::vector<ContentPart>> content(const Json& object) {
    const Json* value = optionalValue(object, "content");
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) {
      failed = true;
      return std::nullopt;
    }
    std::vector<ContentPart> parts;
    parts.reserve(value->size());
    for (const Json& element : *value) {
      if (!element.is_object()) {
        failed = true;
        return std::nullopt;
      }
      parts.push_back(ContentPart{optionalText(element, "text")});
    }
    return parts;
  }
};

std::optional<Record> decodeRecord(std::string_view line) {
  const std::optional<Json> json = parseJsonValue(line);
  if (!json || !json->is_object()) return std::nullopt;
  Decoding decoding;
  Record record;
  record.type = decoding.requiredText(*json, "type");
  const Json* payload = jsonMember(*json, "payload");
  if (decoding.failed || payload == nullptr || !payload->is_object()) return std::nullopt;
  Payload& p = record.payload;
  p.type = decoding.requiredText(*payload, "type");
  p.name = decoding.optionalText(*payload, "name");
  p.nameSpace = decoding.optionalText(*payload, "namespace");
  p.callID = decoding.optionalText(*payload, "call_id");
  p.turnID = decoding.optionalText(*payload, "turn_id");
  p.item = decoding.item(*payload);
  p.role = decoding.optionalText(*payload, "role");
  p.content = decoding.content(*payload);
  p.lastAgentMessage = decoding.optionalText(*payload, "last_agent_message");
  if (decoding.failed) return std::nullopt;
  return record;
}

// ---- The scan ----

using Snapshot = CodexRolloutObserver::Snapshot;

struct PendingCompletion {
  std::string turnID;
  std::optional<std::string> turnStatus;
};

class TailScan {
 public:
  // A result ends the scan.
  std::optional<Snapshot> handle(const Record& record) {
    const Payload& payload = record.payload;
    if (record.type == "event_msg") {
      if (payload.type == "task_complete") {
        if (pending_) return finish(false);
        if (!payload.turnID) return settled(SessionStatus::idle, std::nullopt, std::nullopt, {});
        const bool hasMessage = payload.lastAgentMessage && !payload.lastAgentMessage->empty();
        pending_ = PendingCompletion{
            *payload.turnID, hasMessage ? std::optional<std::string>("completed") : std::nullopt};
        return std::nullopt;
      }
      if (payload.type == "turn_aborted") {
        if (pending_) return finish(false);
        return settled(SessionStatus::idle, payload.turnID, "interrupted", {});
      }
      if (payload.type == "task_started") {
        if (pending_) return finish(payload.turnID && *payload.turnID == pending_->turnID);
        std::set<std::string> ids = openRequests_;
        if (payload.turnID) {
          if (const auto found = questionsByTurn_.find(*payload.turnID);
              found != questionsByTurn_.end()) {
            ids.insert(found->second.begin(), found->second.end());
          }
        }
        const SessionStatus status =
            ids.empty() ? SessionStatus::working : SessionStatus::needsAttention;
        return settled(status, payload.turnID, "inProgress", std::move(ids));
      }
      if (payload.type == "item_completed") {
        const auto& item = payload.item;
        if (item && item->type == "AgentMessage" && item->delivery == "async" &&
            item->questionCount.value_or(0) >= 1 && payload.turnID) {
          std::set<std::string>& questions = questionsByTurn_[*payload.turnID];
          for (std::size_t index = 0; index < *item->questionCount; ++index) {
            std::string id = item->id + "#" + std::to_string(index);
            if (!repliedQuestions_.contains(id)) questions.insert(std::move(id));
          }
        }
      }
      return std::nullopt;
    }
    if (record.type == "response_item") {
      if (payload.type == "message") {
        if (payload.role == "user" && payload.content) {
          for (const ContentPart& part : *payload.content) {
            std::set<std::string> replied = repliedQuestionIDs(part.text.value_or(std::string()));
            repliedQuestions_.merge(replied);
          }
        }
      } else if (payload.type == "function_call_output") {
        if (payload.callID) answeredCalls_.insert(*payload.callID);
      } else if (payload.type == "function_call") {
        if (payload.name == "request_user_input" && isUserInputNamespace(payload.nameSpace) &&
            payload.callID && !answeredCalls_.contains(*payload.callID)) {
          openRequests_.insert("rollout-call:" + *payload.callID);
        }
      }
    }
    return std::nullopt;
  }

  // The window is exhausted without a settling record.
  Snapshot end() {
    if (pending_) return finish(false);
    return Snapshot{};
  }

 private:
  static Snapshot settled(SessionStatus status, std::optional<std::string> turnID,
                          std::optional<std::string> turnStatus, std::set<std::string> ids) {
    return Snapshot{status, std::move(turnID), std::move(turnStatus), std::move(ids), false};
  }

  // Open input requests belong to the running turn, so a finished turn reports only its
  // unanswered questions.
  Snapshot finish(bool turnStartMatched) {
    std::set<std::string> questions;
    if (const auto found = questionsByTurn_.find(pending_->turnID);
        found != questionsByTurn_.end()) {
      questions = found->second;
    }
    const SessionStatus status =
        questions.empty() ? SessionStatus::idle : SessionStatus::needsAttention;
    return Snapshot{status, pending_->turnID, pending_->turnStatus, std::move(questions),
                    !turnStartMatched};
  }

  std::set<std::string> answeredCalls_;
  std::set<std::string> repliedQuestions_;
  std::set<std::string> openRequests_;
  std::map<std::string, std::set<std::string>> questionsByTurn_;
  std::optional<PendingCompletion> pending_;
};

// Closes the descriptor on every way out; an error from closing is of no use to a reader.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool CodexRolloutObserver::isIgnorableLine(std::string_view line) {
  // Every pattern is ASCII, so comparing raw bytes gives the same answer as comparing the head
  // decoded as UTF-8 with invalid sequences replaced.
  const std::string_view head = line.substr(0, kIgnorableHeadBytes);
  if (!head.starts_with(kP1)) return false;
  const std::size_t type = head.find(kP2);
  if (type == std::string_view::npos) return false;
  const std::string_view rest = head.substr(type + kP2.size());
  if (rest.starts_with(kP3) || rest.starts_with(kP4)) return true;
  if (!rest.starts_with(kP5)) return false;
  const std::string_view kind = rest.substr(kP5.size());
  return kind.starts_with(kP6) || kind.starts_with(kP7) || kind.starts_with(kP8);
}

bool CodexRolloutObserver::isRelevantLine(std::string_view line) {
  if (line.size() >= kLongLineBytes && isIgnorableLine(line)) return false;
  for (std::string_view marker : kRelevanceMarkers) {
    if (containsBytes(line, marker)) return true;
  }
  return false;
}

CodexRolloutObserver::Snapshot CodexRolloutObserver::snapshot(std::string_view bytes,
                                                              bool startsMidFile) {
  // Bytes after the last separator belong to a line still being written.
  std::size_t end = lastSeparator(bytes, bytes.size());
  if (end == std::string_view::npos) return Snapshot{};
  TailScan scan;
  while (true) {
    std::string_view line;
    bool last = false;
    const std::size_t previous = lastSeparator(bytes, end);
    if (previous != std::string_view::npos) {
      line = bytes.substr(previous + 1, end - previous - 1);
    } else if (startsMidFile) {
      break;  // the window's first line is cut
    } else {
      line = bytes.substr(0, end);
      last = true;
    }
    if (isRelevantLine(line)) {
      if (const std::optional<Record> record = decodeRecord(line)) {
        if (std::optional<Snapshot> result = scan.handle(*record)) return std::move(*result);
      }
    }
    if (last) break;
    end = previous;
  }
  return scan.end();
}

std::optional<CodexRolloutObserver::Snapshot> CodexRolloutObserver::readTail(
    int fd, const struct stat& status, std::int64_t limit) {
  const std::int64_t size = status.st_size;
  const std::int64_t offset = size > limit ? size - limit : 0;
  const std::size_t wanted = static_cast<std::size_t>(size - offset);
  // Not zero-filled first: up to 8 MiB are read on every changed file.
  const std::unique_ptr<char[]> bytes(new char[wanted == 0 ? 1 : wanted]);
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t count = ::pread(fd, bytes.get() + filled, wanted - filled,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;  // the file is shorter now
    filled += static_cast<std::size_t>(count);
  }
  return snapshot(std::string_view(bytes.get(), filled), size > limit);
}

std::optional<CodexRolloutObserver::Snapshot> CodexRolloutObserver::readSnapshot(
    const std::string& path, std::uint64_t device, std::uint64_t inode) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::nullopt;
  // Only the very file the writer holds open, and only one of the current user.
  if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
      static_cast<std::uint64_t>(status.st_dev) != device ||
      static_cast<std::uint64_t>(status.st_ino) != inode || status.st_size < 0) {
    return std::nullopt;
  }
  std::optional<Snapshot> first = readTail(file.get(), status, kFirstTailLimit);
  if (!first) return std::nullopt;
  const bool undecided = first->status == SessionStatus::unknown || first->missingTurnStart;
  if (undecided && status.st_size > kFirstTailLimit) {
    return readTail(file.get(), status, kSecondTailLimit);
  }
  return first;
}

}  // namespace qm
