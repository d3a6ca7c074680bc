/*
 * Received bytes collect in `buffer`; `append` walks whole frames from its front with an offset
 * and leaves an incomplete tail for the next call, while `frame` builds the same layout for
 * sending.
 */
#include "observers/codex/frame_decoder.h"

#include "sessions/observation_error.h"

namespace qm {

namespace {

constexpr std::size_t headerLength = 4;

std::uint32_t littleEndianLength(const char* bytes) {
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
  // bits. The bytes 00 01 00 00 give 256.
  auto byte = [bytes](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

}  // namespace

std::vector<Json> FrameDecoder::append(std::string_view bytes) {
  buffer.append(bytes);
  std::vector<Json> frames;
  // Consumed frames are cut off once at the end, so many small frames in one read stay linear.
  std::size_t offset = 0;
  // `offset` moves only after a frame was accepted, so here it still marks the bad one.
  auto fail = [&](auto error) {
    buffer.erase(0, offset);
    throw error;
  };
  while (buffer.size() - offset >= headerLength) {
    const std::uint32_t length = littleEndianLength(buffer.data() + offset);
    if (length == 0 || length > maximumFrameLength) fail(ObservationError::invalidUpdate());
    // The loop condition guarantees four bytes past `offset`, so this subtraction cannot wrap.
    if (buffer.size() - offset - headerLength < length) break;
    JsonParseResult parsed =
        parseJson(std::string_view(buffer).substr(offset + headerLength, length));
    if (!parsed) fail(ParseError(parsed.error));
    if (!parsed.value->is_object()) fail(ObservationError::invalidUpdate());
    frames.push_back(std::move(*parsed.value));
    offset += headerLength + length;
  }
  buffer.erase(0, offset);
  return frames;
}

std::string FrameDecoder::frame(std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(headerLength + payload.size());
  for (int shift = 0; shift < 32; shift += 8) {
    frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

}  // namespace qm
