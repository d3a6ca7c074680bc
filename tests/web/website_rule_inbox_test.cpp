/*
 * Exercises the path a website request takes from WebsiteRuleInbox::submit, which writes a domain
 * and an expiry as a JSON file in the inbox folder, to WebsiteRuleInbox::drain, which hands
 * acceptable domains to a callback and deletes the request files it examines. The fixture supplies
 * a temporary container, a hand-driven clock and a list collecting what drain delivers. Tests
 * either submit a request or write a file directly, then check both that list and the names left
 * in the inbox. Expiry is judged against the manual clock, so a test has to set or advance it
 * before draining.
 */
#include "web/website_rule_inbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"
#include "platform/manual_scheduler.h"
#include "policy/website_rule.h"
#include "web/web_files.h"

namespace qm {
namespace {

using namespace web_fixtures;
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code passed in, a missing folder gives an empty range instead of an exception,
  // so callers can count names when no inbox was made.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// A request file's text: the domain and the expiry in seconds since 2001.
std::string requestText(const std::string& domain, Date expiresAt) {
  // The submit test compares file contents byte for byte with this text, so a change of keys or
  // number format on either side breaks it.
  return dumpJson(Json{{"domain", domain}, {"expiresAt", expiresAt.secondsSinceReferenceDate()}});
}

// GoogleTest builds a new fixture object per test, so no files, clock changes or collected domains
// carry over.
class WebsiteRuleInboxTest : public ::testing::Test {
 protected:
  fs::path inbox() const { return WebsiteRuleInbox::directory(container.path()); }

  // A request file named by a fresh UUID, holding `text`.
  fs::path writeRequest(const std::string& text) {
    // The random name keeps several requests in one test from overwriting each other.
    fs::path file = inbox() / (Uuid::random().text() + ".json");
    writeText(file, text);
    return file;
  }

  // Drains into `added`.
  void drain() {
    // Domains are appended and the list is not cleared between calls, so a second drain in one
    // test adds to the first one's results. No container path is passed here.
    WebsiteRuleInbox::drain(clock, [this](const std::string& domain) { added.push_back(domain); });
  }

