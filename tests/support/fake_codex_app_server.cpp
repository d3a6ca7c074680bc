/*
 * Plays a WebSocket server that speaks JSON-RPC. Bytes gather in a connection's inbox; `process`
 * first has `upgrade` complete the HTTP handshake, then cuts the inbox into frames, records what
 * arrives and passes requests to `answer`, which replies from `script`. `script` and `intercept`
 * are read at the moment of use, so a test can change them between requests. Sends started by the
 * test go to the newest open connection, whereas answers go to the one that asked.
 */
#include "support/fake_codex_app_server.h"

#include <algorithm>
#include <cctype>

#include "base/crypto.h"
#include "base/encoding.h"

namespace qm::test {

namespace {

// The WebSocket protocol fixes this value: the client hashes its key with the same text, so a
// change here makes it reject the upgrade.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The value of header `name` (matched ignoring ASCII case) in an HTTP request head.
std::string headerValue(std::string_view head, std::string_view name) {
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // Comparing the length first keeps std::equal inside the line: "Sec-WebSocket-Key" has 17
    // characters, so the colon must be at index 17. A line without a colon gives npos and does not
    // match.
    if (colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    start = end + 2;
  }
  return {};
}

}  // namespace

FakeCodexAppServer::FakeCodexAppServer(std::filesystem::path path)
    : server_(std::move(path), [this](Connection& connection) { process(connection); }) {}

FakeCodexAppServer::~FakeCodexAppServer() = default;

// Replaces the earlier pages and threads. `cursor` is the key of the page being filled. Five
// threads with a page size of 2 give "" with two ids, "cursor-1" with two, and "cursor-2" with one
// and no next cursor; four threads also reach "cursor-2", which is then empty.
void FakeCodexAppServer::serveThreads(const std::vector<Json>& threads, std::size_t pageSize) {
  script.pages.clear();
  script.threads.clear();
  std::string cursor;
  Page page;
  int pageNumber = 0;
  for (const Json& thread : threads) {
    const std::string id = thread.at("id").get<std::string>();
    script.threads[id] = thread;
    page.ids.push_back(id);
    if (page.ids.size() == pageSize) {
      page.nextCursor = "cursor-" + std::to_string(++pageNumber);
      // Copied before the page is moved away, since it becomes the next page's key.
      const std::string next = *page.nextCursor;
      script.pages[cursor] = std::move(page);
      page = Page{};
      cursor = next;
    }
  }
  // Stored even when empty, so an empty list still has a first page.
  script.pages[cursor] = std::move(page);
}

std::vector<Json> FakeCodexAppServer::requests(std::string_view method) const {
  std::vector<Json> found;
  for (const Json& message : received_) {
    // Notifications have no id and are left out. Text that failed to parse is not an object, so
    // `contains` is false and `value`, which throws on non-objects, is not reached.
    if (message.contains("id") && message.value("method", "") == method) found.push_back(message);
  }
  return found;
}

void FakeCodexAppServer::sendJson(const Json& message) { sendRaw(frame(1, message.dump())); }

void FakeCodexAppServer::sendRaw(std::string_view bytes) {
  if (Connection* connection = server_.newestOpen()) FakeSocketServer::send(*connection, bytes);
}

void FakeCodexAppServer::closeConnections() { server_.closeAll(); }

std::string FakeCodexAppServer::frame(std::uint8_t opcode, std::string_view payload, bool fin) {
  std::string out;
  // The top bit marks a final fragment. Sizes up to 125 fit the second byte; 126 and 127 there
  // announce a big-endian length of 2 or 8 bytes. A 300-byte text frame starts 0x81, 126, 0x01,
  // 0x2C.
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  const std::uint64_t size = payload.size();
  if (size <= 125) {
    out.push_back(static_cast<char>(size));
  } else {
    const int width = size <= 0xFFFF ? 2 : 8;
    out.push_back(static_cast<char>(width == 2 ? 126 : 127));
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  }
  out += payload;
  return out;
}

Json FakeCodexAppServer::result(const Json& id, Json result) {
  return Json{{"id", id}, {"result", std::move(result)}};
}

Json FakeCodexAppServer::error(const Json& id, int code, std::string message) {
  return Json{{"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

// A call may find part of a frame or several: an incomplete one stays in the inbox until more
// bytes arrive, and complete ones are handled in a loop.
void FakeCodexAppServer::process(Connection& connection) {
  if (!connection.greeted && !upgrade(connection)) return;
  // Client frames: masked, unfragmented.
  while (connection.open && connection.inbox.size() >= 2) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(connection.inbox.data());
    const std::uint8_t opcode = bytes[0] & 0x0F;
    std::uint64_t size = bytes[1] & 0x7F;
    std::size_t offset = 2;
    if (size >= 126) {
      const std::size_t width = size == 126 ? 2 : 8;
      if (connection.inbox.size() < 2 + width) return;
      size = 0;
      for (std::size_t i = 0; i < width; ++i) size = (size << 8) | bytes[2 + i];
      offset += width;
    }
    // Four mask bytes precede the payload: a 5-byte payload needs 2 + 4 + 5 = 11 bytes.
    if (connection.inbox.size() < offset + 4 + size) return;
    const unsigned char* mask = bytes + offset;
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      payload[i] = static_cast<char>(bytes[offset + 4 + i] ^ mask[i % 4]);
    }
    // `bytes` and `mask` point into the inbox, so the payload has to be unmasked before this
    // erase.
    connection.inbox.erase(0, offset + 4 + size);
    if (opcode == 1) {
      // Bad JSON gives a discarded value instead of an exception; it is recorded but not answered.
      Json message = Json::parse(payload, nullptr, false);
      received_.push_back(message);
      if (message.is_object() && message.contains("id") && message.contains("method")) {
        answer(connection, message);
      }
    } else if (opcode == 10) {
      pongs_.push_back(payload);
    } else if (opcode == 8) {
      server_.close(connection);
    }
  }
}

bool FakeCodexAppServer::upgrade(Connection& connection) {
  const std::size_t end = connection.inbox.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = connection.inbox.substr(0, end + 4);
  switch (script.handshake) {
    case Handshake::silent:
      return false;
    case Handshake::close:
      server_.close(connection);
      return false;
    case Handshake::refuse:
      FakeSocketServer::send(connection, "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n");
      server_.close(connection);
      return false;
    case Handshake::accept:
      break;
  }
  // Only the head goes; frames sent right behind it remain for `process` to read in the same call.
  connection.inbox.erase(0, end + 4);
  const std::string accept =
      base64Encode(sha1(headerValue(head, "Sec-WebSocket-Key") + std::string(kAcceptGuid)));
  FakeSocketServer::send(connection,
           "HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
           "sec-websocket-accept: " + accept + "\r\n\r\n");
  connection.greeted = true;
  return true;
}

void FakeCodexAppServer::answer(Connection& connection, const Json& request) {
  // Runs before the silence check, so `intercept` sees silenced methods too.
  if (intercept && intercept(request)) return;
  const std::string method = request.value("method", "");
  if (script.silentMethods.contains(method)) return;
  const Json& id = request.at("id");
  const Json params = request.value("params", Json::object());
  Json reply;
  if (method == "initialize") {
    reply = script.initializeError
                ? Json{{"id", id}, {"error", *script.initializeError}}
                : result(id, {{"userAgent", "fake"}, {"platformFamily", "unix"}});
  } else if (method == "thread/loaded/list") {
    // A request without a cursor asks for "", the first page.
    const std::string cursor = params.value("cursor", "");
    const auto page = script.pages.find(cursor);
    if (page == script.pages.end()) {
      reply = error(id, -32600, "unknown cursor");
    } else {
      reply = result(id, {{"data", page->second.ids},
                          {"nextCursor", page->second.nextCursor ? Json(*page->second.nextCursor)
                                                                 : Json(nullptr)}});
    }
  } else if (method == "thread/read") {
    const auto thread = script.threads.find(params.value("threadId", ""));
    reply = thread == script.threads.end()
                ? error(id, -32600, "thread not loaded")
                : result(id, {{"thread", thread->second}});
  } else if (method == "account/read") {
    reply = script.account ? result(id, *script.account) : error(id, -32603, "account failed");
  } else if (method == "account/rateLimits/read") {
    reply = script.rateLimits
                ? result(id, *script.rateLimits)
                : error(id, -32600, "codex account authentication required to read rate limits");
  } else {
    reply = error(id, -32601, "method not found");
  }
  FakeSocketServer::send(connection, frame(1, reply.dump()));
}

}  // namespace qm::test
