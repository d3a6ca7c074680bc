#pragma once
// The client side of a WebSocket carried over a local stream socket, as far as the Codex daemons'
// JSON-RPC needs it: text messages, close, ping and pong. No extensions, no subprotocols, no binary
// messages. It does no I/O: the daemon client feeds received bytes in and writes what comes out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct LocalWebSocket {
  // One complete message from the server. Opcodes that reach the caller: text, close, ping, pong.
  struct Message {
    std::uint8_t opcode = 0;
    std::string payload;  // bytes; text is not checked for UTF-8 here

    friend bool operator==(const Message&, const Message&) = default;
  };

  static constexpr std::uint8_t continuationOpcode = 0;
  static constexpr std::uint8_t textOpcode = 1;
  static constexpr std::uint8_t closeOpcode = 8;
  static constexpr std::uint8_t pingOpcode = 9;
  static constexpr std::uint8_t pongOpcode = 10;

  // A single frame's payload and a reassembled message are each at most 8 MiB.
  static constexpr std::size_t maxPayloadBytes = 8'388'608;
  // Undecoded bytes held after an append: one maximal frame plus room for its header and more.
  static constexpr std::size_t maxBufferedBytes = 8'454'144;

  // `count` random bytes; the system's secure source unless a test injects its own.
  using RandomSource = std::function<std::string(std::size_t count)>;

  // The opening handshake request for `key` (16 random bytes, Base64-encoded, made by the caller).
  static std::string handshakeRequest(std::string_view key);

  // Whether the server's response header (everything up to and including the first empty line)
  // accepts the upgrade requested with `key`. Never fails otherwise.
  static bool acceptsHandshake(std::string_view header, std::string_view key);

  // One complete, unfragmented, masked client frame with a fresh masking key.
  static std::string encode(std::string_view payload, std::uint8_t opcode);
  static std::string encode(std::string_view payload, std::uint8_t opcode,
                            const RandomSource& random);

  // Appends received bytes and returns every message that became complete, in arrival order.
  // Throws ObservationError::invalidUpdate() on any protocol violation or limit; after a throw the
  // record must be discarded with its connection. Incomplete input just waits for more bytes.
  std::vector<Message> decode(std::string_view bytes);

  // Bytes received and not yet consumed as whole frames.
  std::string buffer;
  // The payload collected so far of a fragmented text message.
  std::string fragments;
  // Opcode of the message being reassembled; only text ever starts one.
  std::optional<std::uint8_t> fragmentOpcode;
};

}  // namespace qm
