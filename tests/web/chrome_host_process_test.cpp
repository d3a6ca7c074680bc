// The native-messaging host as the browser meets it: the built program, driven through its pipes.

#include <sys/stat.h>

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/files.h"
#include "platform/scheduler.h"
#include "support/fifo_report.h"
#include "web/chrome_host_fixtures.h"
#include "web/first_block_receipt.h"
#include "web/host_process.h"
#include "web/icon_images.h"
#include "web/website_icon_rules.h"
#include "web/website_rule_inbox.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;
using test::HostProcess;

// Starts the built host as a child process and checks its messages, its exit status and the files
// it leaves. `start` launches it with the admitted origin and takes its first frame, so later
// reads meet what the test itself provoked. The host is reached in two ways: policy files written
// into the container come back as snapshot messages and renew a receipt, and requests framed on
// its input are answered under their own requestID. The child inherits its environment, so
// variables have to be set before it is launched.
constexpr const char* kFirstFrame = R"({"popupCommands":true})";

// The host is a separate process that judges times by the real clock, so a fake clock in the test
// would not reach it.
Date now() { return SystemClock::shared().now(); }

class ChromeHostProcessTest : public ::testing::Test {
 protected:
  fs::path home() const { return container.home.path(); }
  // The name is written out here, so a change of it in the host makes these tests fail.
  fs::path receipt() const { return container / "chrome-policy-receipt"; }

  // A running host that has sent its first frame.
  std::unique_ptr<HostProcess> start() {
    auto host = std::make_unique<HostProcess>(kOrigin);
    // An ASSERT macro cannot be used in a function that returns a value, so a wrong first frame is
    // recorded and the test goes on.
    EXPECT_EQ(host->readFrame(), kFirstFrame);
    return host;
  }

  std::vector<fs::path> inboxFiles() const {
    std::vector<fs::path> files;
    // With an error code a missing inbox folder gives an empty list instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(WebsiteRuleInbox::directory(container.path()),
                                                    error)) {
      files.push_back(entry.path());
    }
    return files;
  }

  // The receipt is a bare JSON number, in seconds since 1970. The result is nullopt as long as no
  // number can be parsed, which lets a test wait on it.
  std::optional<double> receiptSeconds() const {
    auto json = parseJsonValue(contentsOf(receipt()));
    return json ? jsonNumber(*json) : std::nullopt;
  }

  // Declared first because the initializers below call `home()`, which reads it. Members are
  // destroyed in reverse, so the variables are restored before the container goes.
  HostContainer container;
  // Every folder the host or a program it starts might look in lies in the test's folder.
  test::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", (home() / "cache").string()};
  test::ScopedEnvironment configHome{"XDG_CONFIG_HOME", (home() / "config").string()};
  test::ScopedEnvironment configDirs{"XDG_CONFIG_DIRS", (home() / "etc").string()};
  // Replacing the system-wide folders keeps a link handler installed on the machine out of reach;
  // the settings-link test needs a time when there is none.
  test::ScopedEnvironment dataDirs{"XDG_DATA_DIRS", (home() / "share").string()};
};

// --- refusals ---

struct RefusalCase {
  const char* description;
  std::string origin;
  // nullopt and an empty text are separate cases: a variable that is not set and one that is set
  // to nothing.
  std::optional<std::string> extensionID;
  std::optional<std::string> group;
};

