/*
 * Sends native messages through real pipes and reads them back: the writer puts a length before
 * each body, the reader takes such frames apart, and a wake signal ends either side while it is
 * blocked. Where one side has to wait for the other, it runs on its own thread and is joined
 * before its result is checked. Closing the write end is what gives a reader its end of input.
 */
#include "web/native_messaging_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/process_setup.h"

namespace qm {
namespace {

// A pipe whose ends close with the object, unless closed before.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    // The -1 marks this end as closed, so the destructor does not close the same number again
    // after it may have gone to another descriptor.
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int read() const { return fds[0]; }
  int write() const { return fds[1]; }
  // Everything written so far, without waiting.
  std::string drain() const {
    std::string bytes;
    // Without O_NONBLOCK the last read would wait on an empty pipe that is still open; with it,
    // that read returns -1 and ends the loop. The old flags are put back so that later reads block
    // again.
    const int flags = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    ::fcntl(fds[0], F_SETFL, flags);
    return bytes;
  }

  int fds[2] = {-1, -1};
};

TEST(NativeMessagingStreamTest, TheLengthGoesFirstInThisMachinesByteOrder) {
  const std::string frame = nativeMessageFrame("{}");
  // Four bytes of length and the two of the body.
  ASSERT_EQ(frame.size(), 6u);
  std::uint32_t length = 0;
  std::memcpy(&length, frame.data(), sizeof length);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(frame.substr(4), "{}");
}

TEST(NativeMessagingStreamTest, BodiesUpToTheBrowsersLimitAreSentWhole) {
  Pipe pipe;
  WakeSignal wake;
  NativeMessageWriter writer(pipe.write(), wake);
  const std::string largest(kNativeMessageMaxOutboundBytes, 'x');
  // One byte over the limit is refused before anything is written, so the pipe is still empty for
  // the frame that follows.
  EXPECT_EQ(writer.send(largest + "y"), NativeMessageWriter::Result::tooLarge);
  EXPECT_EQ(pipe.drain(), "");
  // Far more than a pipe holds: the writer waits for the reader, chunk by chunk.
  NativeMessageWriter::Result result = NativeMessageWriter::Result::failed;
  std::thread sender([&] {
    result = writer.send(largest);
    // The reading loop ends at a read of 0, which comes once the write end is closed.
    pipe.closeWrite();
  });
  std::string received;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(pipe.read(), buffer, sizeof buffer)) > 0) received.append(buffer, n);
  sender.join();
  EXPECT_EQ(result, NativeMessageWriter::Result::sent);
  EXPECT_EQ(received, nativeMessageFrame(largest));
}

TEST(NativeMessagingStreamTest, AFailedWriteFailsEveryLaterSendAndIsReportedOnce) {
  installProcessDefaults();  // a write to a closed pipe fails rather than ending the test
  Pipe pipe;
  pipe.closeRead();
  WakeSignal wake;
  int failures = 0;
  NativeMessageWriter writer(pipe.write(), wake, [&] { ++failures; });
  EXPECT_EQ(writer.send("{}"), NativeMessageWriter::Result::failed);
  // The second send fails too but does not call back, so the count stays at 1.
  EXPECT_EQ(writer.send("{}"), NativeMessageWriter::Result::failed);
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(failures, 1);
}

TEST(NativeMessagingStreamTest, TheWakeSignalEndsABlockedReadAndABlockedWrite) {
  Pipe input;
  Pipe output;  // nobody reads it: a large frame fills it
  WakeSignal wake;
  NativeMessageReader reader(input.read(), wake);
  NativeMessageWriter writer(output.write(), wake);
  // Both results start as something other than what is expected, so a thread that changed nothing
  // would be noticed.
  std::optional<std::string> read = "not yet";
  NativeMessageWriter::Result written = NativeMessageWriter::Result::sent;
  std::thread readerThread([&] { read = reader.next(); });
  std::thread writerThread(
      [&] { written = writer.send(std::string(kNativeMessageMaxOutboundBytes, 'x')); });
  // Half a frame has arrived when the signal comes.
  const std::string frame = nativeMessageFrame(R"({"requestID":1,"type":"x"})");
  // Six bytes are the whole length and the first two of the body, so the reader cannot complete
  // the frame.
  ASSERT_EQ(::write(input.write(), frame.data(), 6), 6);
  // One signal ends both threads. It stays raised, so it does not matter whether they were already
  // blocked.
  wake.raise();
  readerThread.join();
  writerThread.join();
  EXPECT_EQ(read, std::nullopt);
  EXPECT_EQ(written, NativeMessageWriter::Result::failed);
  EXPECT_TRUE(wake.raised());
}

TEST(NativeMessagingStreamTest, ReadsFramesUntilTheInputEnds) {
  Pipe input;
  WakeSignal wake;
  NativeMessageReader reader(input.read(), wake);
  const std::string largest(kNativeMessageMaxInboundBytes, 'a');
  const std::string bytes = nativeMessageFrame("{}") + nativeMessageFrame(largest);
  std::thread writerThread([&] {
    // One byte at a time: every read gets less than it asked for.
    for (char byte : bytes) ASSERT_EQ(::write(input.write(), &byte, 1), 1);
    input.closeWrite();
  });
  EXPECT_EQ(reader.next(), "{}");
  EXPECT_EQ(reader.next(), largest);
  EXPECT_EQ(reader.next(), std::nullopt);
  writerThread.join();
}

TEST(NativeMessagingStreamTest, LengthsOfZeroOrOverTheLimitAndShortBodiesStopReading) {
  // In order: a length of zero, a body one byte too long, a length of 2 with one byte of body, and
  // half a length. The last string is given its size because a plain literal would end at its zero
  // byte.
  for (const std::string& bytes :
       {nativeMessageFrame(""),
        nativeMessageFrame(std::string(kNativeMessageMaxInboundBytes + 1, 'a')),
        nativeMessageFrame("{}").substr(0, 5), std::string("\x02\x00", 2)}) {
    Pipe input;
    WakeSignal wake;
    NativeMessageReader reader(input.read(), wake);
    // Nothing reads until the write is done, so each input has to fit in the pipe, or this call
    // would block for good.
    ASSERT_EQ(::write(input.write(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    input.closeWrite();
    EXPECT_EQ(reader.next(), std::nullopt) << bytes.size();
  }
}

}  // namespace
}  // namespace qm
