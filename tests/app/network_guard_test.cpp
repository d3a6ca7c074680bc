// The guard that keeps every test program's requests on this machine (support/network_guard.h),
// tried where nothing could leave even if it let a request through: the test runs itself again
// in a network namespace of its own (`unshare --net`, which needs root), and that copy makes the
// requests: plain connections and datagrams, host name look-ups and a Qt network request as the
// website icon cache sends it.

#include "support/network_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

constexpr const char* kProbeVariable = "QM_NETWORK_GUARD_PROBE";

// A socket address of `family` for `text` and `port`.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address address(int family, const char* text, int port) {
  Address made;
  if (family == AF_INET) {
    auto* ip = reinterpret_cast<sockaddr_in*>(&made.storage);
    ip->sin_family = AF_INET;
    ip->sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET, text, &ip->sin_addr), 1) << text;
    made.length = sizeof(sockaddr_in);
  } else {
    auto* ip = reinterpret_cast<sockaddr_in6*>(&made.storage);
    ip->sin6_family = AF_INET6;
    ip->sin6_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET6, text, &ip->sin6_addr), 1) << text;
    made.length = sizeof(sockaddr_in6);
  }
  return made;
}

// Inside the namespace: each request, and what the guard says of it.
void probe() {
  test::CapturedNetworkRefusals refusals;
  struct Case {
    int family;
    int type;
    const char* address;
    int port;
    std::optional<std::string> refusal;  // absent: let through
  };
  const Case cases[] = {
      {AF_INET, SOCK_STREAM, "192.0.2.1", 443, "connect 192.0.2.1:443"},
      {AF_INET6, SOCK_STREAM, "2001:db8::1", 443, "connect [2001:db8::1]:443"},
      {AF_INET6, SOCK_STREAM, "::ffff:192.0.2.1", 80, "connect [::ffff:192.0.2.1]:80"},
      {AF_INET, SOCK_DGRAM, "198.51.100.7", 53, "send to 198.51.100.7:53"},
      {AF_INET6, SOCK_DGRAM, "2001:db8::53", 53, "send to [2001:db8::53]:53"},
      {AF_INET, SOCK_STREAM, "127.0.0.1", 9, std::nullopt},
      {AF_INET, SOCK_STREAM, "127.8.9.10", 9, std::nullopt},
      {AF_INET6, SOCK_STREAM, "::1", 9, std::nullopt},
      {AF_INET6, SOCK_STREAM, "::ffff:127.0.0.1", 9, std::nullopt},
      {AF_INET, SOCK_DGRAM, "127.0.0.1", 9, std::nullopt},
  };
  for (const Case& c : cases) {
    const int fd = ::socket(c.family, c.type | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << c.address;
    const Address target = address(c.family, c.address, c.port);
    errno = 0;
    if (c.type == SOCK_STREAM) {
      const int result = ::connect(fd, target.get(), target.length);
      if (c.refusal) {
        EXPECT_EQ(result, -1) << c.address;
      }
    } else {
      const ssize_t result = ::sendto(fd, "x", 1, 0, target.get(), target.length);
      if (c.refusal) {
        EXPECT_EQ(result, -1) << c.address;
      }
    }
    if (c.refusal) {
      EXPECT_EQ(errno, ENETUNREACH) << c.address;
    }
    ::close(fd);
    const auto refused = refusals.take();
    if (c.refusal) {
      EXPECT_THAT(refused, testing::ElementsAre(*c.refusal)) << c.address;
    } else {
      EXPECT_THAT(refused, testing::IsEmpty()) << c.address;
    }
  }

  // Look-ups: only names of this machine go to the resolver.
  addrinfo* found = nullptr;
  EXPECT_EQ(::getaddrinfo("example.com", "443", nullptr, &found), EAI_NONAME);
  EXPECT_THAT(refusals.take(), testing::ElementsAre("look up example.com"));
  for (const char* local : {"localhost", "127.0.0.1", "::1"}) {
    found = nullptr;
    EXPECT_EQ(::getaddrinfo(local, "443", nullptr, &found), 0) << local;
    if (found) ::freeaddrinfo(found);
    EXPECT_THAT(refusals.take(), testing::IsEmpty()) << local;
  }

  // Qt's network access, as the website icon cache uses it: the request fails, named.
  test::qtApplication();
  QNetworkAccessManager network;
  std::unique_ptr<QNetworkReply> reply(
      network.get(QNetworkRequest(QUrl(QStringLiteral("https://example.com/favicon.ico")))));
  ASSERT_TRUE(test::runEventLoopUntil([&] { return reply->isFinished(); }, 60));
  EXPECT_NE(reply->error(), QNetworkReply::NoError);
  EXPECT_THAT(refusals.take(), testing::Contains("look up example.com"));
}

TEST(NetworkGuardTest, RequestsBeyondLoopbackAreRefusedAndNamed) {
  if (std::getenv(kProbeVariable) != nullptr) {
    probe();
    return;
  }
  const char* unshare = "/usr/bin/unshare";
  if (::access(unshare, X_OK) != 0) GTEST_SKIP() << "unshare (util-linux) is not installed";
  {
    test::ChildProcess check({unshare, "--net", "true"});
    const int status = check.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "this user cannot make a network namespace (unshare --net needs root)";
    }
  }
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  test::TemporaryDirectory folder;
  const std::filesystem::path output = folder / "probe.log";
  test::ChildProcess copy(
      {unshare, "--net", "--", "env", "-u", "http_proxy", "-u", "https_proxy", "-u", "all_proxy",
       "-u", "HTTP_PROXY", "-u", "HTTPS_PROXY", "-u", "ALL_PROXY",
       std::string(kProbeVariable) + "=1", self.string(),
       "--gtest_filter=NetworkGuardTest." + name},
      test::ChildProcess::Options{output, output});
  const std::optional<int> status = copy.waitFor(120);
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  ASSERT_TRUE(status) << "the copy in its own network namespace did not end:\n" << text.str();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << text.str();
  EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace qm
