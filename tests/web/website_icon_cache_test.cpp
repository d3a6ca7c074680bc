/*
 * Runs the icon cache against a local HTTPS test server, with a clock that moves only when a test
 * advances it and a temporary folder for the stored files. A test sets routes on the server, asks
 * a cache for a domain, turns the event loop until the answer comes, then checks the icon, the
 * requests the server counted and the file on disk. A favicon is tried first and a touch icon
 * second, so a lookup that fails completely costs two requests. Since caches made by one test
 * share folder, clock and server, a second cache shows what the file alone can answer. The last
 * tests call the decoder directly.
 */
#include "web/website_icon_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImageReader>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/manual_scheduler.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"
#include "web/icon_images.h"
#include "web/icon_server.h"
#include "web/website_icon_rules.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Icon = WebsiteIconCache::Icon;

// Appended to a domain, these give the keys under which the server looks up routes and counts
// requests. A key holds host and path but no port.
constexpr const char* kFavicon = "/favicon.ico";
constexpr const char* kTouchIcon = "/apple-touch-icon.png";

// The cap of twice the icon limit lets an oversized file still be read and compared. The marker
// text keeps an unreadable file from passing for the empty file that records a failure.
std::string fileContents(const fs::path& path) {
  auto read = readFileCapped(path, 2 * kWebsiteIconMaxBytes);
  return read ? *read.contents : "<unreadable>";
}

