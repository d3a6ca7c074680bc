/*
 * Plays the desktop app's side of a framed JSON protocol. `process` cuts the inbox into messages,
 * stores them and lets `answer` reply to initialize requests and to follows of held threads.
 * `follows`, `messages` and `answered` scan the stored messages, so they cover everything since
 * construction. `threads`, `revisions` and `version` are open to the test and are read when a
 * broadcast is built.
 */
#include "support/fake_codex_desktop_app.h"

#include <sys/stat.h>

#include <stdexcept>
#include <utility>

namespace qm::test {

namespace {

std::filesystem::path ipcSocket(const std::filesystem::path& codexHome) {
  const std::filesystem::path folder = codexHome / "ipc";
  std::filesystem::create_directories(folder);
  // create_directories leaves an existing folder's mode alone and applies the umask to a new one,
  // so the mode is set explicitly.
  if (::chmod(folder.c_str(), 0700) != 0) throw std::runtime_error("cannot protect " + folder.string());
  return folder / "ipc.sock";
}

}  // namespace

// `ipcSocket` runs as the argument is evaluated, so the folder exists before the server gets the
// path. The callback holds `this`, so the object must stay at one address.
FakeCodexDesktopApp::FakeCodexDesktopApp(const std::filesystem::path& codexHome)
    : server_(ipcSocket(codexHome), [this](Connection& connection) { process(connection); }) {}

FakeCodexDesktopApp::~FakeCodexDesktopApp() = default;

std::vector<std::pair<std::string, bool>> FakeCodexDesktopApp::follows() const {
  std::vector<std::pair<std::string, bool>> found;
  for (const Json& message : received_) {
    if (message.value("method", "") != "thread-stream-following-changed") continue;
    const Json& params = message.at("params");
    found.emplace_back(params.value("conversationId", ""), params.value("following", false));
  }
  return found;
}

std::vector<Json> FakeCodexDesktopApp::messages(std::string_view type) const {
  std::vector<Json> found;
  for (const Json& message : received_) {
    if (message.value("type", "") == type) found.push_back(message);
  }
  return found;
}

void FakeCodexDesktopApp::sendJson(const Json& message) { sendRaw(frame(message.dump())); }

void FakeCodexDesktopApp::sendRaw(std::string_view bytes) {
  if (Connection* connection = server_.newestOpen()) FakeSocketServer::send(*connection, bytes);
}

void FakeCodexDesktopApp::sendSnapshot(const std::string& conversationID) {
  sendJson(snapshotOf(conversationID));
}

Json FakeCodexDesktopApp::snapshotOf(const std::string& conversationID) const {
  // Works on a copy, so stamping the id leaves the held state as the test wrote it. `at` throws
  // std::out_of_range for a thread not held.
  Json state = threads.at(conversationID);
  state["id"] = conversationID;
  return stateChanged(conversationID, snapshot(revision(conversationID), std::move(state)),
                      version);
}

void FakeCodexDesktopApp::sendPatches(const std::string& conversationID, const Json& list) {
  // With no revision set, the first call sends the step from 1 to 2 and stores 2. The held state
  // does not change, so a later snapshot shows revision 2 with whatever `threads` then contains.
  const std::int64_t base = revision(conversationID);
  revisions[conversationID] = base + 1;
  sendJson(stateChanged(conversationID, patches(base, base + 1, list), version));
}

void FakeCodexDesktopApp::closeConnections() { server_.closeAll(); }

Json FakeCodexDesktopApp::sendMarker() {
  // The counter is raised first, so ids run "marker-1", "marker-2" and so on, which lets
  // `answered` tell the replies apart.
  const Json marker = "marker-" + std::to_string(++markers_);
  sendJson(Json{{"type", "client-discovery-request"}, {"requestId", marker}});
  return marker;
}

bool FakeCodexDesktopApp::answered(const Json& marker) const {
  for (const Json& message : received_) {
    if (message.value("type", "") == "client-discovery-response" &&
        message.value("requestId", Json()) == marker) {
      return true;
    }
  }
  return false;
}

Json FakeCodexDesktopApp::stateChanged(const std::string& conversationID, Json change,
                                       int version, const std::string& source) {
  return Json{{"type", "broadcast"},
              {"method", "thread-stream-state-changed"},
              {"version", version},
              {"sourceClientId", source},
              {"params",
               {{"conversationId", conversationID}, {"hostId", "local"}, {"change", change}}}};
}

Json FakeCodexDesktopApp::snapshot(std::int64_t revision, Json conversationState) {
  return Json{{"type", "snapshot"},
              {"revision", revision},
              {"conversationState", std::move(conversationState)}};
}

Json FakeCodexDesktopApp::patches(std::int64_t baseRevision, std::int64_t revision, Json list) {
  return Json{{"type", "patches"},
              {"revision", revision},
              {"baseRevision", baseRevision},
              {"patches", std::move(list)}};
}

std::string FakeCodexDesktopApp::frame(std::string_view payload) {
  std::string bytes;
  const auto length = static_cast<std::uint32_t>(payload.size());
  // Lowest byte first: a payload of 1000 bytes (0x3E8) gets the prefix E8 03 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  bytes += payload;
  return bytes;
}

std::int64_t FakeCodexDesktopApp::revision(const std::string& conversationID) const {
  auto found = revisions.find(conversationID);
  return found == revisions.end() ? 1 : found->second;
}

void FakeCodexDesktopApp::process(Connection& connection) {
  while (connection.open && connection.inbox.size() >= 4) {
    std::uint32_t length = 0;
    // Starts at the highest byte, so E8 03 00 00 builds up as 0, 0, 3, 1000. The cast keeps bytes
    // from 0x80 up from being sign-extended.
    for (int i = 3; i >= 0; --i) {
      length = (length << 8) | static_cast<unsigned char>(connection.inbox[i]);
    }
    // The sum is made in std::size_t because a 32-bit one could wrap for lengths near the maximum.
    // An incomplete message waits for the next call.
    if (connection.inbox.size() < 4 + std::size_t{length}) return;
    payloads_.push_back(connection.inbox.substr(4, length));
    connection.inbox.erase(0, 4 + std::size_t{length});
    // Unparsable payloads are stored too, as discarded values, so an index means the same message
    // in both lists. `answer` gets a reference into `received_` and must not append to it.
    received_.push_back(Json::parse(payloads_.back(), nullptr, false));
    answer(connection, received_.back());
  }
}

void FakeCodexDesktopApp::answer(const Connection& connection, const Json& message) {
  auto reply = [&connection](const Json& answer) {
    FakeSocketServer::send(connection, frame(answer.dump()));
  };
  if (!message.is_object()) return;
  const std::string type = message.value("type", "");
  const std::string method = message.value("method", "");
  if (type == "request" && method == "initialize") {
    if (initialize == Initialize::silent) return;
    reply(Json{{"type", "response"},
                  {"requestId", message.value("requestId", Json())},
                  {"method", "initialize"},
                  {"resultType", initialize == Initialize::success ? "success" : "error"},
                  {"result", Json::object()}});
  } else if (type == "broadcast" && method == "thread-stream-following-changed") {
    const Json& params = message.at("params");
    const std::string conversationID = params.value("conversationId", "");
    // An unfollow or a thread not held gets nothing; the check of `threads` also keeps `at` in
    // `snapshotOf` from throwing.
    if (snapshotWhenFollowed && params.value("following", false) &&
        threads.contains(conversationID)) {
      reply(snapshotOf(conversationID));
    }
  }
}

}  // namespace qm::test
