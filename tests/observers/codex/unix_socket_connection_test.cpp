/*
 * Drives a Unix-socket client through real sockets in one process: the test plays the server with
 * blocking calls, while the client reports through callbacks. A listener has to be bound before
 * the client is built, and accepted before bytes can pass. The callbacks write into a record owned
 * by the fixture, and the tests poll that record until the expected count appears. The last test
 * forks a server under another user id, because the refusal it checks depends on who owns the peer
 * process.
 */
#include "observers/codex/unix_socket_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "observers/codex/codex_daemon_fixtures.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::TemporaryDirectory;
using test::waitFor;

// The address starts zeroed and at most size - 1 bytes are copied, so the path stays
// NUL-terminated whatever its length.
sockaddr_un unixAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A listening socket whose one connection the test drives with blocking calls.
class Listener {
 public:
  // Binding creates the socket file at the path, so a Listener has to exist before the connection
  // that is to reach it.
  explicit Listener(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  // The peer is closed only if one was accepted and is still open; closePeer() puts -1 back so
  // that the descriptor is not closed twice.
  ~Listener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  // A Unix-socket connect completes at once, so the peer is already queued here.
  void accept() { peer_ = ::accept(fd_, nullptr, nullptr); }
  // MSG_NOSIGNAL turns a send to a closed peer into a failed assertion instead of a SIGPIPE that
  // would end the test program. The assertion leaves this method, not the calling test.
  void write(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // A stream keeps no message boundaries, so this gathers pieces until count bytes are there. End
  // of stream or an error stops it early: with count 12 and a peer that closes after 5 bytes, the
  // result is 5 bytes long.
  std::string read(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::recv(peer_, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
  void closePeer() {
    ::close(peer_);
    peer_ = -1;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
};

// What a connection reported.
struct Recorded {
  int ready = 0;
  std::vector<std::string> chunks;
  int ended = 0;
  int failed = 0;

  // Chunk sizes depend on how the bytes arrive, so contents are compared on the joined text.
  std::string bytes() const {
    std::string all;
    for (const std::string& chunk : chunks) all += chunk;
    return all;
  }
};

// The callbacks keep a reference to the record, which therefore has to outlive the connection they
// are given to. Received bytes are copied into strings, so the record does not depend on how long
// the view stays valid.
StreamConnection::Events recordInto(Recorded& recorded) {
  StreamConnection::Events events;
  events.ready = [&recorded] { ++recorded.ready; };
  events.received = [&recorded](std::string_view bytes) { recorded.chunks.emplace_back(bytes); };
  events.ended = [&recorded] { ++recorded.ended; };
  events.failed = [&recorded] { ++recorded.failed; };
  return events;
}

// The members are initialised in this order: the Qt application exists before a test builds a
// connection, and path needs folder. The record belongs to the fixture and so outlives the
// connections local to a test.
class UnixSocketConnectionTest : public ::testing::Test {
 protected:
  QCoreApplication& application = test::qtApplication();
  TemporaryDirectory folder;
  std::filesystem::path path = folder / "peer.sock";
  Recorded recorded;
};

TEST_F(UnixSocketConnectionTest, MissingSocketFailsLaterFromTheEventLoop) {
  UnixSocketConnection connection(path.string(), recordInto(recorded));
  EXPECT_EQ(recorded.failed, 0);  // never from inside the constructor
  ASSERT_TRUE(waitFor([&] { return recorded.failed == 1; }));
  EXPECT_EQ(recorded.ready, 0);
}

TEST_F(UnixSocketConnectionTest, PathTooLongForASocketFails) {
  // The path has 5 + 200 = 205 characters, more than the 108 bytes Linux gives sun_path, so it has
  // to be refused rather than cut short.
  UnixSocketConnection connection("/tmp/" + std::string(200, 'x'), recordInto(recorded));
  ASSERT_TRUE(waitFor([&] { return recorded.failed == 1; }));
}

TEST_F(UnixSocketConnectionTest, ExchangesBytesInChunksAndReportsTheEnd) {
  Listener listener(path);
  UnixSocketConnection connection(path.string(), recordInto(recorded));
  listener.accept();
  // The peer is already accepted, yet readiness is not reported until the test waits: a caller can
  // finish its setup before the first event.
  EXPECT_EQ(recorded.ready, 0);
  ASSERT_TRUE(waitFor([&] { return recorded.ready == 1; }));

  connection.send("hello");
  connection.send(" daemon");
  // The two sends carry 5 and 7 bytes and come out as one run of 12. The test does not turn the
  // event loop in between, so sending must not depend on that.
  EXPECT_EQ(listener.read(12), "hello daemon");

  // Large enough to need several receives; the loop below checks that no single chunk exceeds the
  // published limit.
  const std::string large(150'000, 'z');
  listener.write(large);
  ASSERT_TRUE(waitFor([&] { return recorded.bytes().size() == large.size(); }));
  EXPECT_EQ(recorded.bytes(), large);
  for (const std::string& chunk : recorded.chunks) {
    EXPECT_LE(chunk.size(), StreamConnection::maxReceiveBytes);
  }

  listener.closePeer();
  ASSERT_TRUE(waitFor([&] { return recorded.ended == 1; }));
  // An orderly close by the peer counts as an end and not as a failure.
  EXPECT_EQ(recorded.failed, 0);
}

TEST_F(UnixSocketConnectionTest, MayBeDroppedFromInsideItsOwnEvents) {
  Listener listener(path);
  std::unique_ptr<UnixSocketConnection> connection;
  int ready = 0;
  int received = 0;
  StreamConnection::Events events;
  // Uses the connection pointer, which is assigned after the constructor returns. That works
  // because ready is not raised during construction.
  events.ready = [&] {
    ++ready;
    connection->send("x");
  };
  // The reset destroys the connection while its own event is still running, so it comes last and
  // the connection has to cope with being gone when the callback returns.
  events.received = [&](std::string_view) {
    ++received;
    connection.reset();
  };
  events.ended = [&] { ADD_FAILURE() << "an event of a dropped connection"; };
  connection = std::make_unique<UnixSocketConnection>(path.string(), std::move(events));
  listener.accept();
  ASSERT_TRUE(waitFor([&] { return ready == 1; }));
  EXPECT_EQ(listener.read(1), "x");
  listener.write("first");
  // Closing right behind the data makes an end of stream follow the chunk, which is the event a
  // dropped connection must not deliver.
  listener.closePeer();
  ASSERT_TRUE(waitFor([&] { return connection == nullptr; }));
  // The condition is never met, so the loop runs for its full time and a late event would show up.
  test::runEventLoopUntil([] { return false; }, 0.05);  // nothing more may arrive
  EXPECT_EQ(received, 1);
}

// A listener run by another user: the socket connects, but the peer check refuses it.
TEST_F(UnixSocketConnectionTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
  const std::filesystem::path open = folder / "open";
  // The other user has to pass through the temporary folder, hence 0755, and create a socket in
  // the inner one, hence 0777.
  std::filesystem::create_directory(open);
  ::chmod(folder.path().c_str(), 0755);
  ::chmod(open.c_str(), 0777);
  const std::filesystem::path foreign = open / "foreign.sock";
  // Built before the fork, so the child has no strings or paths left to prepare.
  const sockaddr_un address = unixAddress(foreign);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on.
    ::close(ready[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(2);
    }
    // The byte is written after listen() has succeeded, so the parent does not connect too early.
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char signal = 0;
  // The parent has closed its own write end, so a child that exits early gives end of file here,
  // and a return of 0 instead of a hang.
  const bool listening = ::read(ready[0], &signal, 1) == 1;
  ::close(ready[0]);

  if (listening) {
    UnixSocketConnection connection(foreign.string(), recordInto(recorded));
    // EXPECT rather than ASSERT, so that a failure still reaches the kill and waitpid below.
    EXPECT_TRUE(waitFor([&] { return recorded.failed == 1; }));
    EXPECT_EQ(recorded.ready, 0);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked last, after the child has been reaped, because a failed ASSERT leaves the test at
  // once.
  ASSERT_TRUE(listening) << "the other user's listener did not start";
}

}  // namespace
}  // namespace qm
