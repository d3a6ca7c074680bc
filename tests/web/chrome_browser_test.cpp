// The native-messaging host under a real browser: Debian's Chromium, headless, loads the test
// extension in tests/web/chrome_test_extension, which connects to the built program through the
// manifest we install, reports every message it receives to a local HTTP server of this test and
// sends each of the host's four requests once the first policy arrives.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "platform/scheduler.h"
#include "support/child_process.h"
#include "support/fake_workspace.h"
#include "support/fifo_report.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "web/chrome_host_fixtures.h"
#include "web/chrome_native_host.h"
#include "web/first_block_receipt.h"
#include "web/host_process.h"
#include "web/icon_images.h"
#include "web/website_icon_rules.h"
#include "web/website_rule_inbox.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;

constexpr const char* kChromium = "/usr/lib/chromium/chromium";
// Safety bound for a browser that never starts or never connects; it reaches the host in about
// a second.
constexpr double kBrowserTimeoutSeconds = 120;

// The id Chromium gives an extension with this public key (Base64 of its DER form): the first 16
// bytes of its SHA-256 in hexadecimal, with the digits 0 … f written as the letters a … p.
std::string extensionIDOfKey(const std::string& key) {
  auto der = base64Decode(key);
  if (!der) return {};
  std::string id;
  for (char digit : hexEncode(sha256(*der).substr(0, 16))) {
    id += static_cast<char>('a' + hexDigitValue(digit));
  }
  return id;
}

// What the extension reported, in the order its requests arrived: the path names the kind
// ("started", "message", "disconnect"), the body is JSON.
struct Report {
  std::string kind;
  Json body;
};

// A minimal HTTP server on 127.0.0.1 that takes each POST as one report and answers 204.
class ReportServer {
 public:
  ReportServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  quint16 port() const { return server_.serverPort(); }
  const std::vector<Report>& reports() const { return reports_; }

  // The first message the extension received that satisfies `matches`, if any yet.
  template <typename Predicate>
  const Json* message(Predicate matches) const {
    for (const auto& report : reports_) {
      if (report.kind == "message" && matches(report.body)) return &report.body;
    }
    return nullptr;
  }
  const Json* reply(std::int64_t id) const {
    return message([id](const Json& body) { return jsonInteger(body, "requestID") == id; });
  }

 private:
  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer.append(socket->readAll());
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QByteArray header = buffer.left(headerEnd).toLower();
    qsizetype length = 0;
    const qsizetype field = header.indexOf("content-length:");
    if (field >= 0) {
      const qsizetype lineEnd = header.indexOf("\r\n", field);
      const qsizetype start = field + 15;
      length = header.mid(start, lineEnd < 0 ? -1 : lineEnd - start).trimmed().toLongLong();
    }
    if (buffer.size() < headerEnd + 4 + length) return;
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() >= 2 && parts[0] == "POST") {
      const std::string body = buffer.mid(headerEnd + 4, length).toStdString();
      reports_.push_back({parts[1].mid(1).toStdString(), parseJsonValue(body).value_or(Json())});
    }
    buffers_.erase(socket);
    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> buffers_;
  std::vector<Report> reports_;
};

