/*
 * Checks the client side of the WebSocket protocol without a connection: the upgrade request and
 * the test of its response, the encoding of masked client frames, and the decoding of unmasked
 * server frames. Handshake and encoding are static calls on plain strings, while decoding runs on
 * a LocalWebSocket that keeps unfinished bytes in buffer and the parts of a split message in
 * fragments and fragmentOpcode. Input is built byte by byte with bytes() and serverFrame(), so
 * that malformed frames can be made as easily as valid ones. Refusals by decode() are expected as
 * invalidUpdate.
 */
#include "observers/codex/local_web_socket.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sessions/observation_error.h"

namespace qm {
namespace {

using Message = LocalWebSocket::Message;

// The sample key and accept value of RFC 6455, section 1.3.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Taking unsigned values lets callers write bytes above 0x7F, such as 0x81, in a braced list
// without a narrowing error where char is signed.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// An unmasked server frame. `lengthForm` 0 picks the shortest form; 126 or 127 forces that form.
std::string serverFrame(bool fin, unsigned opcode, const std::string& payload,
                        unsigned lengthForm = 0) {
  std::string frame;
  // The top bit marks the last frame of a message and the low four bits hold the opcode: a whole
  // text frame starts with 0x81, its first fragment with 0x01.
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  const std::uint64_t n = payload.size();
  if (lengthForm == 0) lengthForm = n <= 125 ? 0 : n <= 0xFFFF ? 126 : 127;
  if (lengthForm == 0) {
    frame.push_back(static_cast<char>(n));
  } else {
    const int width = lengthForm == 126 ? 2 : 8;
    frame.push_back(static_cast<char>(lengthForm));
    // Highest byte first: a length of 300 in the 16-bit form gives 01 2C. The mask bit of the
    // length byte before it stays clear, as decode() refuses masked frames.
    for (int i = width - 1; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  return frame + payload;
}

std::string text(const std::string& payload) { return serverFrame(true, 1, payload); }

// The failure is recorded without leaving the test, so a loop over many cases goes on and reports
// each input that was wrongly accepted.
void expectRefused(LocalWebSocket& socket, const std::string& input) {
  try {
    socket.decode(input);
    ADD_FAILURE() << "decode accepted a protocol violation";
  } catch (const ObservationError& error) {
    EXPECT_EQ(error.kind(), ObservationError::Kind::invalidUpdate);
  }
}

// ---- Handshake ----

TEST(LocalWebSocketHandshake, RequestIsExactBytesForKey) {
  // The whole request is compared, so header order, line ends and the closing blank line are all
  // fixed by this test.
  EXPECT_EQ(LocalWebSocket::handshakeRequest(kKey),
            "GET / HTTP/1.1\r\n"
            "Host: localhost\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "\r\n");
}

TEST(LocalWebSocketHandshake, AcceptsValidResponses) {
  const std::string accept = kAccept;
  const std::vector<std::string> responses = {
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n",
      // Header names in any letter case, values with surrounding white space.
      "HTTP/1.1 101 Switching Protocols\r\nUPGRADE: WebSocket\r\nconnection: upgrade\r\n"
      "sec-websocket-accept:   " + accept + " \r\n\r\n",
      "HTTP/1.1 101 Switching Protocols\r\nuPgRaDe:websocket\r\nCONNECTION: UPGRADE\r\n"
      "SEC-WEBSOCKET-ACCEPT: " + accept + "\r\n\r\n",
      // Connection may list several tokens.
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
      // Extra spaces in the status line; the protocol name is not checked; other headers ignored.
      "HTTP/1.0   101\r\nServer: codex\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n",
      // A later header replaces an earlier one.
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
  };
  // Each response carries the accept value that belongs to kKey, so the differences in spelling,
  // spacing and extra headers are all that is tried here.
  for (const std::string& response : responses) {
    EXPECT_TRUE(LocalWebSocket::acceptsHandshake(response, kKey)) << response;
  }
}

TEST(LocalWebSocketHandshake, RefusesInvalidResponses) {
  const std::string accept = kAccept;
  const std::string tail = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  struct Case {
    const char* why;
    std::string response;
  };
  // Apart from the empty input, each response departs from a valid one in a single place, so a
  // refusal can be put down to that place. The accept value is Base64, where letter case carries
  // data, so it must match exactly although header names need not. "keep-alive upgrade" has no
  // comma and therefore counts as one token that is not "upgrade". The bad UTF-8 byte sits in a
  // header that would otherwise be ignored, which shows that the response is checked as a whole.
  const Case cases[] = {
      {"status 200", "HTTP/1.1 200 OK\r\n" + tail + "Sec-WebSocket-Accept: " + accept + "\r\n\r\n"},
      {"accept value in another letter case",
       "HTTP/1.1 101 Switching Protocols\r\n" + tail +
           "Sec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO=\r\n\r\n"},
      {"accept value of another key",
       "HTTP/1.1 101 Switching Protocols\r\n" + tail +
           "Sec-WebSocket-Accept: HSmrc0sMlYUkAGmm5OPpG2HaGWk=\r\n\r\n"},
      {"no accept header", "HTTP/1.1 101 Switching Protocols\r\n" + tail + "\r\n"},
      {"no upgrade header",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n"},
      {"upgrade to something else",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket2\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: " + accept + "\r\n\r\n"},
      {"connection without upgrade",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
       "Sec-WebSocket-Accept: " + accept + "\r\n\r\n"},
      {"connection token run together",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
       "Connection: keep-alive upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n"},
      {"header name is not trimmed",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade : websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: " + accept + "\r\n\r\n"},
      {"status line without a status", "HTTP/1.1\r\n" + tail + "Sec-WebSocket-Accept: " + accept +
                                           "\r\n\r\n"},
      {"invalid UTF-8", "HTTP/1.1 101 Switching Protocols\r\nX: \xff\r\n" + tail +
                            "Sec-WebSocket-Accept: " + accept + "\r\n\r\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // The reason is printed instead of the response, which may be empty or hold invalid UTF-8.
    EXPECT_FALSE(LocalWebSocket::acceptsHandshake(c.response, kKey)) << c.why;
  }
}

// ---- Encoding ----

struct FixedMask {
  std::vector<std::size_t>* requested;
  std::string operator()(std::size_t count) const {
    requested->push_back(count);
    return bytes({0x37, 0xFA, 0x21, 0x3D});
  }
};

// Masking is an exclusive or with the key repeated every four bytes, so applying it again restores
// the payload. With the key 37 FA 21 3D, 0x7F ^ 0x37 gives 0x48, 'H', and the fifth byte starts
// the key over: 0x58 ^ 0x37 is 0x6F, 'o'.
std::string unmask(const std::string& masked, const std::string& key) {
  std::string out = masked;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 4]);
  return out;
}

TEST(LocalWebSocketEncode, SmallFrameIsExactMaskedBytes) {
  std::vector<std::size_t> requested;
  // RFC 6455, section 5.7: "Hello" masked with 37 fa 21 3d.
  EXPECT_EQ(LocalWebSocket::encode("Hello", 1, FixedMask{&requested}),
            bytes({0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58}));
  // One request for four bytes. This is checked before the next call to encode(), which adds to
  // the same vector.
  EXPECT_EQ(requested, std::vector<std::size_t>{4});
  // An empty payload still carries the mask bit and the key: 0x80 is the mask bit with length 0.
  EXPECT_EQ(LocalWebSocket::encode("", 10, FixedMask{&requested}),
            bytes({0x8A, 0x80, 0x37, 0xFA, 0x21, 0x3D}));
}

TEST(LocalWebSocketEncode, LengthFormsAtTheirBoundaries) {
  std::vector<std::size_t> requested;
  const std::string key = bytes({0x37, 0xFA, 0x21, 0x3D});
  struct Case {
    std::size_t size;
    std::string header;
  };
  // The second byte is the mask bit 0x80 plus the length or the form: 125 gives 0xFD, the 16-bit
  // form 0xFE and the 64-bit form 0xFF. The sizes sit on both sides of each change of form, where
  // an off-by-one comparison would show.
  const Case cases[] = {
      {125, bytes({0x81, 0xFD})},
      {126, bytes({0x81, 0xFE, 0x00, 0x7E})},
      {65'535, bytes({0x81, 0xFE, 0xFF, 0xFF})},
      {65'536, bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    std::string payload(c.size, '\0');
    // The pattern repeats only after 256 bytes, so a payload that is shifted or masked with the
    // key out of step does not compare equal by chance.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 1);
    const std::string frame = LocalWebSocket::encode(payload, 1, FixedMask{&requested});
    // This has to hold before the parts are cut out below, since substr() throws when its start
    // lies past the end.
    ASSERT_EQ(frame.size(), c.header.size() + 4 + c.size) << c.size;
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.size;
    EXPECT_EQ(frame.substr(c.header.size(), 4), key) << c.size;
    EXPECT_EQ(unmask(frame.substr(c.header.size() + 4), key), payload) << c.size;
  }
}

TEST(LocalWebSocketEncode, DefaultSourceDrawsAFreshKeyPerFrame) {
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    const std::string frame = LocalWebSocket::encode("ping", 9);
    ASSERT_EQ(frame.size(), 2u + 4u + 4u);
    // 0x89 is a complete ping and 0x84 the mask bit with length 4.
    EXPECT_EQ(frame.substr(0, 2), bytes({0x89, 0x84}));
    EXPECT_EQ(unmask(frame.substr(6), frame.substr(2, 4)), "ping");
    keys.insert(frame.substr(2, 4));
  }
  EXPECT_GT(keys.size(), 1u);  // three equal 32-bit draws would mean the source is not random
}

// ---- Decoding ----

TEST(LocalWebSocketDecode, FrameSplitAcrossCallsIsReturnedOnceWhenComplete) {
  const std::string frame = text(std::string(300, 'x'));  // 16-bit length form
  LocalWebSocket socket;
  // The frame has 304 bytes, 4 of header and 300 of payload. The loop feeds 303 of them singly, so
  // it stops within the header and within the payload as well.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_TRUE(socket.decode(frame.substr(i, 1)).empty()) << "byte " << i;
  }
  EXPECT_EQ(socket.decode(frame.substr(frame.size() - 1)),
            (std::vector<Message>{{1, std::string(300, 'x')}}));
  // A further call without new bytes must not return the message a second time.
  EXPECT_TRUE(socket.decode("").empty());
  EXPECT_TRUE(socket.buffer.empty());
}

TEST(LocalWebSocketDecode, SeveralFramesInOneCallComeInOrder) {
  LocalWebSocket socket;
  // The 3 bytes taken from this frame are its whole header and the letter "t", so its length is
  // known but its payload is not complete.
  const std::string partial = text("third");
  const auto messages = socket.decode(text("{\"a\":1}") + serverFrame(true, 10, "p") +
                                      partial.substr(0, 3));
  EXPECT_EQ(messages, (std::vector<Message>{{1, "{\"a\":1}"}, {10, "p"}}));
  EXPECT_EQ(socket.buffer, partial.substr(0, 3));
  EXPECT_EQ(socket.decode(partial.substr(3)), (std::vector<Message>{{1, "third"}}));
}

TEST(LocalWebSocketDecode, ControlFramesReachTheCaller) {
  LocalWebSocket socket;
  // 03 E8 is the close code 1000. The expected payload keeps these two bytes in front of the text,
  // so reading the code is left to the caller.
  const std::string closePayload = bytes({0x03, 0xE8}) + "bye";
  EXPECT_EQ(socket.decode(serverFrame(true, 9, "are you there") + serverFrame(true, 10, "") +
                          serverFrame(true, 8, closePayload)),
            (std::vector<Message>{{9, "are you there"}, {10, ""}, {8, closePayload}}));
}

TEST(LocalWebSocketDecode, FragmentedTextWithPingBetweenFragments) {
  LocalWebSocket socket;
  EXPECT_TRUE(socket.decode(serverFrame(false, 1, "{\"id\":")).empty());
  // Continuation frames carry opcode 0, so the opcode of the first fragment has to be remembered
  // for the finished message.
  EXPECT_EQ(socket.fragmentOpcode, std::optional<std::uint8_t>(1));
  EXPECT_TRUE(socket.decode(serverFrame(false, 0, "1,")).empty());
  const auto messages =
      socket.decode(serverFrame(true, 9, "hi") + serverFrame(true, 0, "\"result\":{}}"));
  // The ping comes first because the text is complete only with the frame after it. Its payload
  // does not get into the text, which is joined from three fragments.
  EXPECT_EQ(messages, (std::vector<Message>{{9, "hi"}, {1, "{\"id\":1,\"result\":{}}"}}));
  EXPECT_FALSE(socket.fragmentOpcode);
  EXPECT_TRUE(socket.fragments.empty());
  // Reassembly starts over for the next message.
  EXPECT_EQ(socket.decode(serverFrame(false, 1, "a") + serverFrame(true, 0, "b")),
            (std::vector<Message>{{1, "ab"}}));
}

TEST(LocalWebSocketDecode, LongerLengthFormsThanNeededAreAccepted) {
  LocalWebSocket socket;
  // "abc" is sent with the length bytes 00 03 and "de" with seven zero bytes and 02.
  EXPECT_EQ(socket.decode(serverFrame(true, 1, "abc", 126) + serverFrame(true, 1, "de", 127)),
            (std::vector<Message>{{1, "abc"}, {1, "de"}}));
}

TEST(LocalWebSocketDecode, ExtendedLengthWaitsForItsWholeHeader) {
  LocalWebSocket socket;
  const std::string frame = serverFrame(true, 1, std::string(70'000, 'z'));
  // 70,000 bytes need the 64-bit form and thus a header of 10 bytes. The first call lacks the last
  // length byte, the second brings it with 99 payload bytes, and the third brings the remaining
  // 69,901.
  EXPECT_TRUE(socket.decode(frame.substr(0, 9)).empty());
  EXPECT_TRUE(socket.decode(frame.substr(9, 100)).empty());
  const auto messages = socket.decode(frame.substr(109));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload.size(), 70'000u);
}

TEST(LocalWebSocketDecode, FrameOfExactlyEightMebibytesIsAccepted) {
  LocalWebSocket socket;
  const std::string frame =
      serverFrame(true, 1, std::string(LocalWebSocket::maxPayloadBytes, 'q'));
  // The header announces exactly the limit and must pass by itself, since the size is judged
  // before the payload arrives.
  EXPECT_TRUE(socket.decode(frame.substr(0, 10)).empty());
  const auto messages = socket.decode(frame.substr(10));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload.size(), LocalWebSocket::maxPayloadBytes);
}

TEST(LocalWebSocketDecode, OversizedFrameIsRefusedAsSoonAsItsHeaderIsBuffered) {
  // 8,388,609 announced; only the 10 header bytes arrive.
  const std::string header = bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x80, 0x00, 0x01});
  LocalWebSocket partial;
  EXPECT_TRUE(partial.decode(header.substr(0, 9)).empty());
  // The tenth byte completes the length, and the refusal must come now, without waiting for a
  // payload of more than 8 MiB.
  expectRefused(partial, header.substr(9));

  LocalWebSocket whole;
  expectRefused(whole, header);

  // A 64-bit length with its top bit set is refused too.
  LocalWebSocket huge;
  // Read as a signed number this length would be negative, and cut to 32 bits it would be 5; both
  // would slip under the limit.
  expectRefused(huge, bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0x05}));
}

TEST(LocalWebSocketDecode, ReassembledMessageOverEightMebibytesIsRefused) {
  LocalWebSocket socket;
  EXPECT_TRUE(socket.decode(serverFrame(false, 1, std::string(LocalWebSocket::maxPayloadBytes - 1,
                                                              'a')))
                  .empty());
  EXPECT_TRUE(socket.decode(serverFrame(false, 0, "b")).empty());  // exactly 8 MiB so far
  // Each of the three frames is within the limit for one frame. Only the sum of 8,388,609 bytes is
  // too large, so the limit must also be applied to the joined message.
  expectRefused(socket, serverFrame(true, 0, "c"));
}

TEST(LocalWebSocketDecode, BufferOverItsLimitIsRefusedOnAppend) {
  // One maximal frame plus a second frame fill the buffer limit exactly.
  const std::string maximal = text(std::string(LocalWebSocket::maxPayloadBytes, 'a'));
  // The 4 bytes are the filler's own header, which has that size only for payloads of 126 to
  // 65,535 bytes. The assertion below fails if the two limits ever move so far apart that this no
  // longer holds.
  const std::string filler = text(std::string(LocalWebSocket::maxBufferedBytes - maximal.size() - 4,
                                              'b'));
  ASSERT_EQ(maximal.size() + filler.size(), LocalWebSocket::maxBufferedBytes);

  LocalWebSocket atLimit;
  EXPECT_EQ(atLimit.decode(maximal + filler).size(), 2u);

  // One byte more is refused before any frame is decoded, even though every frame is valid.
  LocalWebSocket overLimit;
  expectRefused(overLimit, maximal + filler + bytes({0x81}));
  EXPECT_TRUE(overLimit.buffer.empty());  // the oversized read was never held

  // Bytes still held from an earlier call count towards the limit.
  LocalWebSocket withLeftover;
  EXPECT_TRUE(withLeftover.decode(maximal.substr(0, 9)).empty());
  // This read alone is 8 bytes below the limit; with the 9 bytes already held it is one byte
  // above.
  expectRefused(withLeftover, maximal.substr(9) + filler + bytes({0x81}));
  EXPECT_LE(withLeftover.buffer.size(), LocalWebSocket::maxBufferedBytes);
}

TEST(LocalWebSocketDecode, ProtocolViolationsAreRefused) {
  struct Case {
    const char* why;
    std::string input;
  };
  // In the last two cases the first frame is a valid opening fragment, and the second is wrong
  // only because that message is still open. The frames of 126 bytes are well formed as well: only
  // their opcodes make them too long, since a control frame ends at 125.
  const Case cases[] = {
      {"masked server frame", bytes({0x81, 0x81, 1, 2, 3, 4, 'a'})},
      {"reserved bit 0x40", bytes({0xC1, 0x01, 'a'})},
      {"reserved bit 0x20", bytes({0xA1, 0x01, 'a'})},
      {"reserved bit 0x10", bytes({0x91, 0x01, 'a'})},
      {"binary frame", serverFrame(true, 2, "a")},
      {"reserved data opcode", serverFrame(true, 7, "a")},
      {"reserved control opcode 11", serverFrame(true, 11, "")},
      {"reserved control opcode 15", serverFrame(true, 15, "")},
      {"ping of 126 bytes", serverFrame(true, 9, std::string(126, 'p'))},
      {"close of 126 bytes", serverFrame(true, 8, std::string(126, 'c'))},
      {"ping without FIN", serverFrame(false, 9, "p")},
      {"pong without FIN", serverFrame(false, 10, "p")},
      {"continuation with nothing to continue", serverFrame(true, 0, "a")},
      {"text inside a fragmented text", serverFrame(false, 1, "a") + serverFrame(true, 1, "b")},
      {"binary inside a fragmented text", serverFrame(false, 1, "a") + serverFrame(true, 2, "b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new socket for each case, so that bytes or fragments left by one refusal cannot cause the
    // next.
    LocalWebSocket socket;
    expectRefused(socket, c.input);
  }
}

TEST(LocalWebSocketDecode, PingOfMaximalControlLengthIsAccepted) {
  LocalWebSocket socket;
  // 125 is the largest length that fits in the second header byte; the table above refuses 126.
  const std::string payload(125, 'p');
  EXPECT_EQ(socket.decode(serverFrame(true, 9, payload)), (std::vector<Message>{{9, payload}}));
}

}  // namespace
}  // namespace qm
