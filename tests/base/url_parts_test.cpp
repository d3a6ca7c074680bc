#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/idna.h"
#include "base/url_parts.h"

namespace qm {
namespace {

using Text = std::optional<std::string>;

struct SplitCase {
  const char* url;
  const char* scheme;
  Text userInfo;
  Text host;
  Text port;
  const char* path;
  Text query;
  Text fragment;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.url); }

class URLPartsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(URLPartsSplit, GivesEachComponentAsWritten) {
  const SplitCase& c = GetParam();
  auto parts = parseURLParts(c.url);
  ASSERT_TRUE(parts) << c.url;
  EXPECT_EQ(parts->scheme, c.scheme);
  EXPECT_EQ(parts->userInfo, c.userInfo);
  EXPECT_EQ(parts->host, c.host);
  EXPECT_EQ(parts->port, c.port);
  EXPECT_EQ(parts->path, c.path);
  EXPECT_EQ(parts->query, c.query);
  EXPECT_EQ(parts->fragment, c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLPartsSplit,
    ::testing::Values(
        SplitCase{"https://example.com", "https", {}, "example.com", {}, "", {}, {}},
        SplitCase{"HTTP://Www.Example.COM/page?q=1#top", "HTTP", {}, "Www.Example.COM", {},
                  "/page", "q=1", "top"},
        SplitCase{"https://user:pw@example.com:8080/a", "https", "user:pw", "example.com",
                  "8080", "/a", {}, {}},
        SplitCase{"https://@example.com", "https", "", "example.com", {}, "", {}, {}},
        SplitCase{"https://example.com:/", "https", {}, "example.com", "", "/", {}, {}},
        SplitCase{"http://[::1]:80/x", "http", {}, "[::1]", "80", "/x", {}, {}},
        SplitCase{"file:///home/a%20b/", "file", {}, "", {}, "/home/a%20b/", {}, {}},
        SplitCase{"https://a/b@c.com", "https", {}, "a", {}, "/b@c.com", {}, {}},  // "@" in the path
        SplitCase{"mailto:a@example.com", "mailto", {}, {}, {}, "a@example.com", {}, {}},
        SplitCase{"https://b\xC3\xBC" "cher.example/caf\xC3\xA9", "https", {},
                  "b\xC3\xBC" "cher.example", {}, "/caf\xC3\xA9", {}, {}},
        SplitCase{"https://a.example?x=//b/#f?g", "https", {}, "a.example", {}, "", "x=//b/",
                  "f?g"}));

TEST(URLParts, RefusesWhatIsNotAnAbsoluteURL) {
  const char* cases[] = {
      "example.com/path",          // no scheme
      "://example.com",            // empty scheme
      "1http://example.com",       // scheme must begin with a letter
      "ht_tp://example.com",       // character outside the scheme alphabet
      "example.com/a:b",           // "/" before the first ":" leaves no scheme
      "https://exa mple.com",      // space
      "https://example.com/\x01",  // control character
      "https://example.com:80a",   // port with a letter
      "https://exa<mple.com",      // character a host may not hold
      "https://us\"er@example.com",  // character user information may not hold
      "https://[::1/x",            // unclosed IP literal
      "https://[::1]x",            // text after an IP literal
      "https://example.com/%zz",   // malformed escape
      "https://example.com/%4",    // truncated escape
  };
  for (const char* url : cases) EXPECT_FALSE(parseURLParts(url)) << url;
}

TEST(URLQueryItems, SplitAtAmpersandsAndDecodeEachSide) {
  using Items = std::vector<URLQueryItem>;
  EXPECT_EQ(parseQueryItems(""), Items{});
  EXPECT_EQ(parseQueryItems("x=1&id=claude%3Aabc&id=b"),
            (Items{{"x", "1"}, {"id", "claude:abc"}, {"id", "b"}}));
  EXPECT_EQ(parseQueryItems("id"), (Items{{"id", std::nullopt}}));
  EXPECT_EQ(parseQueryItems("id=&a=b=c"), (Items{{"id", ""}, {"a", "b=c"}}));
  EXPECT_EQ(parseQueryItems("a+b=c+d&&"),
            (Items{{"a+b", "c+d"}, {"", std::nullopt}, {"", std::nullopt}}));
  EXPECT_FALSE(parseQueryItems("id=%zz"));
  EXPECT_FALSE(parseQueryItems("id=a%00b")) << "a NUL would cut the value short";
}

TEST(IDNA, GivesTheASCIIFormBrowsersUse) {
  struct Case {
    const char* host;
    Text ascii;
  };
  const Case cases[] = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"B\xC3\x9C" "CHER.Example", "xn--bcher-kva.example"},             // mapped to lower case
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},                                // ß kept (nontransitional)
      {"\xE4\xBE\x8B\xE5\xAD\x90\xE3\x80\x82\xE6\xB5\x8B\xE8\xAF\x95",  // 例子。测试
       "xn--fsqu00a.xn--0zwm56d"},
      {"example.com", "example.com"},
      {"a\xE2\x80\x8D" "b.example", {}},  // zero-width joiner outside its allowed context
      {"a\xEE\x80\x80" "b.example", {}},  // private use: disallowed
      {"a\xD7\x90.example", {}},          // Latin and Hebrew in one label: bidi rule
      {"\xFF.example", {}},               // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(idnaASCIIHost(c.host), c.ascii) << c.host;
}

}  // namespace
}  // namespace qm
