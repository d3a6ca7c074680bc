/*
 * Checks the program that Chrome talks to over native messaging, from decoding a popup's request
 * to the reply, the forwarded policy and the files left in the shared container. The tests write a
 * policy into a temporary container, call the host with the time fixed at `kNow`, then look at the
 * returned text, the receipts or the queued rule files. Pure functions are tested first with
 * tables of boundary values. Two fixtures follow: one polls the policy file and records what is
 * sent, the other passes whole requests to `handle` and parses the answer. The policy has to be
 * written before anything that depends on it, since without a current one the host sends and
 * queues nothing.
 */
#include "web/chrome_native_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/files.h"
#include "platform/manual_scheduler.h"
#include "support/fake_workspace.h"
#include "support/qt_application.h"
#include "web/chrome_host_fixtures.h"
#include "web/first_block_receipt.h"
#include "web/icon_images.h"
#include "web/native_messaging_stream.h"
#include "web/website_icon_cache.h"
#include "web/website_icon_rules.h"
#include "web/website_rule_inbox.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;

// A whole number of seconds, so converting it to a `time_t` for file times loses nothing. Ages and
// expiries below are offsets from it, which keeps the limits exact to the millisecond.
const Date kNow = Date::fromMillisecondsSince1970(1'780'000'000'000);

std::vector<fs::path> inboxFiles(const fs::path& container) {
  std::vector<fs::path> files;
  std::error_code error;
  // With an error code the constructor gives an empty range for a folder that does not exist, so
  // an inbox never created counts as having no files.
  for (const auto& entry : fs::directory_iterator(WebsiteRuleInbox::directory(container), error)) {
    files.push_back(entry.path());
  }
  return files;
}

// The image inside "data:image/png;base64,…", or a null image.
QImage decodeDataURL(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return {};
  // The prefix is cut off first, as its colon, semicolon and comma are not base64. Text that fails
  // to decode ends as a null image, so a caller comparing sizes gets a failed expectation and not
  // a crash.
  auto png = base64Decode(std::string_view(url).substr(prefix.size()));
  if (!png) return {};
  return QImage::fromData(QByteArray::fromStdString(*png), "PNG");
}

// --- requests ---

struct DecodeCase {
  const char* body;
  // Empty where the decoder has to refuse the body.
  std::optional<PopupRequest> expected;
};