// The browser in a session of its own; the whole session is ended with the object.
class Browser {
 public:
  Browser(const std::vector<std::string>& argv, const fs::path& log) {
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    test::detail::SpawnSetup setup;
    setup.standardOutput = output;
    setup.standardError = output;
    pid_ = test::detail::spawnProcess(argv, setup);
    ::close(output);
  }
  ~Browser() {
    // Its renderers and helpers share its process group; the host ends with its input.
    ::kill(-pid_, SIGTERM);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd exited{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&exited, 1, 10'000) <= 0) ::kill(-pid_, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    test::detail::reap(pid_);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST(ChromeBrowserTest, TheExtensionAndTheHostTalkThroughTheBrowser) {
  if (::access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << "Debian's Chromium is not installed (" << kChromium
                 << "); scripts/setup installs the package chromium";
  }
  test::qtApplication();
  test::TemporaryDirectory temporary;
  const fs::path home = temporary / "home";
  const fs::path config = home / ".config";
  const fs::path profile = config / "chromium";
  const fs::path data = home / ".local/share";
  ASSERT_TRUE(createPrivateDirectory(profile));
  ASSERT_TRUE(createPrivateDirectory(temporary / "tmp"));

  // The extension, with the port of our server.
  ReportServer server;
  ASSERT_NE(server.port(), 0);
  const fs::path extension = temporary / "extension";
  fs::copy(QM_CHROME_TEST_EXTENSION, extension, fs::copy_options::recursive);
  writeText(extension / "config.json", dumpJson(Json{{"port", server.port()}}));
  auto manifest = parseJsonValue(contentsOf(extension / "manifest.json"));
  ASSERT_TRUE(manifest);
  const std::string id = extensionIDOfKey(jsonString(*manifest, "key").value_or(""));
  ASSERT_EQ(id.size(), 32u);

  // Everything the browser, and so the host it starts, reads lies in the test's folder.
  test::ScopedEnvironment environment[] = {
      {"HOME", home.string()},
      {"TMPDIR", (temporary / "tmp").string()},
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_DATA_HOME", data.string()},
      {"XDG_CONFIG_DIRS", (temporary / "etc").string()},
      {"XDG_DATA_DIRS", (temporary / "share").string()},
      {"QUILLMERE_APP_GROUP", "group.test"},
      {"QUILLMERE_BUNDLE_ID", std::nullopt},
      {"QUILLMERE_CHROME_EXTENSION_ID", id},
  };
  const fs::path container = data / "group.test";

  // The manifest goes where this profile looks for it, naming the built program.
  test::FakeWorkspace desktop;
  desktop.add(ApplicationEntry{"chromium", "", "Chromium", "", std::string(kChromium) + " %U"});
  ASSERT_EQ(ChromeNativeHost::installManifest(test::quillmereExecutable(), config,
                                              findChromeBrowsers(desktop, "")),
            std::nullopt);
  ASSERT_TRUE(fs::exists(profile / "NativeMessagingHosts" / ChromeNativeHost::kManifestFileName));

  // The blocked site's icon is in the cache already: no network.
  writeText(home / ".cache/Quillmere/WebsiteIcons" / websiteIconFileName("blocked.example"),
            test::pngBytes(64, 16).toStdString());
  // An application for our links, which reports what it was asked to open.
  test::FifoReport opened(temporary / "opened");
  const fs::path opener = temporary / "open-link";
  writeText(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.path().string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  writeText(data / "applications/quillmere-links.desktop",
            "[Desktop Entry]\nType=Application\nName=Links\nExec=" + opener.string() +
                " %u\nMimeType=x-scheme-handler/quillmere;\n");

  Browser browser({kChromium, "--headless=new", "--no-sandbox", "--no-first-run",
                   "--disable-gpu", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync",
                   // Where a Secret Service runs on the test bus, the browser would otherwise
                   // wait on its prompt to create a keyring.
                   "--password-store=basic",
                   "--user-data-dir=" + profile.string(),
                   "--load-extension=" + extension.string(), "about:blank"},
                  temporary / "chromium.log");
  const auto logTail = [&] { return "browser log:\n" + contentsOf(temporary / "chromium.log"); };

  // The host's first frame.
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return server.message([](const Json&) { return true; }) != nullptr; },
      kBrowserTimeoutSeconds))
      << logTail();
  EXPECT_EQ(*server.message([](const Json&) { return true; }), (Json{{"popupCommands", true}}));
  ASSERT_FALSE(server.reports().empty());
  EXPECT_EQ(server.reports()[0].kind, "started");
  EXPECT_EQ(jsonString(server.reports()[0].body, "id"), id);

  // A policy written now reaches the extension, without Safari's test.
  Json policy = policyObject(SystemClock::shared().now());
  policy["websites"] = {"blocked.example"};
  policy["setupTest"] = {
      {"id", "t"}, {"domain", "example.com"}, {"startedAt", 1}, {"expiresAt", 2}};
  writePolicy(container, policy);
  const auto isSnapshot = [](const Json& body) { return body.contains("snapshot"); };
  ASSERT_TRUE(test::runEventLoopUntil([&] { return server.message(isSnapshot) != nullptr; },
                                      kBrowserTimeoutSeconds))
      << logTail();
  policy.erase("setupTest");
  EXPECT_EQ(*server.message(isSnapshot), (Json{{"snapshot", policy}}));
  ASSERT_TRUE(test::waitForFolder(container, [&] {
    return fs::exists(container / ChromeNativeHost::kReceiptFileName);
  }));

  // The extension's four requests, answered.
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] {
        for (int request = 1; request <= 4; ++request) {
          if (server.reply(request) == nullptr) return false;
        }
        return true;
      },
      kBrowserTimeoutSeconds))
      << logTail();
  EXPECT_EQ(*server.reply(1), (Json{{"requestID", 1}, {"recorded", true}}));
  EXPECT_TRUE(readFirstBlockReceipt(container).has_value());
  EXPECT_EQ(*server.reply(2), (Json{{"requestID", 2}, {"queued", true}}));
  std::vector<std::string> domains;
  WebsiteRuleInbox::drain(container, SystemClock::shared(),
                          [&](const std::string& domain) { domains.push_back(domain); });
  EXPECT_EQ(domains, std::vector<std::string>{"news.example"});
  const std::string icon = jsonString(*server.reply(3), "iconURL").value_or("");
  ASSERT_TRUE(icon.starts_with("data:image/png;base64,")) << *server.reply(3);
  auto png = base64Decode(std::string_view(icon).substr(22));
  ASSERT_TRUE(png);
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*png), "PNG").size(), QSize(32, 32));
  EXPECT_EQ(*server.reply(4), (Json{{"requestID", 4}, {"opened", true}}));
  EXPECT_EQ(opened.read(), "quillmere://settings/websites");
}

}  // namespace
}  // namespace qm