// A failed stat gives 0, which matches none of the modes the tests expect, so a missing file fails
// the check.
mode_t permissions(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Sets access and modification time alike. The microseconds are split into whole seconds and a
// rest in nanoseconds: 5'250'000 µs becomes 5 s and 250'000'000 ns. The helper returns void
// because ASSERT_EQ needs that, and a failure leaves only this helper, not the calling test.
void setModificationDate(const fs::path& path, Date date) {
  const std::int64_t us = date.microsecondsSince1970();
  timespec times[2] = {{us / 1'000'000, (us % 1'000'000) * 1000},
                       {us / 1'000'000, (us % 1'000'000) * 1000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

QByteArray toBytes(const std::string& text) { return QByteArray::fromStdString(text); }

class WebsiteIconCacheTest : public ::testing::Test {
 public:
  // Each call gives a cache with nothing in memory yet but the same folder, so whatever it answers
  // without a request was read from a file.
  std::unique_ptr<WebsiteIconCache> makeCache(bool allowLoopback = false) {
    return std::make_unique<WebsiteIconCache>(
        clock, scheduler, WebsiteIconCache::Options{icons, allowLoopback});
  }

  // What a request was answered, once it was. Shared with the request, which may outlive a
  // failed test's wait.
  struct Answer {
    // Kept apart from `icon`, because an empty `icon` is also a valid answer: the website has
    // none.
    bool answered = false;
    std::optional<Icon> icon;
  };
  // Does not wait. The completion may run before `icon` returns, which the tests use to tell an
  // immediate answer from one that needed the event loop.
  static std::shared_ptr<Answer> ask(WebsiteIconCache& cache, const std::string& domain) {
    auto answer = std::make_shared<Answer>();
    cache.icon(domain, [answer](const std::optional<Icon>& icon) {
      answer->icon = icon;
      answer->answered = true;
    });
    return answer;
  }
  // Runs the event loop until `answer` has come.
  static std::optional<Icon> await(const Answer& answer) {
    // Without this check a wait that ran out would return nullopt and look like a website without
    // an icon.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return answer.answered; }, 60));
    return answer.icon;
  }
  // The temporary pointer from `ask` lives until the whole expression ends, so the reference given
  // to `await` stays valid while the event loop runs.
  std::optional<Icon> fetch(WebsiteIconCache& cache, const std::string& domain) {
    return await(*ask(cache, domain));
  }
  // Runs the event loop until the website has been asked for `key`.
  void awaitRequest(const std::string& key) {
    // Tests of time limits call this before advancing the clock, so that the request is already
    // waiting at the server when time moves.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return server.requestCount(key) >= 1; }, 60))
        << key;
  }

  // Serves `bytes` with `route` (status 200 and an exact length unless it says otherwise).
  void serve(const std::string& key, const QByteArray& bytes, Json route = Json::object()) {
    // A new body name for each call keeps a later `serve` from changing the bytes that an earlier
    // route refers to.
    const std::string body = "body-" + std::to_string(bodies++);
    server.addBody(body, bytes);
    route["body"] = body;
    routes[key] = std::move(route);
    server.setRoutes(routes);
  }
  // Sets a route without a body, such as an error status, a redirect or silence. It replaces the
  // key's earlier route and sends the server the whole table again.
  void answer(const std::string& key, Json route) {
    routes[key] = std::move(route);
    server.setRoutes(routes);
  }

  fs::path fileOf(const std::string& domain) const { return icons / websiteIconFileName(domain); }

  // Declaration order matters here: `icons` is built from `home`, `network` from `server` and
  // `scheduler` from `clock`. Destruction runs the other way, so each outlives what was built from
  // it.
  test::TemporaryDirectory home;
  fs::path icons = home / "cache" / "Quillmere" / "WebsiteIcons";
  test::IconServer server;
  test::ScopedIconNetwork network{server};
  // Starts at the real time because the file system stamps new files with the real time, and the
  // age of a stored icon is judged by that stamp. After that only `scheduler.advance` moves it.
  ManualClock clock{SystemClock::shared().now()};
  ManualScheduler scheduler{clock};
  Json routes = Json::object();
  int bodies = 0;
};

// The loop makes all 50 calls without turning the event loop, so the later callers arrive while
// the first one's download is still open. The server must then have counted 1 request, not 50, and
// each caller gets the same bytes.
TEST_F(WebsiteIconCacheTest, CallersAskingWhileAFetchRunsShareOneDownload) {
  const QByteArray png = test::pngBytes(32, 32);
  serve("share.quillmere.test/favicon.ico", png);
  auto cache = makeCache();

  // As many callers as rows of the rules editor asking at once.
  std::vector<std::optional<Icon>> answers;
  for (int row = 0; row < 50; ++row) {
    cache->icon("share.quillmere.test",
                [&](const std::optional<Icon>& icon) { answers.push_back(icon); });
  }
  EXPECT_TRUE(cache->isFetching("share.quillmere.test"));
  ASSERT_TRUE(test::runEventLoopUntil([&] { return answers.size() == 50; }, 60));

  EXPECT_EQ(server.requestCount("share.quillmere.test/favicon.ico"), 1u);
  EXPECT_FALSE(cache->isFetching("share.quillmere.test"));
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->bytes, png);
    EXPECT_EQ(answer->image.size(), QSize(32, 32));
  }
}

TEST_F(WebsiteIconCacheTest, MissingFaviconFallsBackToTheTouchIconWhoseBytesAreStoredAsSent) {
  const QByteArray png = test::pngBytes(180, 180);
  answer("fallback.quillmere.test/favicon.ico", {{"status", 404}});
  serve("fallback.quillmere.test/apple-touch-icon.png", png);
  auto cache = makeCache();

  auto icon = fetch(*cache, "fallback.quillmere.test");

  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->bytes, png);
  EXPECT_EQ(icon->image.size(), QSize(180, 180));
  // Comparing the whole list checks the order as well as the number: the touch icon is asked for
  // only after the favicon has failed.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"fallback.quillmere.test/favicon.ico",
                                      "fallback.quillmere.test/apple-touch-icon.png"}));
  const fs::path file = fileOf("fallback.quillmere.test");
  EXPECT_EQ(toBytes(fileContents(file)), png);
  EXPECT_EQ(permissions(file), 0600u);
  // The cache made both folders itself, so its own folder and the one above it must each be closed
  // to other users.
  EXPECT_EQ(permissions(icons), 0700u);
  EXPECT_EQ(permissions(icons.parent_path()), 0700u);
}

// One favicon answer per case; the touch icon is always a 7 × 7 PNG, so the size of the answer
// tells which of the two was taken.
struct FaviconCase {
  const char* name;
  // Takes the base fixture because `FaviconAnswers` is declared further down and itself needs this
  // type. The lambdas in the table capture nothing, so they convert to this plain function
  // pointer.
  void (*setup)(WebsiteIconCacheTest& test, int port);
  int faviconWidth;             // 0: the favicon must be refused
  const char* neverRequested;   // a redirect target that must not be asked for, or null
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const FaviconCase& c, std::ostream* out) { *out << c.name; }

