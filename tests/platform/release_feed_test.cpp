/*
 * Checks the path of an update check, from comparing version strings and parsing the JSON feed to
 * fetching it over HTTPS and offering the version found. The network tests make a short-lived
 * certificate with openssl, serve files from a local python3 process and hand the certificate to
 * the checker as its authority; they are skipped if either command fails. Answers arrive through
 * the Qt event loop, so the application object must exist before a check starts and the loop must
 * run until the result is there.
 */
#include "platform/release_feed.h"

#include "platform/app_updater.h"
#include "platform/feed_update_framework.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>

#include <fstream>
#include <memory>
#include <string>

#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

TEST(ReleaseFeedTest, ComparesVersionsNumberByNumber) {
  struct Case {
    const char* left;
    const char* right;
    std::optional<std::strong_ordering> order;
  };
  // Parts compare as numbers, so 1.10.0 is above 1.9.3 because 10 is more than 9, and missing
  // parts at the end count as zero, so 1.2 equals 1.2.0. An empty part, a letter or a number too
  // large to hold on either side gives nullopt, which is distinct from all three orders.
  const Case cases[] = {
      {"1.10.0", "1.9.3", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"0.1.0", "0.1.1", std::strong_ordering::less},
      {"2", "10", std::strong_ordering::less},
      {"1.2.3", "1.2.3", std::strong_ordering::equal},
      {"1..2", "1.2", std::nullopt},
      {"1.2-beta", "1.2", std::nullopt},
      {"v1.2", "1.2", std::nullopt},
      {"", "1", std::nullopt},
      {"1.2.", "1.2", std::nullopt},
      {"99999999999999999999999", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.left, c.right), c.order) << c.left << " vs " << c.right;
  }
}

