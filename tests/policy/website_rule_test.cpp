#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/user_defaults.h"
#include "policy/website_rule.h"

namespace qm {
namespace {

using Rule = WebsiteRule;
using Rules = std::vector<WebsiteRule>;

struct NormaliseCase {
  std::string typed;
  std::optional<std::string> domain;
};

void PrintTo(const NormaliseCase& c, std::ostream* out) {
  if (c.typed.size() <= 60) {
    *out << ::testing::PrintToString(c.typed);
  } else {
    *out << c.typed.size() << " bytes ending in " << ::testing::PrintToString(c.typed.substr(c.typed.size() - 12));
  }
}

// Labels of n letters, joined into a host of 253 bytes (63 + 63 + 63 + 61 and three dots).
const std::string k63 = std::string(63, 'a');
const std::string kHost253 = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b');
const std::string kHost254 = k63 + "." + k63 + "." + k63 + "." + std::string(62, 'b');

class NormalizedDomain : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormalizedDomain, GivesTheHostOrNothing) {
  EXPECT_EQ(Rule::normalizedDomain(GetParam().typed), GetParam().domain);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, NormalizedDomain,
    ::testing::Values(
        NormaliseCase{"  HTTPS://Www.Example.COM/page \n", "example.com"},
        NormaliseCase{"news.example.org", "news.example.org"},
        NormaliseCase{"www.example", "www.example"},
        NormaliseCase{"www.www.example.com", "example.com"},
        NormaliseCase{"example.com:8080", std::nullopt},
        NormaliseCase{"ftp://example.com", std::nullopt},
        NormaliseCase{"someone@example.com", std::nullopt},
        NormaliseCase{"https://someone:secret@example.com/", std::nullopt},
        NormaliseCase{"example", std::nullopt},
        NormaliseCase{"-bad.example.org", std::nullopt},
        NormaliseCase{"a..example.org", std::nullopt},
        NormaliseCase{"exa mple.com", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Edges, NormalizedDomain,
    ::testing::Values(
        NormaliseCase{"http://example.com/a?b#c", "example.com"},
        NormaliseCase{"example.com.", "example.com"},       // one trailing dot goes
        NormaliseCase{"example.com..", std::nullopt},       // the second leaves an empty label
        NormaliseCase{"example.com:", "example.com"},       // a bare ":" names no port
        NormaliseCase{"@example.com", std::nullopt},        // empty user information
        NormaliseCase{"bad-.example.org", std::nullopt},
        NormaliseCase{"ex_ample.com", std::nullopt},
        NormaliseCase{"ex%41mple.com", std::nullopt},        // escapes are not letters
        NormaliseCase{"example.com/a\tb", std::nullopt},    // white space inside, even in the path
        NormaliseCase{"https://", std::nullopt},
        NormaliseCase{"", std::nullopt},
        NormaliseCase{"mailto:me@example.com", std::nullopt},
        NormaliseCase{"example.com/next?u=https://other.org", std::nullopt},  // no scheme
        NormaliseCase{k63 + ".com", k63 + ".com"},
        NormaliseCase{std::string(64, 'a') + ".com", std::nullopt},
        NormaliseCase{kHost253, kHost253},
        NormaliseCase{kHost253 + ".", kHost253},
        NormaliseCase{kHost254, std::nullopt},
        // Letters beyond ASCII: the IDNA form browsers report.
        NormaliseCase{"B\xC3\xBC" "cher.Example", "xn--bcher-kva.example"},
        NormaliseCase{"https://www.m\xC3\xBC" "nchen.de/karte", "xn--mnchen-3ya.de"},
        NormaliseCase{"\xE4\xBE\x8B\xE5\xAD\x90\xE3\x80\x82\xE6\xB5\x8B\xE8\xAF\x95",
                      "xn--fsqu00a.xn--0zwm56d"},
        NormaliseCase{"a\xEE\x80\x80" "b.example", std::nullopt}));

TEST(WebsiteRule, LabelRules) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},         {"Example", true},    {"a-b", true},       {"0-9", true},
      {k63, true},         {k63 + "a", false},   {"", false},         {"-a", false},
      {"a-", false},       {"a_b", false},       {"a b", false},      {"\xC3\xBC", false},
  };
  for (const auto& [label, valid] : cases) EXPECT_EQ(Rule::isValidLabel(label), valid) << label;
}

TEST(WebsiteRule, MergesDuplicatesAtTheFirstPosition) {
  const Rules stored = {{"Example.com", false}, {"news.org", false}, {"www.example.com", true},
                        {"localhost", true},    {"NEWS.ORG", false}, {"localhost", false}};
  const Rules merged = {{"example.com", true}, {"news.org", false}, {"localhost", true}};
  EXPECT_EQ(Rule::normalizedRules(stored), merged);
}

