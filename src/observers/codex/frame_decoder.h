#pragma once
// Cuts the Codex desktop app's byte stream into its messages. Each message is a frame: a 4-byte
// little-endian payload length (1 to 64 MiB) followed by that many bytes of UTF-8 JSON whose top
// level is an object. Sans-I/O: the connection hands over whatever bytes it read.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qm {

struct FrameDecoder {
  static constexpr std::uint32_t maximumFrameLength = 67'108'864;

  // A frame whose payload is not valid JSON; carries the parser's explanation.
  class ParseError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Bytes received and not yet consumed. Between calls it holds at most one incomplete frame.
  // The owner empties it whenever the connection closes.
  std::string buffer;

  // Appends `bytes` and returns every complete frame's object, in stream order.
  // Throws ObservationError::invalidUpdate for a length out of range (as soon as the 4 length
  // bytes are in, without waiting for the payload) or a payload that is not an object, and
  // ParseError for malformed JSON. On failure the frames completed in this call are dropped and
  // the bad frame stays at the head of `buffer`, so the same failure repeats until it is emptied.
  std::vector<Json> append(std::string_view bytes);

  // One frame carrying `payload`: its length as 4 little-endian bytes, then the payload.
  static std::string frame(std::string_view payload);
};

}  // namespace qm
