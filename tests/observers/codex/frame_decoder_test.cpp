/*
 * Checks a decoder that takes a byte stream in pieces and returns the JSON objects of the frames
 * completed so far. The tests build input with header() and frame(), pass it to append() and then
 * look at the decoder's buffer, which carries unfinished or rejected bytes from one call to the
 * next. Two failures are told apart: invalidUpdate for a length out of range or a payload that is
 * no object, and the parser's own error for broken JSON.
 */
#include "observers/codex/frame_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sessions/observation_error.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string header(std::uint32_t length) {
  std::string bytes(4, '\0');
  // The lowest byte comes first, so 20 becomes 14 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return bytes;
}

std::string frame(std::string_view payload) {
  return header(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

// Only ObservationError is caught, so a ParseError escapes and fails the calling test instead of
// passing for invalidUpdate.
void expectInvalidUpdate(FrameDecoder& decoder, std::string_view bytes) {
  try {
    decoder.append(bytes);
    FAIL() << "expected invalidUpdate";
  } catch (const ObservationError& error) {
    EXPECT_EQ(error.kind(), ObservationError::Kind::invalidUpdate);
  }
}

TEST(FrameDecoder, DecodesAnEmptyObject) {
  FrameDecoder decoder;
  // The explicit size keeps the zero bytes of the length; read as a plain C string, the literal
  // would end after its first byte.
  EXPECT_THAT(decoder.append(std::string("\x02\x00\x00\x00{}", 6)), ElementsAre(Json::object()));
  EXPECT_THAT(decoder.buffer, IsEmpty());
}

TEST(FrameDecoder, AssemblesAFrameSplitAtEveryByte) {
  const std::string bytes = frame(R"({"type":"broadcast","n":[1,2]})");
  // At cut 0 the first call gets no bytes, and at the full size the second gets none, so empty
  // reads are covered too.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    FrameDecoder decoder;
    std::vector<Json> first = decoder.append(std::string_view(bytes).substr(0, cut));
    std::vector<Json> second = decoder.append(std::string_view(bytes).substr(cut));
    std::vector<Json> all = first;
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_EQ(all.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(all[0]["n"], Json::array({1, 2}));
    EXPECT_EQ(first.size(), cut == bytes.size() ? 1u : 0u);
    EXPECT_THAT(decoder.buffer, IsEmpty());
  }
}

TEST(FrameDecoder, TwoFramesInOneCallComeInOrderAndATailIsKept) {
  FrameDecoder decoder;
  const std::string next = header(20);
  const std::string bytes = frame(R"({"n":1})") + frame(R"({"n":2})") + next.substr(0, 3);
  EXPECT_THAT(decoder.append(bytes), ElementsAre(Json{{"n", 1}}, Json{{"n", 2}}));
  // Three bytes are one short of a length field, so nothing can be decided about this frame yet.
  EXPECT_EQ(decoder.buffer, next.substr(0, 3));
}

TEST(FrameDecoder, ManySmallFramesInOneRead) {
  FrameDecoder decoder;
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += frame(Json{{"n", i}}.dump());
  std::vector<Json> frames = decoder.append(bytes);
  ASSERT_EQ(frames.size(), 10000u);
  EXPECT_EQ(frames.back()["n"], 9999);
  EXPECT_THAT(decoder.buffer, IsEmpty());
}

TEST(FrameDecoder, LengthsOutOfRangeFailAtOnce) {
  for (std::uint32_t length : {0u, FrameDecoder::maximumFrameLength + 1, 0xffffffffu}) {
    FrameDecoder decoder;
    expectInvalidUpdate(decoder, header(length));
    // The bad frame stays at the head, so the failure repeats until the owner empties it.
    EXPECT_EQ(decoder.buffer, header(length));
    // Appending nothing still examines the bytes already held.
    expectInvalidUpdate(decoder, "");
  }
}

TEST(FrameDecoder, TheLargestLengthWaitsForItsPayload) {
  FrameDecoder decoder;
  EXPECT_THAT(decoder.append(header(FrameDecoder::maximumFrameLength)), IsEmpty());
  EXPECT_THAT(decoder.append("{\"a\":"), IsEmpty());
  // 4 length bytes and 5 payload bytes are held.
  EXPECT_EQ(decoder.buffer.size(), 9u);
}

TEST(FrameDecoder, AFrameOfExactly64MiBIsAssembledAndHandedToTheParser) {
  FrameDecoder decoder;
  const std::size_t size = FrameDecoder::maximumFrameLength;
  // The payload is broken right at its start, so the parser answers at once: its error (not
  // invalidUpdate, not waiting) shows that the length was accepted and the whole frame taken.
  // The Release benchmark decodes a valid frame of this size.
  std::string payload = "{x";
  payload.append(size - payload.size(), ' ');
  const std::string bytes = frame(payload);
  // Delivered in reads of 1 MiB, as the connection reads.
  for (std::size_t at = 0; at + (1u << 20) < bytes.size(); at += 1u << 20) {
    ASSERT_THAT(decoder.append(std::string_view(bytes).substr(at, 1u << 20)), IsEmpty());
  }
  // The 64 reads of 1 MiB leave the last 4 bytes of a frame of 64 MiB + 4, and only these complete
  // it.
  EXPECT_THROW(decoder.append(std::string_view(bytes).substr(bytes.size() - bytes.size() % (1u << 20))),
               FrameDecoder::ParseError);
}

TEST(FrameDecoder, APayloadThatIsNoObjectFails) {
  for (std::string payload : {"[1,2]", "\"text\"", "7", "null"}) {
    FrameDecoder decoder;
    expectInvalidUpdate(decoder, frame(payload));
    EXPECT_EQ(decoder.buffer, frame(payload));
  }
}

TEST(FrameDecoder, BrokenJsonFailsWithTheParserError) {
  // The 300 nested arrays are balanced. Had the parser accepted them, the error would be
  // invalidUpdate, since an array is no object; ParseError shows that the nesting depth itself is
  // refused.
  for (const std::string& payload : {std::string("{\"a\":"), std::string("{} x"),
                                     std::string("{}\0junk", 6),
                                     std::string("{\"a\":\"\xff\"}"),
                                     std::string(300, '[') + std::string(300, ']')}) {
    FrameDecoder decoder;
    EXPECT_THROW(decoder.append(frame(payload)), FrameDecoder::ParseError) << payload;
    // As with every failure, the bad frame stays at the head until the owner empties the buffer.
    EXPECT_EQ(decoder.buffer, frame(payload));
  }
}

TEST(FrameDecoder, FramesBeforeAFailureInTheSameCallAreDroppedAndTheBadFrameStays) {
  FrameDecoder decoder;
  const std::string bad = frame("[]");
  expectInvalidUpdate(decoder, frame(R"({"n":1})") + bad + frame(R"({"n":3})"));
  // The first frame has left the buffer although its object was lost with the exception, so a
  // later call cannot return it.
  EXPECT_EQ(decoder.buffer, bad + frame(R"({"n":3})"));
  decoder.buffer.clear();
  EXPECT_THAT(decoder.append(frame(R"({"n":4})")), ElementsAre(Json{{"n", 4}}));
}

}  // namespace
}  // namespace qm