TEST(ReleaseFeedTest, ParsesTheFeedAndRefusesWhatIsUnusable) {
  auto parsed = parseReleaseFeed(
      R"({"version":"1.4.0","notes":"Faster start.","downloadPage":"https://example.com/get","critical":true})");
  ASSERT_TRUE(std::holds_alternative<ReleaseInfo>(parsed));
  EXPECT_EQ(std::get<ReleaseInfo>(parsed),
            (ReleaseInfo{"1.4.0", "Faster start.", "https://example.com/get", true}));

  // With only version and downloadPage given, notes come out empty and critical false.
  auto minimal = parseReleaseFeed(R"({"version":"2","downloadPage":"https://example.com"})");
  ASSERT_TRUE(std::holds_alternative<ReleaseInfo>(minimal));
  EXPECT_EQ(std::get<ReleaseInfo>(minimal), (ReleaseInfo{"2", "", "https://example.com", false}));

  // The refused texts are not a JSON object, lack a required field, or hold a field of the wrong
  // type, a version without numbers or a page address that is not https. Optional fields may be
  // absent, but if present they must have the right type.
  const char* refused[] = {
      "",
      "not json",
      "[1,2]",
      R"({"downloadPage":"https://example.com"})",
      R"({"version":"one","downloadPage":"https://example.com"})",
      R"({"version":1,"downloadPage":"https://example.com"})",
      R"({"version":"1.0"})",
      R"({"version":"1.0","downloadPage":"http://example.com"})",
      R"x({"version":"1.0","downloadPage":"javascript:alert(1)"})x",
      R"({"version":"1.0","downloadPage":"https://example.com","notes":5})",
      R"({"version":"1.0","downloadPage":"https://example.com","critical":"yes"})",
  };
  for (const char* text : refused) {
    // A refusal comes back as a string in the same variant that otherwise holds the ReleaseInfo.
    EXPECT_TRUE(std::holds_alternative<std::string>(parseReleaseFeed(text))) << text;
  }
  // The notes alone take up the whole limit, so the JSON around them pushes an otherwise valid
  // feed over it.
  std::string large = R"({"version":"1.0","downloadPage":"https://example.com","notes":")" +
                      std::string(kMaxReleaseFeedBytes, 'x') + "\"}";
  EXPECT_TRUE(std::holds_alternative<std::string>(parseReleaseFeed(large)));
}

// A small HTTPS file server on 127.0.0.1 with a certificate made for this test alone.
class LocalHttpsServer {
 public:
  // Makes the key and certificate, then starts the server, both through outside commands. A
  // failure leaves its reason in unavailable_ and returns early, so a test must look at
  // unavailable() before it uses serve().
  explicit LocalHttpsServer(const test::TemporaryDirectory& directory) : root_(directory / "www") {
    std::filesystem::create_directory(root_);
    const std::string key = (directory / "key.pem").string();
    const std::string cert = (directory / "cert.pem").string();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", QString::fromStdString(key), "-out",
                   QString::fromStdString(cert), "-days", "1", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1"});
    // The wait also returns false when the command cannot be started, so a missing openssl ends
    // here as well.
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
      unavailable_ = "the openssl command could not make a test certificate";
      return;
    }
    // The certificate is self-signed and thus its own authority, which is why a checker needs
    // nothing but this list to accept the server.
    certificates_ = QSslCertificate::fromPath(QString::fromStdString(cert));
    server_ = std::make_unique<QProcess>();
    // Binding to port 0 lets the system choose a free port, which the script prints as its first
    // line. Without the flush that line would stay in the buffer of the pipe and the wait below
    // would run out. The arguments are the root directory, the certificate and the key, in that
    // order.
    const QString script = QStringLiteral(R"(
import functools, http.server, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *args: None
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)");
    server_->start(QStringLiteral("python3"), {"-c", script, QString::fromStdString(root_.string()),
                                               QString::fromStdString(cert),
                                               QString::fromStdString(key)});
    // The port is printed only after the socket is bound and wrapped for TLS, so output to read
    // also means that clients can connect.
    if (!server_->waitForStarted(10'000) || !server_->waitForReadyRead(10'000)) {
      unavailable_ = "python3 could not serve HTTPS on 127.0.0.1";
      return;
    }
    port_ = server_->readLine().trimmed().toInt();
  }
  // server_ is null when no certificate could be made. The script serves forever, so it has to be
  // killed; the wait then lets the process finish before its object is destroyed.
  ~LocalHttpsServer() {
    if (server_) {
      server_->kill();
      server_->waitForFinished(5'000);
    }
  }

  const std::string& unavailable() const { return unavailable_; }
  const QList<QSslCertificate>& certificates() const { return certificates_; }

  // Files may be added while the server runs, since the handler opens them on each request.
  std::string serve(const std::string& name, const std::string& body) {
    std::ofstream(root_ / name, std::ios::binary) << body;
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  std::filesystem::path root_;
  std::string unavailable_;
  QList<QSslCertificate> certificates_;
  std::unique_ptr<QProcess> server_;
  int port_ = 0;
};

// Turns the asynchronous check into a call that waits. The callback must not run inside start,
// which the first expectation verifies; then the event loop runs for up to 30 seconds. On a
// timeout the expectation fails and the caller gets a default result instead of reading an empty
// optional.
ReleaseCheckResult check(ReleaseFeedCheck& checker, const std::string& address,
                         const std::string& currentVersion) {
  std::optional<ReleaseCheckResult> result;
  checker.start(address, currentVersion, [&](const ReleaseCheckResult& r) { result = r; });
  EXPECT_FALSE(result) << "answers only later";
  EXPECT_TRUE(test::runEventLoopUntil([&] { return result.has_value(); }, 30.0));
  return result.value_or(ReleaseCheckResult{});
}

TEST(ReleaseFeedCheckTest, ReadsTheFeedOverHttpsAndComparesWithTheRunningVersion) {
  test::qtApplication();
  test::TemporaryDirectory directory;
  LocalHttpsServer server(directory);
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  ReleaseFeedCheck checker(server.certificates());
  const std::string feed = server.serve(
      "feed.json",
      R"({"version":"1.4.0","notes":"Faster start.","downloadPage":"https://example.com/get"})");
  const ReleaseInfo latest{"1.4.0", "Faster start.", "https://example.com/get", false};

  struct Case {
    const char* running;
    ReleaseCheckResult::Kind kind;
  };
  // Against the 1.4.0 in the feed, 1.3.9 is older, 1.4 is equal and 1.10.0 is ahead. The word
  // development cannot be compared, and in that case the release is offered.
  const Case cases[] = {
      {"1.3.9", ReleaseCheckResult::Kind::newer},
      {"1.4", ReleaseCheckResult::Kind::upToDate},
      {"1.10.0", ReleaseCheckResult::Kind::upToDate},
      {"development", ReleaseCheckResult::Kind::newer},
  };
  for (const auto& c : cases) {
    ReleaseCheckResult result = check(checker, feed, c.running);
    EXPECT_EQ(result.kind, c.kind) << c.running << ": " << result.error;
    // latest is filled in from the feed even when the running version is up to date.
    EXPECT_EQ(result.latest, latest) << c.running;
  }
}

TEST(ReleaseFeedCheckTest, FailsOnBadFeedsAndAddresses) {
  test::qtApplication();
  test::TemporaryDirectory directory;
  LocalHttpsServer server(directory);
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  ReleaseFeedCheck checker(server.certificates());
  std::string httpsFeed = server.serve("ok.json", R"({"version":"9","downloadPage":"https://e.com"})");
  // Drops the five letters of https and puts http in front, leaving host, port and file as they
  // were.
  std::string httpFeed = "http" + httpsFeed.substr(5);

  struct Case {
    const char* what;
    std::string address;
  };
  // The address for the missing file is cut at the last slash of httpsFeed, which fits because
  // both addresses share host and port; gone.json itself is never written.
  const Case cases[] = {
      {"malformed", server.serve("broken.json", "{\"version\": ")},
      {"oversized", server.serve("large.json", R"({"version":"9","downloadPage":"https://e.com","notes":")" +
                                                   std::string(kMaxReleaseFeedBytes + 10, 'x') + "\"}")},
      {"missing", server.serve("here.json", "{}").substr(0, httpsFeed.rfind('/')) + "/gone.json"},
      {"plain http", httpFeed},
  };
  for (const auto& c : cases) {
    ReleaseCheckResult result = check(checker, c.address, "1.0");
    EXPECT_EQ(result.kind, ReleaseCheckResult::Kind::failed) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
  }

  // Without the test's own authority the server is not trusted.
  ReleaseFeedCheck untrusting;
  // The feed is well formed, so the failure comes from the certificate, which no authority known
  // to this checker has signed.
  EXPECT_EQ(check(untrusting, httpsFeed, "1.0").kind, ReleaseCheckResult::Kind::failed);
}

TEST(ReleaseFeedCheckTest, AFoundVersionIsOfferedUntilItsWindowCloses) {
  test::qtApplication();
  test::TemporaryDirectory directory;
  LocalHttpsServer server(directory);
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  const std::string feed =
      server.serve("feed.json", R"({"version":"2.0","downloadPage":"https://example.com/get"})");
  std::vector<ReleaseCheckResult::Kind> shown;
  std::function<void()> closeWindow;
  // The updater takes a factory because the framework needs the updater's delegate when it is
  // constructed. The window callback opens nothing: it notes the kind of result and keeps the
  // closed function, so the test decides when the window closes.
  AppUpdater updater([&](UpdateFrameworkDelegate& delegate) {
    return std::make_unique<FeedUpdateFramework>(
        delegate,
        FeedUpdateFramework::Options{
            feed, "1.0",
            [&](const ReleaseCheckResult& result, const std::string&, std::function<void()> closed) {
              shown.push_back(result.kind);
              closeWindow = std::move(closed);
            },
            server.certificates()});
  });
  std::vector<bool> availability;
  updater.availabilityChanged = [&](bool available) { availability.push_back(available); };
  ASSERT_TRUE(updater.canCheckForUpdates.get());

  updater.checkForUpdates();
  EXPECT_FALSE(updater.canCheckForUpdates.get()) << "one check at a time";
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !shown.empty(); }, 30.0));
  EXPECT_EQ(shown, (std::vector<ReleaseCheckResult::Kind>{ReleaseCheckResult::Kind::newer}));
  EXPECT_EQ(updater.availableVersion.get(), std::optional<std::string>("2.0"));
  EXPECT_EQ(availability, (std::vector<bool>{true}));
  EXPECT_FALSE(updater.canCheckForUpdates.get()) << "while its window is open";

  // Plays the user closing the window. This withdraws the offered version, reports the
  // availability as false and allows the next check; nothing has been installed.
  closeWindow();
  EXPECT_EQ(updater.availableVersion.get(), std::nullopt);
  EXPECT_EQ(availability, (std::vector<bool>{true, false}));
  EXPECT_TRUE(updater.canCheckForUpdates.get());
  EXPECT_FALSE(updater.isInstallingUpdate.get());
}

}  // namespace
}  // namespace qm