TEST(WebsiteRule, DefaultRulesAreElevenNormalisedDomainsWithTheNinthOff) {
  const Rules& rules = Rule::defaultRules();
  ASSERT_EQ(rules.size(), 11u);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i].isEnabled, i != 8) << i;
    EXPECT_EQ(Rule::normalizedDomain(rules[i].domain), rules[i].domain);
  }
  EXPECT_EQ(Rule::normalizedRules(rules), rules);  // no two name the same domain
}

class WebsiteRuleStore : public ::testing::Test {
 protected:
  static DefaultsValue stored(const std::string& domain, DefaultsValue isEnabled) {
    return DefaultsDictionary{{"domain", domain}, {"isEnabled", std::move(isEnabled)}};
  }
  InMemoryUserDefaults defaults_;
};

TEST_F(WebsiteRuleStore, LoadsTheStoredRulesMergedAndSkipsMalformedOnes) {
  defaults_.set(Rule::kDefaultsKey,
                DefaultsArray{stored("Example.com", false), stored("news.org", "true"),
                              stored("www.example.com", true), stored("localhost", false),
                              DefaultsDictionary{{"domain", 5}, {"isEnabled", true}},
                              DefaultsDictionary{{"isEnabled", true}}, stored("news.org", true)});
  defaults_.set(Rule::kLegacyDefaultsKey, DefaultsArray{"legacy.org"});
  const Rules expected = {{"example.com", true}, {"localhost", false}, {"news.org", true}};
  EXPECT_EQ(Rule::load(defaults_), expected);
}

TEST_F(WebsiteRuleStore, AnEmptyListLoadsNoRulesEvenWithTheOlderKey) {
  defaults_.set(Rule::kDefaultsKey, DefaultsArray{});
  defaults_.set(Rule::kLegacyDefaultsKey, DefaultsArray{"legacy.org"});
  EXPECT_TRUE(Rule::load(defaults_).empty());
}

TEST_F(WebsiteRuleStore, TheOlderKeyIsReadOnlyWhenTheCurrentOneIsUnusable) {
  defaults_.set(Rule::kLegacyDefaultsKey,
                DefaultsArray{"WWW.Legacy.org", "other.net", "legacy.org", "localhost"});
  const Rules legacy = {{"legacy.org", true}, {"other.net", true}, {"localhost", true}};
  const DefaultsValue unusable[] = {
      DefaultsArray{"example.com"},                             // texts, not dictionaries
      DefaultsArray{stored("example.com", true), "other.org"},  // one element not a dictionary
      DefaultsDictionary{{"domain", "example.com"}, {"isEnabled", true}},
      "example.com",
  };
  EXPECT_EQ(Rule::load(defaults_), legacy);  // the current key absent
  for (const DefaultsValue& value : unusable) {
    defaults_.set(Rule::kDefaultsKey, value);
    EXPECT_EQ(Rule::load(defaults_), legacy);
  }
  // Nothing was written back; the older key stays.
  EXPECT_EQ(defaults_.value(Rule::kDefaultsKey), unusable[3]);
  EXPECT_EQ(defaults_.keys().size(), 2u);
}

TEST_F(WebsiteRuleStore, DefaultsWhenNeitherKeyIsUsable) {
  EXPECT_EQ(Rule::load(defaults_), Rule::defaultRules());
  EXPECT_TRUE(defaults_.keys().empty());  // the defaults are not written back
  defaults_.set(Rule::kLegacyDefaultsKey, DefaultsArray{"legacy.org", 3});
  EXPECT_EQ(Rule::load(defaults_), Rule::defaultRules());
}

TEST_F(WebsiteRuleStore, SavesTheListInOrderAndReadsItBack) {
  const Rules rules = {{"zeta.org", true}, {"alpha.com", false}, {"localhost", true}};
  Rule::save(rules, defaults_);
  const DefaultsValue expected =
      DefaultsArray{stored("zeta.org", true), stored("alpha.com", false), stored("localhost", true)};
  EXPECT_EQ(defaults_.value(Rule::kDefaultsKey), expected);
  EXPECT_EQ(Rule::load(defaults_), rules);
  Rule::save({}, defaults_);
  EXPECT_TRUE(Rule::load(defaults_).empty());
}

TEST(WebsiteRule, NewRuleIsEnabledAndNormalisedAndNeverADuplicate) {
  const Rules existing = {{"example.com", false}, {"localhost", true}};
  EXPECT_EQ(Rule::newRule(" https://News.Example.org/x ", existing),
            (Rule{"news.example.org", true}));
  // The rule exists, switched off: nothing, and it stays off.
  EXPECT_EQ(Rule::newRule("www.EXAMPLE.com", existing), std::nullopt);
  EXPECT_EQ(Rule::newRule("example.com:443", existing), std::nullopt);
  EXPECT_EQ(Rule::newRule("localhost", {}), std::nullopt);  // does not normalise
  EXPECT_EQ(Rule::newRule("example.com", {}), (Rule{"example.com", true}));
}

}  // namespace
}  // namespace qm
