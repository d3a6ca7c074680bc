/*
 * Checks how a loader follows one domain at a time while its answers come late, at once or not at
 * all. The loader gets its icons through a function, which most tests replace with one that stores
 * each completion. A test can then answer in whatever order it likes, even after the domain has
 * changed or the loader is gone.
 */
#include "web/website_icon_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using Icon = WebsiteIconCache::Icon;

// Holds every request until the test answers it.
struct HeldSource {
  struct Request {
    std::string domain;
    WebsiteIconCache::Completion completion;
  };
  std::vector<Request> requests;

  // The returned function keeps a pointer to this object, so a `HeldSource` must be declared
  // before the loader that uses it.
  WebsiteIconLoader::Source source() {
    return [this](const std::string& domain, WebsiteIconCache::Completion completion) {
      requests.push_back({domain, std::move(completion)});
    };
  }
};

Icon iconOfWidth(int width) {
  QImage image(width, 16, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  return Icon{QByteArray("png"), image};
}

TEST(WebsiteIconLoader, ShowsNoneUntilTheCacheAnswersAndKeepsNoneWithoutAnIcon) {
  HeldSource held;
  int changes = 0;
  WebsiteIconLoader loader([&] { ++changes; }, held.source());

  loader.load("example.com");
  ASSERT_EQ(held.requests.size(), 1u);
  EXPECT_EQ(held.requests[0].domain, "example.com");
  EXPECT_EQ(loader.icon(), std::nullopt);

  held.requests[0].completion(std::nullopt);
  EXPECT_EQ(loader.icon(), std::nullopt);
  // Nothing visible changed, so the callback stays silent when there is no icon.
  EXPECT_EQ(changes, 0);

  loader.load("other.com");
  held.requests[1].completion(iconOfWidth(24));
  ASSERT_TRUE(loader.icon().has_value());
  EXPECT_EQ(loader.icon()->width(), 24);
  EXPECT_EQ(changes, 1);
}

TEST(WebsiteIconLoader, ANewDomainShowsNoneAndDropsTheLateAnswerOfTheOldOne) {
  HeldSource held;
  // An empty change callback is allowed.
  WebsiteIconLoader loader({}, held.source());
  loader.load("first.com");
  held.requests[0].completion(iconOfWidth(10));
  ASSERT_TRUE(loader.icon().has_value());

  loader.load("second.com");
  EXPECT_EQ(loader.icon(), std::nullopt);  // the globe, not the first domain's icon
  loader.load("third.com");
  held.requests[1].completion(iconOfWidth(20));  // second.com, answered late
  EXPECT_EQ(loader.icon(), std::nullopt);
  held.requests[2].completion(iconOfWidth(30));
  ASSERT_TRUE(loader.icon().has_value());
  EXPECT_EQ(loader.icon()->width(), 30);
  EXPECT_EQ(loader.domain(), "third.com");
}

TEST(WebsiteIconLoader, AnAnswerAfterTheLoaderIsGoneIsDropped) {
  HeldSource held;
  int changes = 0;
  {
    WebsiteIconLoader loader([&] { ++changes; }, held.source());
    loader.load("example.com");
  }
  // The stored completion outlives the loader, so it must notice that and do nothing.
  held.requests[0].completion(iconOfWidth(10));
  EXPECT_EQ(changes, 0);
}

TEST(WebsiteIconLoader, AnAnswerGivenAtOnceIsShown) {
  // Here the completion runs inside `load`, before that call returns.
  WebsiteIconLoader loader({}, [](const std::string&, WebsiteIconCache::Completion completion) {
    completion(iconOfWidth(16));
  });
  loader.load("example.com");
  ASSERT_TRUE(loader.icon().has_value());
  EXPECT_EQ(loader.icon()->width(), 16);
}

}  // namespace
}  // namespace qm
