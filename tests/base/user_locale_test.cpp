#include "base/user_locale.h"

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

namespace qm {
namespace {

TEST(UserLocaleTest, PosixNamesBecomeICUIDs) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de_DE"},     {"en_GB", "en_GB"},
      {"fr_FR.utf8@euro", "fr_FR"}, {"C", "en_US_POSIX"},
      {"C.UTF-8", "en_US_POSIX"},   {"POSIX", "en_US_POSIX"},
      {"", "en_US_POSIX"},          {"pt_BR.ISO-8859-1", "pt_BR"},
  };
  for (const auto& c : cases) EXPECT_EQ(localeIDFromPosixName(c.name), c.id) << c.name;
}

TEST(UserLocaleTest, LcAllWinsOverLcTimeOverLang) {
  test::ScopedEnvironment all("LC_ALL", std::nullopt);
  test::ScopedEnvironment time("LC_TIME", std::nullopt);
  test::ScopedEnvironment lang("LANG", std::nullopt);
  EXPECT_EQ(userLocaleID(), "en_US_POSIX");
  test::ScopedEnvironment setLang("LANG", "de_DE.UTF-8");
  EXPECT_EQ(userLocaleID(), "de_DE");
  test::ScopedEnvironment setTime("LC_TIME", "en_GB.UTF-8");
  EXPECT_EQ(userLocaleID(), "en_GB");
  test::ScopedEnvironment emptyAll("LC_ALL", "");
  EXPECT_EQ(userLocaleID(), "en_GB");
  test::ScopedEnvironment setAll("LC_ALL", "fr_FR.UTF-8");
  EXPECT_EQ(userLocaleID(), "fr_FR");
}

}  // namespace
}  // namespace qm
