/*
 * Checks how one process claims a per-user folder and socket, and how later launches pass their
 * requests to it. The first claim on a folder listens on the socket there and answers from the Qt
 * event loop of the test's thread. Later claims come from launchLater, which makes them on a
 * second thread while the test's thread keeps that loop running. Folder checks and the wire format
 * are tested directly through static functions, without a socket. Folders of other users and peers
 * of other users are mostly imitated by passing or injecting a different user id, so those tests
 * need no root.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would be reported by its own mode and not by its target's. The mask drops
// the file type and keeps the permission and special bits. When lstat fails the test is marked
// failed and the result is 0.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }

  // SetUp does not create this folder, so a test that puts something in it before a claim has to
  // call prepareDirectory first.
  fs::path directory() const { return runtime_ / "quillmere"; }

  test::TemporaryDirectory runtime_;
};

TEST_F(SingleInstanceTest, TheFolderComesFromTheRuntimeDirectoryOrTmp) {
  struct Case {
    std::optional<std::string> runtime;
    fs::path expected;
  };
  const fs::path fallback = "/tmp/quillmere-" + std::to_string(::getuid());
  // An unset, an empty and a relative value all lead to the same fallback, which carries the user
  // id so that users sharing /tmp get different folders.
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/quillmere"},
      {std::nullopt, fallback},
      {"", fallback},
      {"relative/dir", fallback},
  };
  for (const auto& c : cases) {
    test::ScopedEnvironment variable("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(SingleInstance::defaultDirectory(), c.expected) << c.runtime.value_or("(unset)");
  }
}

TEST_F(SingleInstanceTest, TheFolderIsOursAloneOrRefused) {
  // Made 0700.
  EXPECT_EQ(SingleInstance::prepareDirectory(directory(), ::getuid()), std::nullopt);
  EXPECT_EQ(modeOf(directory()), 0700u);
  // Ours with looser rights: restricted again.
  ASSERT_EQ(::chmod(directory().c_str(), 0755), 0);
  EXPECT_EQ(SingleInstance::prepareDirectory(directory(), ::getuid()), std::nullopt);
  EXPECT_EQ(modeOf(directory()), 0700u);
  // Another user's.
  auto foreign = SingleInstance::prepareDirectory(directory(), ::getuid() + 1);
  // The folder really is ours; asking on behalf of the next user id makes it foreign to the check.
  ASSERT_TRUE(foreign.has_value());
  EXPECT_NE(foreign->find("another user"), std::string::npos) << *foreign;
  // A link, even to a folder of ours, and a file.
  fs::create_symlink(directory(), runtime_ / "link");
  EXPECT_TRUE(SingleInstance::prepareDirectory(runtime_ / "link", ::getuid()).has_value());
  std::ofstream(runtime_ / "file") << "x";
  EXPECT_TRUE(SingleInstance::prepareDirectory(runtime_ / "file", ::getuid()).has_value());
  // A folder that cannot be made.
  EXPECT_TRUE(SingleInstance::prepareDirectory(runtime_ / "missing" / "deeper", ::getuid())
                  .has_value());
}

TEST_F(SingleInstanceTest, RequestsSurviveTheWireAndMalformedOnesAreRefused) {
  // The default request has no URL and stands for a plain reopen. The URL with a line break shows
  // that the text is delimited by its length and not by line ends.
  for (const LaunchRequest& request :
       {LaunchRequest{}, LaunchRequest{"quillmere://settings/websites"},
        LaunchRequest{"quillmere://session?id=claude:a\nb"}}) {
    auto bytes = SingleInstance::encode(request);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(SingleInstance::decode(*bytes), request) << request.url.value_or("(reopen)");
  }
  EXPECT_EQ(SingleInstance::encode({std::string(SingleInstance::kMaxRequestBytes, 'x')}),
            std::nullopt);
  // A message is a four-byte length, highest byte first, then a kind letter and its text; the
  // length counts the letter and the text. "U1" therefore needs length 2, and announcing 3 leaves
  // it one byte short. The explicit sizes keep the zero bytes, at which a plain literal would end.
  const std::string malformed[] = {
      "",
      std::string("\0\0\0\0", 4),
      std::string("\0\0\0\1", 4) + "U",   // a URL without text
      std::string("\0\0\0\2", 4) + "Rx",  // a reopen with text
      std::string("\0\0\0\2", 4) + "X1",  // an unknown kind
      std::string("\0\0\0\3", 4) + "U1",  // shorter than said
      std::string("\0\0\0\1", 4) + "Rextra",
      std::string("\xff\xff\xff\xff", 4) + "R",
  };
  for (const auto& bytes : malformed) {
    EXPECT_EQ(SingleInstance::decode(bytes), std::nullopt) << bytes.size();
  }
}

// A later launch, claiming on a thread of its own while this thread runs the event loop that the
// running instance answers from.
SingleInstance::Outcome launchLater(const fs::path& directory, const LaunchRequest& request,
                                    std::string* error = nullptr) {
  std::atomic<bool> done{false};
  SingleInstance::Outcome outcome = SingleInstance::Outcome::failed;
  std::thread launch([&] {
    SingleInstance later(directory);
    outcome = later.claim(request);
    if (error) *error = later.error();
    // Set last, because it stops the event loop above the join. The outcome and the error text are
    // read after the join, which makes the thread's writes visible here.
    done = true;
  });
  EXPECT_TRUE(test::runEventLoopUntil([&] { return done.load(); }));
  launch.join();
  return outcome;
}

// A socket file that nothing listens on, as a process that died leaves it.
void leaveStaleSocket(const fs::path& path) {
  // The socket is bound but never put into listening; closing the descriptor leaves its name in
  // the file system, so a later connect is refused.
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(descriptor, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the field into a zeroed address keeps the terminating zero.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(descriptor);
}

TEST_F(SingleInstanceTest, TheFirstListensAndLaterLaunchesHandOverTheirRequests) {
  SingleInstance first(directory());
  std::vector<LaunchRequest> received;
  first.setRequestHandler([&](const LaunchRequest& request) { received.push_back(request); });
  ASSERT_EQ(first.claim({}), SingleInstance::Outcome::primary) << first.error();
  // Claiming again on the instance that already listens keeps its role; it does not find its own
  // socket and hand the request to itself.
  EXPECT_EQ(first.claim({}), SingleInstance::Outcome::primary);
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(first.socketPath()) & 077, 0u);

  const std::vector<LaunchRequest> requests = {
      {"quillmere://settings/websites"}, {}, {"quillmere://session?id=codex:1"}};
  for (const auto& request : requests) {
    std::string error;
    EXPECT_EQ(launchLater(directory(), request, &error), SingleInstance::Outcome::handedOver)
        << error;
  }
  // The loop is not run again before this comparison, so each request must have reached the
  // handler by the time its launch was seen to finish. Launches run one after another, which fixes
  // the order.
  EXPECT_EQ(received, requests);
}

TEST_F(SingleInstanceTest, AStaleSocketOfOursIsReplaced) {
  ASSERT_EQ(SingleInstance::prepareDirectory(directory(), ::getuid()), std::nullopt);
  leaveStaleSocket(directory() / SingleInstance::kSocketName);
  SingleInstance next(directory());
  int requests = 0;
  next.setRequestHandler([&](const LaunchRequest&) { ++requests; });
  ASSERT_EQ(next.claim({}), SingleInstance::Outcome::primary) << next.error();
  // Being primary is not enough: a later launch must also reach the new socket under the same
  // path.
  EXPECT_EQ(launchLater(directory(), {}), SingleInstance::Outcome::handedOver);
  EXPECT_EQ(requests, 1);
}

TEST_F(SingleInstanceTest, WhatIsNotOurSocketIsLeftAlone) {
  ASSERT_EQ(SingleInstance::prepareDirectory(directory(), ::getuid()), std::nullopt);
  const fs::path path = directory() / SingleInstance::kSocketName;
  std::ofstream(path) << "not a socket";
  SingleInstance instance(directory());
  EXPECT_EQ(instance.claim({}), SingleInstance::Outcome::failed);
  EXPECT_FALSE(instance.error().empty());
  // The claim must fail without deleting or replacing the file that occupies the socket's path.
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(SingleInstanceTest, AStaleSocketOfAnotherUserIsNotReplaced) {
  if (::getuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  ASSERT_EQ(SingleInstance::prepareDirectory(directory(), ::getuid()), std::nullopt);
  const fs::path path = directory() / SingleInstance::kSocketName;
  leaveStaleSocket(path);
  // Changes the owner of the socket entry itself. The folder stays ours, so the refusal comes from
  // the socket's owner.
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
  SingleInstance instance(directory());
  EXPECT_EQ(instance.claim({}), SingleInstance::Outcome::failed);
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
}

TEST_F(SingleInstanceTest, ALiveSocketWhoseOwnerCheckFailsIsRefused) {
  SingleInstance running(directory());
  int requests = 0;
  running.setRequestHandler([&](const LaunchRequest&) { ++requests; });
  ASSERT_EQ(running.claim({}), SingleInstance::Outcome::primary);

  // This launch finds the running process to be another user's.
  SingleInstance launch(directory());
  launch.setPeerUser([](int) -> std::optional<uid_t> { return ::getuid() + 1; });
  // This claim can run on the test's own thread: the kernel completes a connection to a listening
  // socket before it is accepted, and the owner check fails before an answer is needed.
  EXPECT_EQ(launch.claim({"quillmere://update"}), SingleInstance::Outcome::failed);
  EXPECT_NE(launch.error().find("another user"), std::string::npos) << launch.error();
  // Nothing was sent, and the socket still serves its owner.
  test::runEventLoopUntil([] { return false; }, 0.1);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(launchLater(directory(), {}), SingleInstance::Outcome::handedOver);
  EXPECT_EQ(requests, 1);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsDroppedUnheard) {
  SingleInstance running(directory());
  // The replaced lookup is on the listening side here. The launch keeps its own lookup, so it
  // fails because its request is not accepted.
  running.setPeerUser([](int) -> std::optional<uid_t> { return ::getuid() + 1; });
  int requests = 0;
  running.setRequestHandler([&](const LaunchRequest&) { ++requests; });
  ASSERT_EQ(running.claim({}), SingleInstance::Outcome::primary);
  EXPECT_EQ(launchLater(directory(), {"quillmere://update"}), SingleInstance::Outcome::failed);
  EXPECT_EQ(requests, 0);
}

TEST_F(SingleInstanceTest, AMalformedRequestIsDroppedAndTheNextIsServed) {
  SingleInstance running(directory());
  std::vector<LaunchRequest> received;
  running.setRequestHandler([&](const LaunchRequest& request) { received.push_back(request); });
  ASSERT_EQ(running.claim({}), SingleInstance::Outcome::primary);

  QLocalSocket malformed;
  malformed.connectToServer(QString::fromStdString(running.socketPath().string()));
  ASSERT_TRUE(malformed.waitForConnected(1000));
  // The prefix announces 4294967295 bytes and one follows. The listener has to refuse on the
  // length, since waiting for the rest would keep the connection open.
  malformed.write(QByteArray("\xff\xff\xff\xffR", 5));
  // The client never disconnects by itself, so reaching this state shows that the listener closed
  // the connection.
  EXPECT_TRUE(test::runEventLoopUntil(
      [&] { return malformed.state() == QLocalSocket::UnconnectedState; }));

  EXPECT_EQ(launchLater(directory(), {"quillmere://update"}), SingleInstance::Outcome::handedOver);
  EXPECT_EQ(received, (std::vector<LaunchRequest>{{"quillmere://update"}}));
}

}  // namespace
}  // namespace qm