  TemporaryContainer container;
  ManualClock clock{Date::fromMillisecondsSince1970(1'780'000'000'250)};
  std::vector<std::string> added;
};

TEST_F(WebsiteRuleInboxTest, SubmitWritesOnePrivateFileNamedByAnUpperCaseUUID) {
  ASSERT_TRUE(WebsiteRuleInbox::submit("Example.com", container.path(), clock.now()));
  // The same domain at the same clock time must still yield a second file, so a name cannot depend
  // on those two alone.
  ASSERT_TRUE(WebsiteRuleInbox::submit("Example.com", container.path(), clock.now()));

  auto names = namesIn(inbox());
  ASSERT_EQ(names.size(), 2u);
  for (const auto& name : names) {
    ASSERT_TRUE(name.ends_with(".json")) << name;
    const std::string stem = name.substr(0, name.size() - 5);
    ASSERT_TRUE(isUuidText(stem)) << name;
    // Parsing accepts the stem and text() writes it back in the standard upper-case form, so
    // equality fails for a lower-case name.
    EXPECT_EQ(Uuid::parse(stem)->text(), stem);
    EXPECT_EQ(modeOf(inbox() / name), 0600u);
    // Not normalised: the application does that when it applies the request.
    EXPECT_EQ(contentsOf(inbox() / name), requestText("Example.com", clock.now().addingSeconds(6)));
  }
  EXPECT_EQ(modeOf(container.path()), 0700u);
  EXPECT_EQ(modeOf(inbox()), 0700u);
}

// A domain to submit and whether submit should accept it; a refused one must also leave no file
// behind.
struct DomainLengthCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string domain;
  bool written;
};

class WebsiteRuleInboxDomainTest : public WebsiteRuleInboxTest,
                                   public ::testing::WithParamInterface<DomainLengthCase> {};

TEST_P(WebsiteRuleInboxDomainTest, DomainsUpTo253BytesAreWritten) {
  const DomainLengthCase& c = GetParam();
  EXPECT_EQ(WebsiteRuleInbox::submit(c.domain, container.path(), clock.now()), c.written);
  EXPECT_EQ(namesIn(inbox()).size(), c.written ? 1u : 0u);
}

// The limit counts bytes, not characters: 249 + 4 = 253 passes and 250 + 4 = 254 fails. The last
// case, 126 * 2 + 2 = 254 bytes, would pass if characters were counted.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WebsiteRuleInboxDomainTest,
    ::testing::Values(DomainLengthCase{"empty", "", false},
                      DomainLengthCase{"bytes253", std::string(249, 'a') + ".com", true},
                      DomainLengthCase{"bytes254", std::string(250, 'a') + ".com", false},
                      // 126 two-byte letters and ".d": 254 bytes in 128 characters.
                      DomainLengthCase{"multibyte254",
                                       [] {
                                         std::string domain;
                                         for (int i = 0; i < 126; ++i) domain += "é";
                                         return domain + ".d";
                                       }(),
                                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebsiteRuleInboxTest, SubmitFailsWhenTheInboxCannotBeMade) {
  // A plain file at the inbox path stops a folder from being created there; submit must report
  // this by returning false.
  writeText(inbox(), "a file in the way");
  EXPECT_FALSE(WebsiteRuleInbox::submit("example.com", container.path(), clock.now()));
}

TEST_F(WebsiteRuleInboxTest, ASubmittedRequestIsAppliedByTheNextDrainAndGone) {
  ASSERT_TRUE(WebsiteRuleInbox::submit("example.com", container.path(), clock.now()));
  // Submitted requests last 6 seconds, so 3 remain when drain runs.
  clock.advance(3);
  drain();
  EXPECT_EQ(added, std::vector<std::string>{"example.com"});
  EXPECT_TRUE(namesIn(inbox()).empty());
}

struct RequestCase {
  const char* name;
  // A function rather than a finished string, because the expiry depends on the clock time that
  // the test body sets later.
  std::string (*text)(Date now);
  bool applied;
};

// A request for "example.com" expiring `seconds` after `now`.
std::string requestIn(Date now, double seconds) {
  return requestText("example.com", now.addingSeconds(seconds));
}
std::string fresh(Date now) { return requestIn(now, 3); }
// Equals the lifetime submit gives, so a request drained at the very moment it was written still
// counts.
std::string expiringLast(Date now) { return requestIn(now, 6); }
std::string stale(Date now) { return requestIn(now, -1); }
// An expiry equal to the present time already counts as expired.
std::string expiringNow(Date now) { return requestIn(now, 0); }
// Ten seconds ahead is further than the 6 that submit grants, so the request is refused although
// it has not expired.
std::string fromTheFuture(Date now) { return requestIn(now, 10); }
// Covers an expiry written as an integer and an unknown key, neither of which may cause a refusal.
std::string wholeSeconds(Date) {
  return R"({"domain":"example.com","expiresAt":800000000,"extra":true})";
}
std::string empty(Date) { return "{}"; }
std::string notJson(Date) { return "domain=example.com"; }
// The expiry is acceptable, so the domain's type is the only ground for refusal.
std::string domainNumber(Date now) {
  return dumpJson(
      Json{{"domain", 7}, {"expiresAt", now.addingSeconds(3).secondsSinceReferenceDate()}});
}
std::string timeAsText(Date) { return R"({"domain":"example.com","expiresAt":"soon"})"; }
// Starts from an acceptable request and adds 71,680 spaces inside a string value, leaving size as
// the only reason to refuse it.
std::string oversized(Date now) {
  Json request = Json::parse(fresh(now));
  request["padding"] = std::string(70 * 1024, ' ');
  return dumpJson(request);
}

class WebsiteRuleInboxRequestTest : public WebsiteRuleInboxTest,
                                    public ::testing::WithParamInterface<RequestCase> {};

TEST_P(WebsiteRuleInboxRequestTest, EveryExaminedRequestIsDeletedAndOnlyFreshOnesApplied) {
  const RequestCase& c = GetParam();
  // 800000000 s since 2001 is the clock's present time for the whole-number case.
  clock.setNow(Date::fromSecondsSinceReferenceDate(800000000 - 2.5));
  // The text is built after the clock moves, so relative expiries count from 799999997.5. The
  // fixed 800000000 is then 2.5 seconds ahead, inside the 6-second window.
  writeRequest(c.text(clock.now()));
  drain();
  EXPECT_EQ(added,
            c.applied ? std::vector<std::string>{"example.com"} : std::vector<std::string>{});
  // Refused requests must be gone too, or they would be examined again on later drains.
  EXPECT_TRUE(namesIn(inbox()).empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, WebsiteRuleInboxRequestTest,
                         ::testing::Values(RequestCase{"fresh", fresh, true},
                                           RequestCase{"sixSecondsLeft", expiringLast, true},
                                           RequestCase{"wholeSeconds", wholeSeconds, true},
                                           RequestCase{"stale", stale, false},
                                           RequestCase{"expiringNow", expiringNow, false},
                                           RequestCase{"fromTheFuture", fromTheFuture, false},
                                           RequestCase{"emptyObject", empty, false},
                                           RequestCase{"notJson", notJson, false},
                                           RequestCase{"domainNotText", domainNumber, false},
                                           RequestCase{"timeAsText", timeAsText, false},
                                           RequestCase{"oversized", oversized, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebsiteRuleInboxTest, OnlyRequestFileNamesAreExamined) {
  const std::string uuid = Uuid::random().text();
  // The same acceptable text goes into each file, so only the name can decide what is applied.
  const std::string request = fresh(clock.now());
  for (const std::string& name :
       {std::string("notes.txt"), std::string("not-a-uuid.json"), uuid + ".JSON",
        uuid + ".json.tmp", uuid, "x" + uuid + ".json", std::string(".json")}) {
    writeText(inbox() / name, request);
  }
  // A folder is left in place even when its name has the form of a request file.
  fs::create_directory(inbox() / (Uuid::random().text() + ".json"));
  // Taken before the lower-case request is added, so equality after the drain shows both that this
  // request was deleted and that the other entries were untouched.
  const auto before = namesIn(inbox());

  const std::string lower = Uuid::random().lowerText() + ".json";
  writeText(inbox() / lower, request);
  drain();

  EXPECT_EQ(added, std::vector<std::string>{"example.com"});  // the lower-case name alone
  EXPECT_EQ(namesIn(inbox()), before);
}

TEST_F(WebsiteRuleInboxTest, ALinkIsRemovedWithoutReadingWhatItPointsAt) {
  // The target holds a fresh request, so following the link would add a domain and fail the test.
  writeText(container / "elsewhere.json", fresh(clock.now()));
  // Creating a symlink does not create its parent folder, so the inbox has to exist first.
  ASSERT_TRUE(createPrivateDirectory(inbox()));
  const fs::path link = inbox() / (Uuid::random().text() + ".json");
  fs::create_symlink(container / "elsewhere.json", link);
  drain();
  EXPECT_TRUE(added.empty());
  // Looks at the link itself, whereas fs::exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(container / "elsewhere.json"));
}

TEST_F(WebsiteRuleInboxTest, TwoRequestsForOneDomainAddOneRule) {
  std::vector<WebsiteRule> rules;
  writeRequest(fresh(clock.now()));
  writeRequest(requestText("https://www.Example.com/", clock.now().addingSeconds(2)));
  // The callback updates the list that newRule checks, so whichever file is drained second meets
  // the first one's rule. File order therefore does not matter: both spellings reduce to
  // example.com and one rule results.
  WebsiteRuleInbox::drain(clock, [&](const std::string& domain) {
    if (auto rule = WebsiteRule::newRule(domain, rules)) rules.push_back(*rule);
  });
  EXPECT_EQ(rules, (std::vector<WebsiteRule>{{"example.com", true}}));
  EXPECT_TRUE(namesIn(inbox()).empty());
}

TEST_F(WebsiteRuleInboxTest, RequestsLeftWhileTheAppWasAwayAreDiscardedAtStart) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WebsiteRuleInbox::submit("example.com", container.path(), clock.now()));
  }
  // An hour is far beyond the 6-second lifetime, so the three requests are deleted without
  // reaching the callback.
  clock.advance(3600);
  drain();
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(namesIn(inbox()).empty());
}

TEST_F(WebsiteRuleInboxTest, NothingHappensWithoutAnInboxOrAContainer) {
  drain();  // no inbox folder yet
  // Draining must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(inbox()));

  writeRequest(fresh(clock.now()));
  {
    // The override lasts for this block only and keeps drain from reaching the container. The
    // request is fresh, so its survival shows that drain did not get to it.
    test::ScopedEnvironment noGroup("QUILLMERE_APP_GROUP", "");
    drain();
  }
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(namesIn(inbox()).size(), 1u);
}

}  // namespace
}  // namespace qm