TEST_F(ChromeHostProcessTest, RefusesToStartWithStatus1AndWritesNothing) {
  // Where the id itself is malformed, the origin is built from that same id, so the two agree and
  // the refusal has to come from the form of the id.
  const RefusalCase cases[] = {
      {"another extension", "chrome-extension://bbcdefghijklmnopabcdefghijklmnop/", kExtensionID,
       "group.test"},
      {"origin without the final slash", kOrigin.substr(0, kOrigin.size() - 1), kExtensionID,
       "group.test"},
      {"no extension id", kOrigin, std::nullopt, "group.test"},
      {"an empty extension id", "chrome-extension:///", "", "group.test"},
      {"an extension id in capitals", "chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/",
       "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "group.test"},
      {"an extension id with a letter past p",
       "chrome-extension://abcdefghijklmnopabcdefghijklmnoq/", "abcdefghijklmnopabcdefghijklmnoq",
       "group.test"},
      {"no application group", kOrigin, kExtensionID, ""},
      {"an application group naming another folder", kOrigin, kExtensionID, "../elsewhere"},
  };
  for (const auto& c : cases) {
    // These override the fixture's values for one round and must precede the host, which inherits
    // them when it starts.
    test::ScopedEnvironment id("QUILLMERE_CHROME_EXTENSION_ID", c.extensionID);
    test::ScopedEnvironment group("QUILLMERE_APP_GROUP", c.group);
    // Built directly instead of through `start`, which expects a first frame; a refusing host
    // sends none.
    HostProcess host(c.origin);
    EXPECT_EQ(host.readToEnd(), "") << c.description;
    EXPECT_EQ(host.exitStatus(), 1) << c.description;
    // The whole home is checked, so a file left in the cache or configuration folder would count
    // as well.
    EXPECT_TRUE(fs::is_empty(home())) << c.description;
  }
}

// --- the policy ---

TEST_F(ChromeHostProcessTest, StartsWithPopupCommandsAndEndsWhenTheBrowserClosesItsInput) {
  auto host = start();
  // End of input is the normal way to stop: status 0, where a refusal gives 1.
  host->closeInput();
  EXPECT_EQ(host->readToEnd(), "");
  EXPECT_EQ(host->exitStatus(), 0);
}

TEST_F(ChromeHostProcessTest, ForwardsEachNewPolicyAndRenewsItsReceipt) {
  auto host = start();
  // Taken before the policy is written, so the receipt's time must fall between this moment and
  // the one read after it.
  const double before = now().secondsSince1970();
  Json policy = policyObject(now());
  // Two keys the host takes out before forwarding; they are erased from the expected object below,
  // and the rest must arrive unchanged.
  policy["setupTest"] = {
      {"id", "t"}, {"domain", "example.com"}, {"startedAt", 1}, {"expiresAt", 2}};
  policy["setupConnectionCheck"] = {{"id", "c"}, {"expiresAt", 2}};
  writePolicy(container.path(), policy);

  auto message = host->readMessage();
  ASSERT_TRUE(message);
  policy.erase("setupTest");
  policy.erase("setupConnectionCheck");
  EXPECT_EQ(*message, (Json{{"snapshot", policy}}));
  // The receipt follows the message.
  ASSERT_TRUE(test::waitForFolder(container.path(), [&] { return receiptSeconds().has_value(); }));
  auto sentAt = receiptSeconds();
  EXPECT_GE(*sentAt, before);
  EXPECT_LE(*sentAt, now().secondsSince1970());
  EXPECT_EQ(modeOf(receipt()), 0600u);

  // A new expiry is a new policy.
  Json renewed = policyObject(now().addingSeconds(1));
  // Apart from the expiry this equals the fixture's first policy, and moving the expiry alone must
  // be enough for another message.
  writePolicy(container.path(), renewed);
  message = host->readMessage();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->at("snapshot").at("expiresAt"), renewed.at("expiresAt"));
  // An empty optional compares less than any number, so a receipt that cannot be read for a moment
  // does not pass as renewed.
  EXPECT_TRUE(test::waitForFolder(container.path(), [&] { return receiptSeconds() > sentAt; }));
}

TEST_F(ChromeHostProcessTest, OversizedPoliciesLoseTheirSessionsOrStayBehind) {
  auto host = start();
  Json manySessions = policyObject(now());
  // Chrome accepts at most 1 MB in one message from a host. This title of 1,100,000 bytes exceeds
  // 1,048,576 on its own.
  manySessions["sessions"][0]["title"] = std::string(1'100'000, 't');
  writePolicy(container.path(), manySessions);
  auto message = host->readSnapshot();
  ASSERT_TRUE(message);
  // The sessions are dropped as a whole, not shortened, and the other keys stay, sessionTitle
  // among them.
  manySessions.erase("sessions");
  EXPECT_EQ(*message, (Json{{"snapshot", manySessions}}));

  Json manyWebsites = policyObject(now());
  manyWebsites["websites"] = Json::array();
  // The names come to about 1.27 million bytes as JSON, so leaving out the sessions could not
  // bring this policy under the limit.
  for (int i = 0; i < 80000; ++i) {
    manyWebsites["websites"].push_back("site" + std::to_string(i) + ".com");
  }
  writePolicy(container.path(), manyWebsites);
  const Json small = policyObject(now().addingSeconds(1));
  writePolicy(container.path(), small);
  // Whether or not the poller saw the large file, the next message is the small one.
  message = host->readSnapshot();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, (Json{{"snapshot", small}}));
}