class FaviconAnswers : public WebsiteIconCacheTest,
                       public ::testing::WithParamInterface<FaviconCase> {
 public:
  void serveFaviconPng(int width, int height, Json route = Json::object()) {
    serve("case.quillmere.test/favicon.ico", test::pngBytes(width, height), std::move(route));
  }
  void redirectFavicon(const std::string& location) {
    answer("case.quillmere.test/favicon.ico", {{"status", 302}, {"location", location}});
  }
  // The picture stays 24 × 24 whatever `size` is, so the number of bytes and the announced length
  // alone decide the case.
  void serveSized(std::size_t size, Json route) {
    serve("case.quillmere.test/favicon.ico", test::pngBytes(24, 24, size), std::move(route));
  }
};

// The touch icon is served before `setup` runs, so every case has something to fall back on and an
// answer is always expected. A refused favicon shows as width 7 and one touch icon request, an
// accepted one as its own width and none.
TEST_P(FaviconAnswers, DecideBetweenFaviconAndTouchIcon) {
  const FaviconCase& c = GetParam();
  serve("case.quillmere.test/apple-touch-icon.png", test::pngBytes(7, 7));
  c.setup(*this, server.port());
  auto cache = makeCache();

  auto icon = fetch(*cache, "case.quillmere.test");

  ASSERT_TRUE(icon.has_value());
  const int expectedWidth = c.faviconWidth != 0 ? c.faviconWidth : 7;
  EXPECT_EQ(icon->image.width(), expectedWidth);
  // The file must hold exactly the bytes that were answered, whichever of the two icons was taken.
  EXPECT_EQ(fileContents(fileOf("case.quillmere.test")), icon->bytes.toStdString());
  EXPECT_EQ(server.requestCount("case.quillmere.test/apple-touch-icon.png"),
            c.faviconWidth != 0 ? 0u : 1u);
  if (c.neverRequested) {
    EXPECT_EQ(server.requestCount(c.neverRequested), 0u);
  }
}

// Builds exactly `count` redirects. For 5, the favicon leads to hop1, the loop links hop1 to hop2
// and so on up to hop4 to hop5, and hop5 serves a 30 × 30 PNG. For 6, the last link leads to hop6,
// which the cache must never ask for.
void chainRedirects(WebsiteIconCacheTest& test, int count) {
  auto& cases = static_cast<FaviconAnswers&>(test);
  cases.redirectFavicon("https://hop1.quillmere.test/icon");
  for (int hop = 1; hop < count; ++hop) {
    cases.answer("hop" + std::to_string(hop) + ".quillmere.test/icon",
                 {{"status", 301},
                  {"location", "https://hop" + std::to_string(hop + 1) + ".quillmere.test/icon"}});
  }
  cases.serve("hop" + std::to_string(count) + ".quillmere.test/icon", test::pngBytes(30, 30));
}

// The cast holds because setups are called only from the parameterised test, whose fixture is a
// `FaviconAnswers`.
FaviconAnswers& asCases(WebsiteIconCacheTest& test) { return static_cast<FaviconAnswers&>(test); }

