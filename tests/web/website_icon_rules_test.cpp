/*
 * Checks the rules behind the icon cache as plain functions, without network, files or a clock.
 * They decide a domain's file name, the addresses that may be asked, the response heads and
 * picture sizes that are accepted, and how long a stored result stays fresh. Most tests pair the
 * last accepted value with the first refused one, so a limit that moves by one is noticed.
 */
#include "web/website_icon_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "web/website_host.h"

namespace qm {
namespace {

TEST(WebsiteIconRules, FileNameIsTheLowerCaseHexSha256OfTheDomainAsGiven) {
  // sha256("example.com")
  EXPECT_EQ(websiteIconFileName("example.com"),
            "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947");
  // A SHA-256 hash has 32 bytes, hence 64 hex digits. The domain is neither trimmed nor
  // lower-cased first, so each spelling gets its own file.
  EXPECT_EQ(websiteIconFileName("Example.com").size(), 64u);
  EXPECT_NE(websiteIconFileName("Example.com"), websiteIconFileName("example.com"));
  EXPECT_NE(websiteIconFileName(" example.com"), websiteIconFileName("example.com"));
}

TEST(WebsiteIconRules, OnlyPlainHostNamesBecomeAddresses) {
  EXPECT_EQ(websiteIconURL("example.com", "/favicon.ico"), "https://example.com/favicon.ico");
  EXPECT_EQ(websiteIconURL("xn--bcher-kva.example", "/apple-touch-icon.png"),
            "https://xn--bcher-kva.example/apple-touch-icon.png");
  // Some of these would change the meaning of an address they were pasted into. With
  // "evil.com?.example.com" the host would end at the question mark and the request would go to
  // evil.com.
  for (const char* domain :
       {"", "Example.com", "www.example.com", "example.com.", "example.com:8443",
        "example.com/path", "user@example.com", "https://example.com", "bücher.example",
        "example.com#x", "evil.com?.example.com", "localhost", "exa mple.com"}) {
    EXPECT_EQ(websiteIconURL(domain, "/favicon.ico"), std::nullopt) << domain;
  }
}

struct AddressCase {
  const char* scheme;
  const char* host;
  bool allowLoopback;
  bool fetchable;
};

// Each case becomes a test of its own, so one wrong decision does not hide the others.
class FetchableIconAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(FetchableIconAddress, Decides) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(isFetchableIconAddress(c.scheme, c.host, c.allowLoopback), c.fetchable)
      << c.scheme << "://" << c.host << " loopback allowed: " << c.allowLoopback;
}

INSTANTIATE_TEST_SUITE_P(
    WebsiteIconRules, FetchableIconAddress,
    ::testing::Values(
        AddressCase{"https", "example.com", false, true},
        AddressCase{"https", "93.184.216.34", false, true},
        AddressCase{"https", "2606:2800:220:1::1", false, true},
        AddressCase{"http", "example.com", false, false},
        AddressCase{"HTTPS", "example.com", false, false},
        AddressCase{"ftp", "example.com", false, false},
        AddressCase{"https", "", false, false},
        // Loopback, in every spelling the resolver accepts.
        AddressCase{"https", "localhost", false, false},
        AddressCase{"https", "LocalHost.", false, false},
        AddressCase{"https", "admin.localhost", false, false},
        AddressCase{"https", "127.0.0.1", false, false},
        AddressCase{"https", "127.1", false, false},
        AddressCase{"https", "2130706433", false, false},
        AddressCase{"https", "0x7f.0.0.1", false, false},
        AddressCase{"https", "0177.0.0.1", false, false},
        AddressCase{"https", "127.0.0.1.", false, false},
        AddressCase{"https", "::1", false, false},
        AddressCase{"https", "::ffff:127.0.0.1", false, false},
        AddressCase{"https", "127.0.0.1", true, true},
        AddressCase{"https", "localhost", true, true},
        AddressCase{"https", "::1", true, true},
        // Private, link-local and unspecified addresses stay refused even then.
        AddressCase{"https", "0.0.0.0", true, false},
        AddressCase{"https", "10.1.2.3", true, false},
        AddressCase{"https", "172.16.0.1", true, false},
        AddressCase{"https", "172.31.255.255", true, false},
        AddressCase{"https", "192.168.1.1", true, false},
        AddressCase{"https", "169.254.169.254", true, false},
        AddressCase{"https", "::", true, false},
        AddressCase{"https", "fd00::1", true, false},
        AddressCase{"https", "fe80::1", true, false},
        AddressCase{"https", "fe80::1%eth0", true, false},
        AddressCase{"https", "::ffff:192.168.0.1", true, false},
        // Neighbours of those ranges are public.
        AddressCase{"https", "172.32.0.1", false, true},
        AddressCase{"https", "11.0.0.1", false, true},
        AddressCase{"https", "fec0::1", false, true},
        AddressCase{"https", "localhost.example.com", false, true}));

// Status 200 to 299 passes and a missing status does not. A missing length is accepted, because
// the body can still be measured while it is read.
TEST(WebsiteIconRules, ResponseHeadNeedsSuccessHttpsAndAnAnnouncedLengthWithinTheLimit) {
  auto head = [](std::optional<int> status, std::string scheme,
                 std::optional<std::int64_t> length) {
    return WebsiteIconResponseHead{status, std::move(scheme), length};
  };
  EXPECT_TRUE(isAcceptableIconResponse(head(200, "https", std::nullopt)));
  EXPECT_TRUE(isAcceptableIconResponse(head(299, "https", 524'288)));
  EXPECT_TRUE(isAcceptableIconResponse(head(204, "https", 0)));
  EXPECT_FALSE(isAcceptableIconResponse(head(std::nullopt, "https", 10)));
  EXPECT_FALSE(isAcceptableIconResponse(head(199, "https", 10)));
  EXPECT_FALSE(isAcceptableIconResponse(head(300, "https", 10)));
  EXPECT_FALSE(isAcceptableIconResponse(head(404, "https", 10)));
  EXPECT_FALSE(isAcceptableIconResponse(head(200, "http", 10)));
  EXPECT_FALSE(isAcceptableIconResponse(head(200, "https", 524'289)));
}

// Each side is judged alone, so a picture of few pixels is refused if one side is 2049.
TEST(WebsiteIconRules, PixelSizesFromOneTo2048) {
  EXPECT_TRUE(isAcceptableIconPixelSize(1, 1));
  EXPECT_TRUE(isAcceptableIconPixelSize(2048, 2048));
  EXPECT_FALSE(isAcceptableIconPixelSize(0, 16));
  EXPECT_FALSE(isAcceptableIconPixelSize(16, 0));
  EXPECT_FALSE(isAcceptableIconPixelSize(2049, 16));
  EXPECT_FALSE(isAcceptableIconPixelSize(16, 2049));
}

// The flag tells whether an icon was stored: true gives a week, 7 × 86'400 = 604'800 s, and false,
// a remembered failure, one hour.
TEST(WebsiteIconRules, FreshnessFollowsTheModificationDate) {
  const Date modified = Date::fromSecondsSince1970(1'700'000'000);
  EXPECT_EQ(websiteIconFreshUntil(modified, true), modified.addingSeconds(604'800));
  EXPECT_EQ(websiteIconFreshUntil(modified, false), modified.addingSeconds(3'600));
}

TEST(WebsiteHost, PlainHostsAreTheirOwnNormalisedDomain) {
  EXPECT_TRUE(isPlainWebsiteHost("example.com"));
  EXPECT_TRUE(isPlainWebsiteHost("a.b.example.co.uk"));
  EXPECT_FALSE(isPlainWebsiteHost("EXAMPLE.com"));
  EXPECT_FALSE(isPlainWebsiteHost("www.example.com"));
  EXPECT_FALSE(isPlainWebsiteHost("example.com/"));
}

}  // namespace
}  // namespace qm