// --- requests ---

TEST_F(ChromeHostProcessTest, AReportedFirstBlockIsRecordedOnlyInsideItsWindow) {
  auto host = start();
  // One reading serves all the cases, so their distances from each other are exact.
  const double nowMilliseconds = now().millisecondsSince1970();
  struct Case {
    const char* description;
    // Doubles, because one lifetime is half a millisecond over 15 s; at present millisecond counts
    // a double still resolves far smaller steps.
    double appliedAt;
    double expiresAt;
    std::string reason;
    bool recorded;
  };
  // One second ago is well inside the window, so in the rows that use it the lifetime or the
  // reason decides.
  const double recent = nowMilliseconds - 1000;
  // The host's clock runs a little behind ours by the time it reads the request, so the edges
  // that depend on "now" keep half a second of room; the others are exact.
  const Case cases[] = {
      {"applied 59.5 s ago", nowMilliseconds - 59500, nowMilliseconds - 59500 + 12000,
       "needsDecision", true},
      {"applied 60.5 s ago", nowMilliseconds - 60500, nowMilliseconds - 60500 + 12000,
       "needsDecision", false},
      {"applied in 5 s", nowMilliseconds + 5000, nowMilliseconds + 15000, "needsDecision", false},
      {"lifetime of 15 s", recent, recent + 15000, "checkingSessions", true},
      {"lifetime over 15 s", recent, recent + 15000.5, "needsDecision", false},
      {"no lifetime", recent, recent, "needsDecision", false},
      {"a manual block", recent, recent + 12000, "manualBlock", true},
      {"agents working", recent, recent + 12000, "agentsWorking", false},
      {"no agent working", recent, recent + 12000, "noAgentWorking", true},
  };
  std::int64_t id = 100;
  // Maps each request's id to its row. The pointers stay valid because `cases` is not changed and
  // outlives the map.
  std::map<std::int64_t, const Case*> sent;
  for (const auto& c : cases) {
    ASSERT_TRUE(host->sendRequest({{"requestID", id},
                                   {"type", "firstBlockApplied"},
                                   {"appliedAt", c.appliedAt},
                                   {"expiresAt", c.expiresAt},
                                   {"reason", c.reason}}));
    sent[id++] = &c;
  }
  // All requests are sent before a reply is read, so replies are matched by id and may come in any
  // order.
  for (std::size_t received = 0; received < sent.size(); ++received) {
    auto reply = host->readMessage();
    ASSERT_TRUE(reply);
    // A reply without an id is looked up as 0, which was not sent; `at` then throws and the test
    // fails.
    const Case& c = *sent.at(jsonInteger(*reply, "requestID").value_or(0));
    // Of the recorded rows the one applied 59.5 s ago is the earliest. The one at 60.5 s is
    // earlier still but refused, so it must not show in the receipt checked below.
    EXPECT_EQ(*reply, (Json{{"requestID", reply->at("requestID")}, {"recorded", c.recorded}}))
        << c.description;
  }
  // The earliest recorded moment stays.
  EXPECT_EQ(readFirstBlockReceipt(container.path()),
            Date::fromMillisecondsSince1970(nowMilliseconds - 59500));
}