// An unknown type and unknown keys are accepted here, since the type is judged later, when the
// request is handled. A request ID may be written 2.0 but not 7.5, "7" or true. An optional key of
// the wrong type spoils the whole request instead of being dropped, and the last body lacks its
// closing brace.
TEST(PopupRequestTest, DecodesWhatTheDecoderAccepts) {
  const DecodeCase cases[] = {
      {R"({"requestID":7,"type":"other"})", PopupRequest{7, "other"}},
      {R"({"requestID":3,"type":"websiteIcon","domain":"a.com","extra":[1]})",
       PopupRequest{3, "websiteIcon", "a.com"}},
      {R"({"requestID":1,"type":"firstBlockApplied","appliedAt":1.5,"expiresAt":2,"reason":"x"})",
       PopupRequest{1, "firstBlockApplied", std::nullopt, 1.5, 2.0, "x"}},
      // Null stands for a missing optional key.
      {R"({"requestID":2.0,"type":"addWebsiteRule","domain":null})",
       PopupRequest{2, "addWebsiteRule"}},
      {R"({"requestID":7})", std::nullopt},
      {R"({"type":"websiteIcon"})", std::nullopt},
      {R"({"requestID":"7","type":"websiteIcon"})", std::nullopt},
      {R"({"requestID":7.5,"type":"websiteIcon"})", std::nullopt},
      {R"({"requestID":true,"type":"websiteIcon"})", std::nullopt},
      {R"({"requestID":7,"type":"websiteIcon","domain":5})", std::nullopt},
      {R"({"requestID":7,"type":"firstBlockApplied","appliedAt":"now"})", std::nullopt},
      {R"({"requestID":7,"type":"firstBlockApplied","expiresAt":false})", std::nullopt},
      {R"([7,"websiteIcon"])", std::nullopt},
      {R"({"requestID":7,"type":"websiteIcon")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PopupRequest::decode(c.body), c.expected) << c.body;
}

// The age counts back from `kNow`, so -1 lies one millisecond in the future. The lifetime counts
// on from the moment of applying, not from `kNow`.
struct FirstBlockCase {
  const char* description;
  double appliedAgoMilliseconds;
  double lifetimeMilliseconds;
  std::string reason;
  bool counts;
};

// The age may run from 0 to 60000 ms and the lifetime from just above 0 to 15000 ms, upper ends
// included. The expiry is compared with the moment of applying and not with now: a block applied
// 60 s ago with a lifetime of 12 s ran out 48 s ago and still counts. Inside the window, the
// reason decides.
TEST(ChromeNativeHostTest, AFirstBlockCountsOnlyInsideItsWindow) {
  const FirstBlockCase cases[] = {
      {"applied just now", 0, 12000, "needsDecision", true},
      {"applied exactly 60 s ago", 60000, 12000, "noAgentWorking", true},
      {"applied 60.001 s ago", 60001, 12000, "needsDecision", false},
      {"applied in the future", -1, 12000, "needsDecision", false},
      {"expiring when applied", 1000, 0, "needsDecision", false},
      {"expiring before it was applied", 1000, -5, "needsDecision", false},
      {"expiring exactly 15 s after", 1000, 15000, "checkingSessions", true},
      {"expiring 15.001 s after", 1000, 15001, "needsDecision", false},
      {"a manual block", 1000, 12000, "manualBlock", true},
      {"agents working", 1000, 12000, "agentsWorking", false},
      {"manual allow", 1000, 12000, "manualAllow", false},
      {"unavailable", 1000, 12000, "unavailable", false},
  };
  for (const auto& c : cases) {
    PopupRequest request{1, "firstBlockApplied"};
    const double appliedAt = kNow.millisecondsSince1970() - c.appliedAgoMilliseconds;
    request.appliedAt = appliedAt;
    request.expiresAt = appliedAt + c.lifetimeMilliseconds;
    request.reason = c.reason;
    auto moment = ChromeNativeHost::reportedFirstBlock(request, kNow);
    EXPECT_EQ(moment.has_value(), c.counts) << c.description;
    if (moment) {
      // What comes back is the moment the block was applied, not the moment it was reported.
      EXPECT_EQ(*moment, Date::fromMillisecondsSince1970(appliedAt)) << c.description;
    }
  }
  // Both members are optional numbers, so one loop can clear either through a member pointer. The
  // request would count if it were complete, which leaves the missing field as the sole cause of
  // the refusal.
  for (auto missing : {&PopupRequest::appliedAt, &PopupRequest::expiresAt}) {
    PopupRequest request{1, "firstBlockApplied", std::nullopt, kNow.millisecondsSince1970(),
                         kNow.millisecondsSince1970() + 1000, "needsDecision"};
    request.*missing = std::nullopt;
    EXPECT_EQ(ChromeNativeHost::reportedFirstBlock(request, kNow), std::nullopt);
  }
  PopupRequest noReason{1, "firstBlockApplied", std::nullopt, kNow.millisecondsSince1970(),
                        kNow.millisecondsSince1970() + 1000};
  EXPECT_EQ(ChromeNativeHost::reportedFirstBlock(noReason, kNow), std::nullopt);
}

TEST(ChromeNativeHostTest, OnlyTheConfiguredExtensionsExactOriginIsAllowed) {
  HostContainer container;
  EXPECT_TRUE(ChromeNativeHost::isAllowedOrigin(kOrigin));
  // One character short, one too many, another ID, and the scheme in capitals: a comparison by
  // prefix or without regard to case would let one of these through.
  for (std::string origin : {kOrigin.substr(0, kOrigin.size() - 1), kOrigin + "x",
                             std::string("chrome-extension://bbcdefghijklmnopabcdefghijklmnop/"),
                             std::string("CHROME-EXTENSION://") + kExtensionID + "/"}) {
    EXPECT_FALSE(ChromeNativeHost::isAllowedOrigin(origin)) << origin;
  }
  // An ID in capitals is no valid ID, so none is configured. Even the origin built from that same
  // text is then refused, which shows that the variable is not merely pasted into an origin and
  // compared.
  test::ScopedEnvironment malformed("QUILLMERE_CHROME_EXTENSION_ID",
                                    "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP");
  EXPECT_EQ(ChromeNativeHost::extensionID(), std::nullopt);
  EXPECT_FALSE(
      ChromeNativeHost::isAllowedOrigin("chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/"));
}

// --- the policy message ---

std::optional<Json> messageFor(const Json& policy, Date now = kNow) {
  // The result is parsed again so that tests compare values and not key order or spacing. A
  // message that is not valid JSON would look the same as no message.
  auto message = ChromeNativeHost::policyMessage(dumpJson(policy), now);
  if (!message) return std::nullopt;
  return parseJsonValue(*message);
}

TEST(ChromeNativeHostTest, ThePolicyGoesOutWithoutSafarisTestAndCheck) {
  Json policy = policyObject(kNow);
  policy["setupTest"] = {
      {"id", "t"}, {"domain", "example.com"}, {"startedAt", 1}, {"expiresAt", 2}};
  policy["setupConnectionCheck"] = {{"id", "c"}, {"expiresAt", 2}};
  const Json expected = {{"snapshot", policyObject(kNow)}};
  // Compared as text, unlike the tests that use `messageFor`, so the exact bytes sent are fixed
  // here. The policy without the two setup keys sits under "snapshot".
  EXPECT_EQ(ChromeNativeHost::policyMessage(dumpJson(policy), kNow), dumpJson(expected));
}

// The expiry must lie after now and at most 15000 ms ahead: now + 1 and now + 15000 pass, now and
// now + 15001 do not. The upper limit keeps a policy with a far expiry from staying in force.
TEST(ChromeNativeHostTest, OnlyACurrentPolicyMakesAMessage) {
  struct Case {
    const char* description;
    Json change;  // merged into the policy
    bool current;
  };
  const double now = kNow.millisecondsSince1970();
  const Case cases[] = {
      {"expiring 15 s ahead", {{"expiresAt", now + 15000}}, true},
      {"expiring just after now", {{"expiresAt", now + 1}}, true},
      {"expiring now", {{"expiresAt", now}}, false},
      {"expiring more than 15 s ahead", {{"expiresAt", now + 15001}}, false},
      {"version 2", {{"version", 2}}, false},
      {"version as text", {{"version", "1"}}, false},
      {"expiry as text", {{"expiresAt", "soon"}}, false},
  };
  for (const auto& c : cases) {
    Json policy = policyObject(kNow);
    policy.update(c.change);
    EXPECT_EQ(messageFor(policy).has_value(), c.current) << c.description;
  }
  // Empty, truncated or non-object input gives no message instead of an exception.
  for (const char* bytes : {"", "[]", "{", "null"}) {
    EXPECT_EQ(ChromeNativeHost::policyMessage(bytes, kNow), std::nullopt) << bytes;
  }
}

// A policy whose message is exactly `size` bytes, its sessions' padding making up the size.
Json policyWithMessageSize(std::size_t size) {
  Json policy = policyObject(kNow);
  policy["sessions"][0]["title"] = "";
  // Measured with an empty title. Each 't' needs no escaping and adds one byte, so the padded
  // message comes to base + (size - base) = size. A size below the base would wrap around, as the
  // subtraction is unsigned.
  const std::size_t base = ChromeNativeHost::policyMessage(dumpJson(policy), kNow)->size();
  policy["sessions"][0]["title"] = std::string(size - base, 't');
  return policy;
}

// The limit itself is allowed. One byte more removes the whole "sessions" key, not single
// sessions, and leaves the rest as it was. If the message is still too large after that, there is
// none.
TEST(ChromeNativeHostTest, AnOversizedMessageDropsTheSessionsAndThenGivesUp) {
  auto fits = messageFor(policyWithMessageSize(kNativeMessageMaxOutboundBytes));
  ASSERT_TRUE(fits);
  EXPECT_EQ(dumpJson(*fits).size(), kNativeMessageMaxOutboundBytes);
  EXPECT_TRUE(fits->at("snapshot").contains("sessions"));

  auto trimmed = messageFor(policyWithMessageSize(kNativeMessageMaxOutboundBytes + 1));
  ASSERT_TRUE(trimmed);
  Json expected = policyObject(kNow);
  expected.erase("sessions");
  EXPECT_EQ(*trimmed, (Json{{"snapshot", expected}}));

  Json huge = policyObject(kNow);
  huge["websites"] = Json::array();
  // The domains with their quotes and commas alone come to about 1.27 million bytes, and they lie
  // outside the sessions, so dropping those cannot help.
  for (int i = 0; i < 80000; ++i) huge["websites"].push_back("site" + std::to_string(i) + ".com");
  EXPECT_EQ(messageFor(huge), std::nullopt);
}

// --- the poller ---

class ChromePolicyForwarderTest : public ::testing::Test {
 protected:
  fs::path receipt() const { return container / ChromeNativeHost::kReceiptFileName; }
  // The receipt is a bare JSON number in seconds, while the policy's own times are in
  // milliseconds.
  std::optional<double> receiptSeconds() const {
    auto json = parseJsonValue(contentsOf(receipt()));
    return json ? jsonNumber(*json) : std::nullopt;
  }

  // The order of these members matters: the forwarder takes the container's path and the clock
  // when it is built, and its callback uses `sent` and `sendSucceeds`, so it has to come last.
  HostContainer container;
  ManualClock clock{kNow};
  std::vector<std::string> sent;
  bool sendSucceeds = true;
  ChromePolicyForwarder forwarder{container.path(), clock, [this](std::string_view message) {
                                    // A refused message is not recorded, so `sent` holds what got
                                    // through and not what was tried.
                                    if (sendSucceeds) sent.emplace_back(message);
                                    return sendSucceeds;
                                  }};
};

// The receipt tells when a policy was last sent, not when the poller last looked. Four polls show
// it: no policy, a new one, the same bytes, and a changed expiry.
TEST_F(ChromePolicyForwarderTest, ForwardsEachNewPolicyAndRenewsTheReceipt) {
  forwarder.poll();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(fs::exists(receipt()));

  writePolicy(container.path(), policyObject(kNow));
  forwarder.poll();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(parseJsonValue(sent[0]), (Json{{"snapshot", policyObject(kNow)}}));
  EXPECT_EQ(modeOf(receipt()), 0600u);
  EXPECT_EQ(receiptSeconds(), kNow.secondsSince1970());

  // The same bytes again, even rewritten: nothing.
  clock.advance(0.5);
  writePolicy(container.path(), policyObject(kNow));
  forwarder.poll();
  EXPECT_EQ(sent.size(), 1u);
  // The clock has moved on by half a second, yet the receipt still holds the first time, because
  // nothing was sent.
  EXPECT_EQ(receiptSeconds(), kNow.secondsSince1970());

  // Only the expiry moved: sent again, receipt renewed.
  writePolicy(container.path(), policyObject(clock.now()));
  forwarder.poll();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(receiptSeconds(), clock.now().secondsSince1970());
}

// Covers two ways of not sending: a policy that expires at this very moment, and a current one
// whose sending fails.
TEST_F(ChromePolicyForwarderTest, NothingUnsendableLeavesAReceipt) {
  Json expired = policyObject(kNow);
  expired["expiresAt"] = kNow.millisecondsSince1970();
  writePolicy(container.path(), expired);
  forwarder.poll();

  sendSucceeds = false;
  writePolicy(container.path(), policyObject(kNow));
  forwarder.poll();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(fs::exists(receipt()));
  // The bytes are remembered only once sent. Had the failed attempt stored them, the next poll
  // would take the unchanged file for a repeat and never send it.
  EXPECT_EQ(forwarder.lastSentBytes(), std::nullopt);

  // The bytes that could not be sent are tried again.
  sendSucceeds = true;
  forwarder.poll();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(fs::exists(receipt()));
}

TEST_F(ChromePolicyForwarderTest, APolicyTooLargeEvenWithoutSessionsIsNotSent) {
  Json huge = policyObject(kNow);
  huge["websites"] = Json::array();
  for (int i = 0; i < 80000; ++i) huge["websites"].push_back("site" + std::to_string(i) + ".com");
  writePolicy(container.path(), huge);
  forwarder.poll();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(fs::exists(receipt()));
}

// --- website rules ---

TEST(ChromeNativeHostTest, AWebsiteRuleIsQueuedOnlyForANewDomainUnderACurrentPolicy) {
  HostContainer container;
  // No policy has been written yet, so even a new domain is refused.
  EXPECT_FALSE(ChromeNativeHost::queueWebsiteRuleRequest("news.com", container.path(), kNow));

  writePolicy(container.path(), policyObject(kNow));
  for (const char* listed : {"youtube.com", "pinterest.com"}) {
    EXPECT_FALSE(ChromeNativeHost::queueWebsiteRuleRequest(listed, container.path(), kNow));
  }
  EXPECT_TRUE(inboxFiles(container.path()).empty());
  // Compared as exact text: the application normalises what it picks up.
  EXPECT_TRUE(ChromeNativeHost::queueWebsiteRuleRequest("YouTube.com", container.path(), kNow));
  EXPECT_TRUE(ChromeNativeHost::queueWebsiteRuleRequest("news.com", container.path(), kNow));
  std::vector<std::string> domains;
  // Draining hands over the domains and also empties the inbox, which the last check of this test
  // relies on.
  WebsiteRuleInbox::drain(container.path(), ManualClock(kNow),
                          [&](const std::string& domain) { domains.push_back(domain); });
  // The order in which the files are picked up is not part of the test. Sorting goes by byte, so
  // the capital 'Y' comes before 'n'.
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(domains, (std::vector<std::string>{"YouTube.com", "news.com"}));

  // Lists that are not arrays of texts, or an expired policy: nothing is queued.
  for (Json change : {Json{{"websites", {"a.com", 5}}}, Json{{"disabledWebsites", nullptr}},
                      Json{{"expiresAt", kNow.millisecondsSince1970()}}}) {
    // Each round starts from a fresh policy, so one change is tested at a time. None of the
    // changes lists news.com, so the refusal comes from the damaged or expired policy and not from
    // a duplicate.
    Json policy = policyObject(kNow);
    policy.update(change);
    writePolicy(container.path(), policy);
    EXPECT_FALSE(ChromeNativeHost::queueWebsiteRuleRequest("news.com", container.path(), kNow))
        << change;
  }
  EXPECT_TRUE(inboxFiles(container.path()).empty());
}

// --- icons ---

TEST(ChromeNativeHostTest, IconsAreFittedIntoA32PointSquareAndCentred) {
  test::qtApplication();
  struct Case {
    int width, height;
    QRect drawn;
  };
  for (const Case& c : {Case{64, 16, QRect(0, 12, 32, 8)}, Case{16, 64, QRect(12, 0, 8, 32)},
                        Case{128, 128, QRect(0, 0, 32, 32)}, Case{8, 8, QRect(0, 0, 32, 32)}}) {
    QImage icon(c.width, c.height, QImage::Format_ARGB32);
    icon.fill(QColor(200, 30, 40));
    auto url = ChromeNativeHost::iconDataURL(icon);
    ASSERT_TRUE(url);
    QImage drawn = decodeDataURL(*url);
    ASSERT_EQ(drawn.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // The source is opaque throughout, so alpha alone shows where it was drawn. Demanding
        // exactly 255 or 0 also rules out soft edges and a filled background.
        const int alpha = qAlpha(drawn.pixel(x, y));
        EXPECT_EQ(alpha, c.drawn.contains(x, y) ? 255 : 0)
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(ChromeNativeHost::iconDataURL(QImage()), std::nullopt);
}

// --- request handling ---

class ChromeRequestTest : public ::testing::Test {
 protected:
  // Each test begins with a current policy in the container, as queuing rules and serving icons
  // depend on it.
  ChromeRequestTest() {
    test::qtApplication();
    writePolicy(container.path(), policyObject(kNow));
  }

  // Leaves a cache file for `domain` in the cache's folder, written just now.
  void cacheIcon(const std::string& domain, const std::string& bytes) {
    const fs::path file = icons / websiteIconFileName(domain);
    writeText(file, bytes);
    // The file system stamps the file with the real time, while the cache runs on the manual
    // clock. Setting both the access and the modification time to `kNow` makes the file new by
    // that clock.
    const timespec now{static_cast<time_t>(kNow.secondsSince1970()), 0};
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  std::optional<Json> handle(PopupRequest request) {
    std::optional<std::string> reply;
    // The callback writes into this local, so the reply has to come before `handle` returns. No
    // reply by then gives an empty result, which fails the comparisons below.
    ChromeNativeHost::handle(request, services,
                             [&](const std::string& message) { reply = message; });
    return reply ? parseJsonValue(*reply) : std::nullopt;
  }

  // Built from top to bottom: the scheduler needs the clock, the cache needs the clock, the
  // scheduler and the icon folder, and the services gather them last.
  HostContainer container;
  ManualClock clock{kNow};
  ManualScheduler scheduler{clock};
  test::TemporaryDirectory icons;
  WebsiteIconCache cache{clock, scheduler, WebsiteIconCache::Options{icons.path(), false}};
  test::FakeWorkspace workspace;
  ChromeNativeHost::Services services{container.path(), clock, workspace, cache};
};

TEST_F(ChromeRequestTest, UnknownTypesAreAnsweredWithTheRequestIDAlone) {
  // The domain is a blocked one, yet nothing about it is returned: the popup can match the reply
  // to its request and learns no more.
  EXPECT_EQ(handle({7, "somethingElse", "youtube.com"}), (Json{{"requestID", 7}}));
}

TEST_F(ChromeRequestTest, AValidFirstBlockIsRecordedInTheReceipt) {
  const double appliedAt = kNow.millisecondsSince1970() - 3000;
  EXPECT_EQ(handle({4, "firstBlockApplied", std::nullopt, appliedAt, appliedAt + 12000,
                    "needsDecision"}),
            (Json{{"requestID", 4}, {"recorded", true}}));
  EXPECT_EQ(readFirstBlockReceipt(container.path()), Date::fromMillisecondsSince1970(appliedAt));
  // Differs from the request before only in its ID and reason. A block that does not count is
  // still answered, with false.
  EXPECT_EQ(handle({5, "firstBlockApplied", std::nullopt, appliedAt, appliedAt + 12000,
                    "agentsWorking"}),
            (Json{{"requestID", 5}, {"recorded", false}}));
}

TEST_F(ChromeRequestTest, WebsiteRulesAreQueuedThroughTheInbox) {
  EXPECT_EQ(handle({1, "addWebsiteRule", "news.com"}),
            (Json{{"requestID", 1}, {"queued", true}}));
  EXPECT_EQ(handle({2, "addWebsiteRule", "reddit.com"}),
            (Json{{"requestID", 2}, {"queued", false}}));
  // A missing domain is answered as not queued, so the popup is not left waiting. Of the three
  // requests only the first leaves a file.
  EXPECT_EQ(handle({3, "addWebsiteRule"}), (Json{{"requestID", 3}, {"queued", false}}));
  EXPECT_EQ(inboxFiles(container.path()).size(), 1u);
}

TEST_F(ChromeRequestTest, IconsAreServedOnlyForBlockedDomains) {
  cacheIcon("youtube.com", test::pngBytes(64, 16).toStdString());
  // This icon is in the cache as well, so the bare reply for news.com below comes from the domain
  // not being blocked and not from a missing icon.
  cacheIcon("news.com", test::pngBytes(16, 16).toStdString());
  auto reply = handle({9, "websiteIcon", "youtube.com"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->at("requestID"), 9);
  // The cached image is 64 by 16, so a square of 32 shows that it was fitted and not passed on as
  // stored. A missing "iconURL" becomes empty text, then a null image, and fails here.
  EXPECT_EQ(decodeDataURL(jsonString(*reply, "iconURL").value_or("")).size(), QSize(32, 32));

  EXPECT_EQ(handle({10, "websiteIcon", "news.com"}), (Json{{"requestID", 10}}));
  EXPECT_EQ(handle({11, "websiteIcon"}), (Json{{"requestID", 11}}));
  // A blocked domain without an icon the cache accepts.
  cacheIcon("reddit.com", "");
  EXPECT_EQ(handle({12, "websiteIcon", "reddit.com"}), (Json{{"requestID", 12}}));
}

TEST_F(ChromeRequestTest, TheSettingsLinkOpensWithTheApplicationThatHandlesIt) {
  // No application handles the scheme yet, which is reported as not opened.
  EXPECT_EQ(handle({1, "openWebsiteRules"}), (Json{{"requestID", 1}, {"opened", false}}));

  workspace.add({"com.vantlow.Quillmere", "/apps/quillmere.desktop", "Quillmere", "",
                 "quillmere %u", {"x-scheme-handler/quillmere"}});
  workspace.setHandler("quillmere", "com.vantlow.Quillmere");
  // The request's domain plays no part in what is opened.
  EXPECT_EQ(handle({2, "openWebsiteRules", "evil.example"}),
            (Json{{"requestID", 2}, {"opened", true}}));
  // One entry after two requests: the attempt without a handler never reached the workspace's
  // opening.
  ASSERT_EQ(workspace.openedURLs().size(), 1u);
  EXPECT_EQ(workspace.openedURLs()[0].url, "quillmere://settings/websites");
  EXPECT_EQ(workspace.openedURLs()[0].application, "com.vantlow.Quillmere");

  // A handler is still set, so this is a failure of the opening itself. The popup gets false,
  // without the error's text.
  workspace.setOpenFailure("The application could not be started.");
  EXPECT_EQ(handle({3, "openWebsiteRules"}), (Json{{"requestID", 3}, {"opened", false}}));
}

}  // namespace
}  // namespace qm
