/*
 * Builds and checks the HTTP upgrade, then turns payloads into masked client frames and received
 * bytes into messages. `handshakeRequest` and `acceptsHandshake` must be given the same key, and
 * only bytes after the response header belong in `decode`. Between calls, `decode` keeps
 * incomplete frames in `buffer` and a text message split over several frames in `fragments` and
 * `fragmentOpcode`. A broken protocol rule leaves through `violation`, which can strike with that
 * state half updated.
 */
#include "observers/codex/local_web_socket.h"

#include <map>
#include <stdexcept>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "sessions/observation_error.h"

namespace qm {

namespace {

// Fixed by the WebSocket standard: the server shows it understood the upgrade by hashing the key
// joined with this text.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kMaxControlPayloadBytes = 125;
constexpr std::size_t kMaskingKeyBytes = 4;

// The pieces are views into `text`, which must outlive them. There is at least one piece even for
// empty text, so `lines.front()` below is valid. An empty separator would loop forever, as `start`
// would not advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

std::uint64_t bigEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t count) {
  // The test comes before the decrement, so the body sees count - 1 down to 0 and the highest byte
  // goes out first: 300 in two bytes is 01 2C.
  for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

[[noreturn]] void violation() { throw ObservationError::invalidUpdate(); }

}  // namespace

std::string LocalWebSocket::handshakeRequest(std::string_view key) {
  std::string request =
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: ";
  request += key;
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return request;
}

bool LocalWebSocket::acceptsHandshake(std::string_view header, std::string_view key) {
  if (!isValidUtf8(header)) return false;
  const std::vector<std::string_view> lines = split(header, "\r\n");

  std::vector<std::string_view> statusPieces;
  // Dropping empty pieces keeps the status code at index 1 even when several spaces precede it.
  for (std::string_view piece : split(lines.front(), " ")) {
    if (!piece.empty()) statusPieces.push_back(piece);
  }
  if (statusPieces.size() < 2 || statusPieces[1] != "101") return false;

  std::map<std::string, std::string> headers;
  // Header names ignore case, hence the lowercasing. A repeated header overwrites the earlier one,
  // and lines without a colon, such as the empty ones at the end, are skipped.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    headers[lowercased(lines[i].substr(0, colon))] = trimmedWhitespace(lines[i].substr(colon + 1));
  }

  std::string keyed(key);
  keyed += kAcceptGuid;
  const std::string expected = base64Encode(sha1(keyed));

  const auto accept = headers.find("sec-websocket-accept");
  // Base64 is case-sensitive, so this value must match exactly, unlike the two below.
  if (accept == headers.end() || accept->second != expected) return false;
  const auto upgrade = headers.find("upgrade");
  if (upgrade == headers.end() || lowercased(upgrade->second) != "websocket") return false;
  const auto connection = headers.find("connection");
  if (connection == headers.end()) return false;
  // Needs a named string because the pieces point into it. The header may list several tokens, as
  // in `keep-alive, Upgrade`, so one match is enough.
  const std::string connectionValue = lowercased(connection->second);
  for (std::string_view piece : split(connectionValue, ",")) {
    if (trimmedWhitespace(piece) == "upgrade") return true;
  }
  return false;
}

std::string LocalWebSocket::encode(std::string_view payload, std::uint8_t opcode) {
  return encode(payload, opcode, [](std::size_t count) { return randomBytes(count); });
}

std::string LocalWebSocket::encode(std::string_view payload, std::uint8_t opcode,
                                   const RandomSource& random) {
  const std::string maskingKey = random(kMaskingKeyBytes);
  // A shorter key would let the masking loop index past its end.
  if (maskingKey.size() != kMaskingKeyBytes) {
    throw std::length_error("random source returned the wrong number of bytes");
  }

  std::string frame;
  frame.reserve(2 + 8 + kMaskingKeyBytes + payload.size());
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const std::size_t length = payload.size();
  // The top bit of the second byte says the payload is masked; the rest is the length, or 126 or
  // 127 when 2 or 8 length bytes follow. A 200-byte payload gives FE 00 C8.
  if (length <= 125) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(0xFE));
    appendBigEndian(frame, length, 2);
  } else {
    frame.push_back(static_cast<char>(0xFF));
    appendBigEndian(frame, length, 8);
  }
  frame += maskingKey;
  for (std::size_t i = 0; i < length; ++i) {
    frame.push_back(static_cast<char>(payload[i] ^ maskingKey[i % kMaskingKeyBytes]));
  }
  return frame;
}

std::vector<LocalWebSocket::Message> LocalWebSocket::decode(std::string_view bytes) {
  // Checked before appending, so that one oversized read is refused without being copied in.
  if (buffer.size() > maxBufferedBytes || bytes.size() > maxBufferedBytes - buffer.size()) {
    violation();
  }
  buffer.append(bytes);

  std::vector<Message> messages;
  // Consumed frames are cut from the front once per call, not once per frame, so that many small
  // frames in one large read cost linear time.
  std::size_t offset = 0;
  while (buffer.size() - offset >= 2) {
    const auto* head = reinterpret_cast<const unsigned char*>(buffer.data() + offset);
    const std::size_t available = buffer.size() - offset;

    if (head[0] & 0x70) violation();  // reserved bits: no extension was negotiated
    const bool fin = (head[0] & 0x80) != 0;
    const std::uint8_t opcode = head[0] & 0x0F;
    if (head[1] & 0x80) violation();  // server frames are never masked
    const std::uint8_t lengthForm = head[1] & 0x7F;

    std::size_t headerSize = 2;
    std::uint64_t length = lengthForm;
    if (lengthForm == 127) {
      headerSize = 10;
      if (available < headerSize) break;
      length = bigEndian(head + 2, 8);
      // Refused as soon as the header is here, before any of the payload is held.
      if (length > maxPayloadBytes) violation();
    } else if (lengthForm == 126) {
      // Two bytes reach at most 65535, far below the payload limit, so only the 8-byte form checks
      // it.
      headerSize = 4;
      if (available < headerSize) break;
      length = bigEndian(head + 2, 2);
    }
    // `offset` has not moved yet, so the header is simply parsed again once more bytes arrive.
    if (available - headerSize < length) break;

    std::string payload = buffer.substr(offset + headerSize, length);
    offset += headerSize + length;

    switch (opcode) {
      case closeOpcode:
      case pingOpcode:
      case pongOpcode:
        // Control frames may arrive between the fragments of a text message; they are passed on at
        // once and leave the fragment state alone.
        if (!fin || payload.size() > kMaxControlPayloadBytes) violation();
        messages.push_back({opcode, std::move(payload)});
        break;
      case textOpcode:
        if (fragmentOpcode) violation();
        if (fin) {
          messages.push_back({opcode, std::move(payload)});
        } else {
          fragmentOpcode = opcode;
          fragments = std::move(payload);
        }
        break;
      case continuationOpcode:
        if (!fragmentOpcode) violation();
        // Each frame is already limited on its own; this bounds their sum, which could otherwise
        // grow without end.
        if (fragments.size() + payload.size() > maxPayloadBytes) violation();
        fragments += payload;
        if (fin) {
          messages.push_back({*fragmentOpcode, std::move(fragments)});
          fragments.clear();
          // Until this is reset, a new text frame counts as a violation.
          fragmentOpcode.reset();
        }
        break;
      default:  // binary, reserved data opcodes and reserved control opcodes
        violation();
    }
  }
  // Skipped when a violation throws, so `buffer` then still holds frames that were already
  // handled.
  buffer.erase(0, offset);
  return messages;
}

}  // namespace qm