TEST_F(ChromeHostProcessTest, WebsiteRulesReachTheInboxOnlyForNewDomainsOfACurrentPolicy) {
  auto host = start();
  // No policy has been written yet, so even a domain that is on no list is turned down.
  ASSERT_TRUE(
      host->sendRequest({{"requestID", 1}, {"type", "addWebsiteRule"}, {"domain", "a.com"}}));
  EXPECT_EQ(host->readReply(1), (Json{{"requestID", 1}, {"queued", false}}));

  writePolicy(container.path(), policyObject(now()));
  int id = 2;
  // One domain is blocked and the other is switched off; both are already known to the policy and
  // so not new.
  for (const char* listed : {"reddit.com", "pinterest.com"}) {
    ASSERT_TRUE(
        host->sendRequest({{"requestID", id}, {"type", "addWebsiteRule"}, {"domain", listed}}));
    EXPECT_EQ(host->readReply(id), (Json{{"requestID", id}, {"queued", false}})) << listed;
    ++id;
  }
  EXPECT_TRUE(inboxFiles().empty());
  ASSERT_TRUE(
      host->sendRequest({{"requestID", 9}, {"type", "addWebsiteRule"}, {"domain", "news.com"}}));
  // Once this reply is read the file must already be in the inbox, since the folder is listed next
  // without waiting.
  EXPECT_EQ(host->readReply(9), (Json{{"requestID", 9}, {"queued", true}}));
  auto files = inboxFiles();
  // Asserted because the lines below read the first element.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(modeOf(files[0]), 0600u);
  EXPECT_EQ(jsonString(parseJsonValue(contentsOf(files[0])).value_or(Json()), "domain"),
            "news.com");
}

TEST_F(ChromeHostProcessTest, IconsAreAnsweredOnlyForBlockedDomains) {
  const fs::path icons = home() / "cache" / "Quillmere" / "WebsiteIcons";
  writeText(icons / websiteIconFileName("youtube.com"), test::pngBytes(64, 16).toStdString());
  // This icon is cached although its site is not blocked, so the bare reply below comes from the
  // policy and not from a missing file.
  writeText(icons / websiteIconFileName("news.com"), test::pngBytes(16, 16).toStdString());
  // Written before the host starts, so the policy is in place for the first request.
  writePolicy(container.path(), policyObject(now()));
  auto host = start();

  ASSERT_TRUE(
      host->sendRequest({{"requestID", 1}, {"type", "websiteIcon"}, {"domain", "youtube.com"}}));
  auto reply = host->readReply(1);
  ASSERT_TRUE(reply);
  const std::string url = jsonString(*reply, "iconURL").value_or("");
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << *reply;
  // 22 is the length of the prefix checked above: 5 for "data:", 9 for "image/png", 8 for
  // ";base64,".
  auto png = base64Decode(std::string_view(url).substr(22));
  ASSERT_TRUE(png);
  // The cached image was made with 64 and 16; what the browser gets is a 32 by 32 square.
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*png), "PNG").size(), QSize(32, 32));

  ASSERT_TRUE(
      host->sendRequest({{"requestID", 2}, {"type", "websiteIcon"}, {"domain", "news.com"}}));
  // A refusal is a reply without the iconURL key, so the extension still learns that its request
  // is finished.
  EXPECT_EQ(host->readReply(2), (Json{{"requestID", 2}}));
  ASSERT_TRUE(host->sendRequest({{"requestID", 3}, {"type", "websiteIcon"}}));
  EXPECT_EQ(host->readReply(3), (Json{{"requestID", 3}}));
}

