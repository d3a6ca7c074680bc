/*
 * Checks that SharedList copies cheaply by sharing one buffer, and separates a copy only when it
 * is changed. Buffer identity is compared through addresses and sharesBufferWith, contents through
 * matchers. The last test hands a copy to another thread while the original is changed.
 */
#include "base/shared_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SharedListTest, CopiesShareUntilOneIsChanged) {
  SharedList<std::string> original{"a", "b"};
  SharedList<std::string> copy = original;
  EXPECT_TRUE(copy.sharesBufferWith(original));
  EXPECT_EQ(&copy.front(), &original.front());

  copy.push_back("c");
  EXPECT_FALSE(copy.sharesBufferWith(original));
  EXPECT_THAT(original, ElementsAre("a", "b"));
  EXPECT_THAT(copy, ElementsAre("a", "b", "c"));

  // The only owner changes its buffer in place.
  const std::vector<std::string>* buffer = &copy.vector();
  // The address of the vector object is compared, not that of its elements, because push_back may
  // still move those.
  copy.push_back("d");
  EXPECT_EQ(&copy.vector(), buffer);
  EXPECT_EQ(copy[3], "d");
}

TEST(SharedListTest, ReadsLikeAVector) {
  SharedList<std::string> none;
  EXPECT_THAT(none, IsEmpty());
  EXPECT_EQ(none.begin(), none.end());
  const std::vector<std::string>& asVector = none;
  EXPECT_TRUE(asVector.empty());

  SharedList<std::string> list = std::vector<std::string>{"x", "y"};
  EXPECT_EQ(list.back(), "y");
  EXPECT_EQ(list.vector(), (std::vector<std::string>{"x", "y"}));
  list.clear();
  EXPECT_THAT(list, IsEmpty());
  list.push_back("z");
  EXPECT_THAT(list, ElementsAre("z"));
}

TEST(SharedListTest, CopiesAreIndependentValuesAcrossThreads) {
  SharedList<int> list{1, 2, 3};
  SharedList<int> handedOver = list;
  // The reader owns its copy but may still share the buffer with list, so the push_back below must
  // detach before it writes. No lock orders the two threads.
  std::thread reader([copy = std::move(handedOver)] {
    int sum = 0;
    for (int value : copy) sum += value;
    EXPECT_EQ(sum, 6);
  });
  list.push_back(4);  // the reader's copy is untouched
  reader.join();
  EXPECT_THAT(list, ElementsAre(1, 2, 3, 4));
}

}  // namespace
}  // namespace qm