// No served favicon is 7 pixels wide, so a width never leaves open which icon was taken. Cases
// around a limit come in pairs, one at the last accepted value and one just past it.
const FaviconCase kFaviconCases[] = {
    {"PlainPng", [](WebsiteIconCacheTest& t, int) { asCases(t).serveFaviconPng(16, 16); }, 16,
     nullptr},
    {"ServerError",
     [](WebsiteIconCacheTest& t, int) {
       // The body is a good PNG, so the status alone must refuse it.
       t.serve("case.quillmere.test/favicon.ico", test::pngBytes(16, 16), {{"status", 500}});
     },
     0, nullptr},
    {"NotAnImage",
     [](WebsiteIconCacheTest& t, int) {
       t.serve("case.quillmere.test/favicon.ico", "<html>no icon here</html>");
     },
     0, nullptr},
    {"RedirectToHttpRefused",
     [](WebsiteIconCacheTest& t, int) {
       // The target does serve a valid icon. Had the redirect been followed, the width would be 20
       // instead of 7.
       asCases(t).redirectFavicon("http://plain.quillmere.test/icon");
       t.serve("plain.quillmere.test/icon", test::pngBytes(20, 20));
     },
     0, "plain.quillmere.test/icon"},
    {"RedirectToHttpsFollowed",
     [](WebsiteIconCacheTest& t, int) {
       asCases(t).redirectFavicon("https://cdn.quillmere.test/icon");
       t.serve("cdn.quillmere.test/icon", test::pngBytes(20, 20));
     },
     20, nullptr},
    {"RelativeRedirectFollowed",
     [](WebsiteIconCacheTest& t, int) {
       // The location has no host, so it must be resolved against the address that sent it, here
       // case.quillmere.test.
       asCases(t).redirectFavicon("/static/icon.ico");
       t.serve("case.quillmere.test/static/icon.ico", test::pngBytes(22, 22));
     },
     22, nullptr},
    {"RedirectToLoopbackRefused",
     [](WebsiteIconCacheTest& t, int port) {
       // This points at the test server's own port, where an icon is waiting, so a refusal cannot
       // be mistaken for a failed connection.
       asCases(t).redirectFavicon("https://127.0.0.1:" + std::to_string(port) + "/icon");
       t.serve("127.0.0.1/icon", test::pngBytes(20, 20));
     },
     0, "127.0.0.1/icon"},
    {"RedirectToPrivateAddressRefused",
     [](WebsiteIconCacheTest& t, int) { asCases(t).redirectFavicon("https://192.168.1.1/icon"); },
     0, "192.168.1.1/icon"},
    {"RedirectToLocalhostRefused",
     [](WebsiteIconCacheTest& t, int port) {
       asCases(t).redirectFavicon("https://localhost:" + std::to_string(port) + "/icon");
     },
     0, "localhost/icon"},
    {"FiveRedirectsFollowed", [](WebsiteIconCacheTest& t, int) { chainRedirects(t, 5); }, 30,
     nullptr},
    {"SixRedirectsRefused", [](WebsiteIconCacheTest& t, int) { chainRedirects(t, 6); }, 0,
     "hop6.quillmere.test/icon"},
    // The announced length alone refuses it: the body never comes, so reading would hang.
    {"Announced524289RefusedUnread",
     [](WebsiteIconCacheTest& t, int) {
       asCases(t).serveSized(kWebsiteIconMaxBytes, {{"length", 524'289}});
     },
     0, nullptr},
    {"Unannounced524289RefusedAfterReading",
     [](WebsiteIconCacheTest& t, int) {
       // With no announced length only counting the bytes as they arrive can show the excess, here
       // a single byte.
       asCases(t).serveSized(kWebsiteIconMaxBytes + 1, {{"length", "none"}});
     },
     0, nullptr},
    {"Unannounced524288Accepted",
     [](WebsiteIconCacheTest& t, int) {
       asCases(t).serveSized(kWebsiteIconMaxBytes, {{"length", "none"}});
     },
     24, nullptr},
    {"Announced524288Accepted",
     [](WebsiteIconCacheTest& t, int) { asCases(t).serveSized(kWebsiteIconMaxBytes, {}); }, 24,
     nullptr},
    // Reading stops one byte past the limit: the rest of this body never comes.
    {"EndlessUnannouncedBodyCutOff",
     [](WebsiteIconCacheTest& t, int) {
       // The server stalls after 600'000 bytes, which is past the 524'289 needed to know that the
       // body is too long. A reader that wanted the whole body would wait for the rest.
       asCases(t).serveSized(2 * kWebsiteIconMaxBytes,
                             {{"length", "none"}, {"stallAfter", 600'000}});
     },
     0, nullptr},
    {"Png2048x2048Accepted",
     [](WebsiteIconCacheTest& t, int) { asCases(t).serveFaviconPng(2048, 2048); }, 2048, nullptr},
    {"Png2049x16Refused",
     [](WebsiteIconCacheTest& t, int) { asCases(t).serveFaviconPng(2049, 16); }, 0, nullptr},
    {"Png16x2049Refused",
     [](WebsiteIconCacheTest& t, int) { asCases(t).serveFaviconPng(16, 2049); }, 0, nullptr},
    {"HeaderClaiming60000x60000Refused",
     [](WebsiteIconCacheTest& t, int) {
       t.serve("case.quillmere.test/favicon.ico", test::pngClaimingSize(60'000, 60'000));
     },
     0, nullptr},
};

// GoogleTest builds the test names from these, so a case name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WebsiteIconCache, FaviconAnswers, ::testing::ValuesIn(kFaviconCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the RedirectToLoopbackRefused case: the same kind of redirect, with only the
// option changed.
TEST_F(WebsiteIconCacheTest, LoopbackRedirectsAreFollowedOnlyWhenAllowed) {
  answer("loop.quillmere.test/favicon.ico",
         {{"status", 302},
          {"location", "https://127.0.0.1:" + std::to_string(server.port()) + "/icon"}});
  serve("127.0.0.1/icon", test::pngBytes(20, 20));
  auto cache = makeCache(/*allowLoopback=*/true);

  auto icon = fetch(*cache, "loop.quillmere.test");

  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->image.width(), 20);
  EXPECT_EQ(server.requestCount("127.0.0.1/icon"), 1u);
}

// Every complete failure adds two requests, so the totals show which lookups reached the website.
// The first domain fails at 0 s and none2 at 3'500 s. At 3'700 s the first one's hour is over, and
// at 7'200 s that of none2 as well.
TEST_F(WebsiteIconCacheTest, BothFailingIsRememberedForAnHourInMemoryAndOnDisk) {
  const std::string domain = "none.quillmere.test";
  auto cache = makeCache();

  EXPECT_EQ(fetch(*cache, domain), std::nullopt);
  EXPECT_EQ(server.requests().size(), 2u);
  const fs::path file = fileOf(domain);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  // Within the hour: the same cache answers from memory (even without the file), a new one
  // from the file; neither asks the website.
  scheduler.advance(3'500);
  // With the file gone, only the entry in memory can still answer.
  fs::remove(file);
  EXPECT_EQ(fetch(*cache, domain), std::nullopt);
  EXPECT_EQ(server.requests().size(), 2u);

  EXPECT_EQ(fetch(*cache, "none2.quillmere.test"), std::nullopt);
  EXPECT_EQ(server.requests().size(), 4u);
  auto fresh = makeCache();
  EXPECT_EQ(fetch(*fresh, "none2.quillmere.test"), std::nullopt);
  EXPECT_EQ(server.requests().size(), 4u);

  // After the hour the website is asked again.
  scheduler.advance(200);
  EXPECT_EQ(fetch(*cache, domain), std::nullopt);
  EXPECT_EQ(server.requests().size(), 6u);
  scheduler.advance(3'500);
  auto later = makeCache();
  EXPECT_EQ(fetch(*later, "none2.quillmere.test"), std::nullopt);
  EXPECT_EQ(server.requests().size(), 8u);
}

// Each lookup uses a new cache, so the file has to answer and not an entry in memory.
TEST_F(WebsiteIconCacheTest, AWeekOldIconIsFetchedAgainAndAFailureReplacesIt) {
  const std::string domain = "week.quillmere.test";
  const QByteArray png = test::pngBytes(32, 32);
  serve(domain + kFavicon, png);
  ASSERT_TRUE(fetch(*makeCache(), domain).has_value());
  EXPECT_EQ(server.requests().size(), 1u);

  // Just under a week later the file still answers.
  routes = Json::object();
  // The website now has nothing to offer, so an icon that still comes back must be from the file.
  server.setRoutes(routes);
  // Stops 100 s short of the week, which leaves room for the real time the test itself takes. The
  // next advance of 200 s brings the age to 604'900 s, past the limit of 604'800.
  scheduler.advance(604'800 - 100);
  auto icon = fetch(*makeCache(), domain);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->bytes, png);
  EXPECT_EQ(server.requests().size(), 1u);

  // Past the week the website is asked; it has no icon any more.
  scheduler.advance(200);
  EXPECT_EQ(fetch(*makeCache(), domain), std::nullopt);
  EXPECT_EQ(server.requests().size(), 3u);
  // The failure overwrites the old icon with an empty file, so the outdated picture cannot come
  // back.
  EXPECT_EQ(fs::file_size(fileOf(domain)), 0u);
}

TEST_F(WebsiteIconCacheTest, AFreshFileExpiresByItsModificationDate) {
  const std::string domain = "dated.quillmere.test";
  ASSERT_TRUE(createPrivateDirectory(icons));
  ASSERT_TRUE(writeFileAtomically(fileOf(domain), ""));
  // An empty file stands for a remembered failure, and at 3'500 s old it has 100 s left. The
  // advance of 150 s below makes it 3'650 s, past the hour.
  setModificationDate(fileOf(domain), clock.now().addingSeconds(-3'500));
  auto cache = makeCache();

  EXPECT_EQ(fetch(*cache, domain), std::nullopt);
  EXPECT_TRUE(server.requests().empty());

  // The memory entry ends with the file's hour, not an hour after it was read.
  scheduler.advance(150);
  EXPECT_EQ(fetch(*cache, domain), std::nullopt);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(WebsiteIconCacheTest, AFileThatNoLongerDecodesCountsAsAFailureForAnHour) {
  const std::string domain = "broken.quillmere.test";
  ASSERT_TRUE(createPrivateDirectory(icons));
  ASSERT_TRUE(writeFileAtomically(fileOf(domain), "not an image"));
  // A good favicon is ready, so getting no icon at first proves that the broken file answered.
  // After 3'700 s it is fetched, which shows that the file counted for an hour and not for an
  // icon's week.
  serve(domain + kFavicon, test::pngBytes(16, 16));
  auto cache = makeCache();

  EXPECT_EQ(fetch(*cache, domain), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
  scheduler.advance(3'700);
  EXPECT_TRUE(fetch(*cache, domain).has_value());
}

TEST_F(WebsiteIconCacheTest, AnIconFolderOpenToOthersIsMadePrivateBeforeTheFirstWrite) {
  fs::create_directories(icons);
  // The mode is set explicitly because what `create_directories` gives depends on the umask.
  ASSERT_EQ(::chmod(icons.c_str(), 0755), 0);
  auto cache = makeCache();

  EXPECT_EQ(fetch(*cache, "not a host"), std::nullopt);  // remembered on disk, without network
  EXPECT_EQ(permissions(icons), 0700u);
  EXPECT_EQ(permissions(fileOf("not a host")), 0600u);
}

TEST_F(WebsiteIconCacheTest, ADomainThatIsNoPlainHostFailsWithoutNetworkAndIsRemembered) {
  serve("case.quillmere.test/favicon.ico", test::pngBytes(16, 16));
  auto cache = makeCache();

  // Upper case, a path, spaces, a private address and a loopback address: none may lead to a
  // request, yet each leaves an empty file as its record.
  for (const std::string domain : {"Case.quillmere.test", "case.quillmere.test/x", "not a host",
                                   "10.0.0.1", "127.0.0.1"}) {
    auto answer = ask(*cache, domain);
    EXPECT_TRUE(answer->answered) << domain;  // before `icon` returned: no network was involved
    EXPECT_EQ(answer->icon, std::nullopt) << domain;
    EXPECT_TRUE(fs::exists(fileOf(domain))) << domain;
    EXPECT_EQ(fs::file_size(fileOf(domain)), 0u) << domain;
  }
  EXPECT_TRUE(server.requests().empty());

  // Letter case makes another domain: the lower-case one has its own entry and file.
  ASSERT_TRUE(fetch(*cache, "case.quillmere.test").has_value());
  // If the two spellings shared an entry, this would return the icon just fetched for the
  // lower-case domain.
  EXPECT_EQ(fetch(*cache, "Case.quillmere.test"), std::nullopt);
  EXPECT_GT(fs::file_size(fileOf("case.quillmere.test")), 0u);
  EXPECT_EQ(fs::file_size(fileOf("Case.quillmere.test")), 0u);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"case.quillmere.test/favicon.ico"});
}

TEST_F(WebsiteIconCacheTest, AWebsiteSilentForTenSecondsIsGivenUp) {
  const std::string domain = "slow.quillmere.test";
  answer(domain + kFavicon, {{"silent", true}});
  serve(domain + kTouchIcon, test::pngBytes(12, 12));
  auto cache = makeCache();

  auto pending = ask(*cache, domain);
  awaitRequest(domain + kFavicon);
  // At 9.5 s the favicon is still being waited for. The next advance makes it 10.5 s, and the
  // cache moves on to the touch icon.
  scheduler.advance(kWebsiteIconIdleTimeoutSeconds - 0.5);
  EXPECT_FALSE(pending->answered);

  scheduler.advance(1);
  auto icon = await(*pending);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->image.width(), 12);
}

// Two limits are kept apart here: 10 s of silence for a request and 15 s for a candidate with all
// its redirects. The favicon is held for 9 s, and its redirect has waited 6.5 s when the candidate
// reaches 15.5 s, so only the longer limit can have ended it.
TEST_F(WebsiteIconCacheTest, ACandidateIsGivenUpFifteenSecondsAfterItStartedWhateverItsRedirects) {
  const std::string domain = "trickle.quillmere.test";
  answer(domain + kFavicon, {{"holdUntil", "release"},
                             {"status", 302},
                             {"location", "https://next.quillmere.test/icon"}});
  answer("next.quillmere.test/icon", {{"silent", true}});
  serve(domain + kTouchIcon, test::pngBytes(12, 12));
  auto cache = makeCache();

  auto pending = ask(*cache, domain);
  awaitRequest(domain + kFavicon);
  scheduler.advance(9);
  // The held redirect is sent once a body of this name exists.
  server.addBody("release", "");
  awaitRequest("next.quillmere.test/icon");

  // The redirect's request has waited only 5.5 s, but the candidate has run for 14.5 s.
  scheduler.advance(5.5);
  EXPECT_FALSE(pending->answered);
  scheduler.advance(1);
  auto icon = await(*pending);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->image.width(), 12);
}

TEST_F(WebsiteIconCacheTest, AnIconFromMemoryIsAnsweredAtOnce) {
  serve("memory.quillmere.test/favicon.ico", test::pngBytes(16, 16));
  auto cache = makeCache();
  ASSERT_TRUE(fetch(*cache, "memory.quillmere.test").has_value());

  auto again = ask(*cache, "memory.quillmere.test");
  // No event loop has run since `ask`, so the answer must have come during the call itself.
  EXPECT_TRUE(again->answered);
  EXPECT_TRUE(again->icon.has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

// Decoding, without the network.

QByteArray encoded(const QImage& image, const char* format) {
  // If Qt has no writer for `format`, nothing is written and the bytes stay empty, which the
  // caller checks before decoding.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

TEST(DecodeWebsiteIcon, RasterFormatsDecode) {
  // The sides differ so that swapped width and height would be noticed.
  QImage image(48, 40, QImage::Format_ARGB32);
  image.fill(Qt::red);
  for (const char* format : {"PNG", "ICO", "JPEG", "BMP"}) {
    QByteArray bytes = encoded(image, format);
    ASSERT_FALSE(bytes.isEmpty()) << format;
    auto decoded = decodeWebsiteIcon(bytes);
    ASSERT_TRUE(decoded.has_value()) << format;
    EXPECT_EQ(decoded->size(), QSize(48, 40)) << format;
  }
}

TEST(DecodeWebsiteIcon, RefusesWhatIsNoRasterIconWithinTheLimits) {
  const QByteArray svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
      "<rect width='16' height='16' fill='red'/></svg>";
  EXPECT_EQ(decodeWebsiteIcon(svg), std::nullopt);
  EXPECT_EQ(decodeWebsiteIcon(QByteArray()), std::nullopt);
  EXPECT_EQ(decodeWebsiteIcon("GIF89a but not really"), std::nullopt);
  // The first 33 bytes of a PNG are its signature and header chunk, so the size can still be read
  // here but the picture data is cut off.
  EXPECT_EQ(decodeWebsiteIcon(test::pngBytes(16, 16).left(40)), std::nullopt);
  EXPECT_EQ(decodeWebsiteIcon(test::pngBytes(16, 16, kWebsiteIconMaxBytes + 1)), std::nullopt);
  EXPECT_TRUE(decodeWebsiteIcon(test::pngBytes(16, 16, kWebsiteIconMaxBytes)).has_value());
}

TEST(DecodeWebsiteIcon, AHugeClaimedSizeIsRefusedBeforeDecoding) {
  // Qt warns when a decoder asks for more than the allocation limit; a refusal taken from the
  // header alone never gets that far.
  static std::vector<std::string> messages;
  // The list is static because the message handler is a plain function that can capture nothing.
  // Clearing it keeps messages from an earlier run in the same process out of this one.
  messages.clear();
  QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) {
        messages.push_back(message.toStdString());
      });
  const int limit = QImageReader::allocationLimit();

  EXPECT_EQ(decodeWebsiteIcon(test::pngClaimingSize(60'000, 60'000)), std::nullopt);

  // The earlier handler is put back before the checks, so that it is restored whatever they find.
  qInstallMessageHandler(previous);
  // GoogleTest evaluates the streamed part only when the check fails, so `front` is never called
  // on an empty list.
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(QImageReader::allocationLimit(), limit);
}

}  // namespace
}  // namespace qm