TEST_F(ChromeHostProcessTest, OtherTypesGetTheirIDBackAndTheSettingsLinkOpensItsHandler) {
  auto host = start();
  // An unknown type is answered with the bare id and does not end the host, which goes on to serve
  // the next request.
  ASSERT_TRUE(host->sendRequest({{"requestID", 7}, {"type", "reloadEverything"}}));
  EXPECT_EQ(host->readReply(7), (Json{{"requestID", 7}}));
  ASSERT_TRUE(host->sendRequest({{"requestID", 8}, {"type", "openWebsiteRules"}}));
  // No application for the link's scheme has been set up yet.
  EXPECT_EQ(host->readReply(8), (Json{{"requestID", 8}, {"opened", false}}));

  // An application that handles our links, reporting what it was given through a pipe.
  test::FifoReport report(home() / "opened");
  const fs::path script = home() / "open-link";
  // printf repeats its format for each argument, so the single bar in the text read below shows
  // that exactly one argument arrived.
  writeText(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + report.path().string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // The entry appears while the host is running, so the host has to look for a handler again at
  // each request. %u is replaced by the link.
  writeText(home() / "applications" / "quillmere-links.desktop",
            "[Desktop Entry]\nType=Application\nName=Links\nExec=" + script.string() +
                " %u\nMimeType=x-scheme-handler/quillmere;\n");
  ASSERT_TRUE(host->sendRequest({{"requestID", 9}, {"type", "openWebsiteRules"}}));
  EXPECT_EQ(host->readReply(9), (Json{{"requestID", 9}, {"opened", true}}));
  EXPECT_EQ(report.read(), "quillmere://settings/websites|");
}

// --- frames ---

// A request of exactly `size` bytes, padded by a key the host ignores.
std::string requestOfSize(std::size_t size) {
  std::string body = R"({"requestID":5,"type":"x","pad":""})";
  // The padding goes between the last two quotes. The bare body has 35 bytes, so 4096 takes 4061
  // letters; a size below 35 would wrap around in the subtraction.
  body.insert(body.size() - 2, std::string(size - body.size(), 'p'));
  return body;
}

// Puts the 32-bit length in the machine's byte order before the body, as native messaging does.
// Passing `length` announces a size other than the real one.
std::string frame(std::string_view body, std::optional<std::uint32_t> length = std::nullopt) {
  const std::uint32_t announced = length.value_or(static_cast<std::uint32_t>(body.size()));
  // The size is given explicitly because the length usually contains zero bytes, at which a plain
  // C string would end.
  return std::string(reinterpret_cast<const char*>(&announced), sizeof announced) +
         std::string(body);
}

TEST_F(ChromeHostProcessTest, TheLargestFrameIsReadAndBadFramesEndTheHost) {
  {
    // 4096 bytes is the largest body the host takes; the cases below begin one byte above it.
    auto host = start();
    ASSERT_EQ(requestOfSize(4096).size(), 4096u);
    ASSERT_TRUE(host->write(frame(requestOfSize(4096))));
    EXPECT_EQ(host->readReply(5), (Json{{"requestID", 5}}));
  }
  struct Case {
    const char* description;
    std::string bytes;
  };
  // The third row announces 4,097 bytes but sends two, so the host must give up on the length
  // alone without waiting for the rest.
  const Case cases[] = {
      {"length 0", frame("")},
      {"4,097 bytes", frame(requestOfSize(4097))},
      {"a length of 4,097 before a short body", frame("{}", 4097)},
      {"no type", frame(R"({"requestID":5})")},
      {"not JSON", frame("requestID=5")},
      {"a text for an id", frame(R"({"requestID":"5","type":"x"})")},
  };
  for (const auto& c : cases) {
    // A new host for each row, since each bad frame ends the one that reads it.
    auto host = start();
    ASSERT_TRUE(host->write(c.bytes)) << c.description;
    // The input stays open: the frame alone ends the host.
    EXPECT_EQ(host->readToEnd(), "") << c.description;
    // A bad frame ends the host as quietly as a closed input does, with status 0 and not the 1 of
    // a refusal.
    EXPECT_EQ(host->exitStatus(), 0) << c.description;
  }
}

TEST_F(ChromeHostProcessTest, AFrameSplitAcrossManyWritesIsReadWhole) {
  auto host = start();
  const std::string bytes = frame(R"({"requestID":42,"type":"x","note":"one byte at a time"})");
  // The four bytes of the length are split as well, so neither the length nor the body may be
  // expected from a single read.
  for (char byte : bytes) ASSERT_TRUE(host->write(std::string(1, byte)));
  EXPECT_EQ(host->readReply(42), (Json{{"requestID", 42}}));
}

TEST_F(ChromeHostProcessTest, AnOutputThatFailsEndsTheHost) {
  auto host = start();
  // The host's input stays open, so what ends it is the failed write and not the end of its input.
  host->closeOutput();
  // The next message cannot be written.
  writePolicy(container.path(), policyObject(now()));
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process; status
  // 0 shows that the host handles the failure and exits by itself.
  EXPECT_EQ(host->exitStatus(), 0);
}

}  // namespace
}  // namespace qm
