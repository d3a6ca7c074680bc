#include "platform/window_size_hints.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qm {
namespace {

using Size = WindowSizeHints::Size;

// A WM_NORMAL_HINTS property of 18 fields with the given flags and sizes.
std::vector<std::uint32_t> property(std::uint32_t flags, Size minimum = {}, Size maximum = {},
                                    Size step = {}, Size base = {}) {
  std::vector<std::uint32_t> fields(18, 0);
  fields[0] = flags;
  auto put = [&](std::size_t at, Size size) {
    fields[at] = static_cast<std::uint32_t>(size.width);
    fields[at + 1] = static_cast<std::uint32_t>(size.height);
  };
  put(5, minimum);
  put(7, maximum);
  put(9, step);
  put(15, base);
  return fields;
}

constexpr std::uint32_t kMin = 1u << 4, kMax = 1u << 5, kStep = 1u << 6, kBase = 1u << 8;

TEST(WindowSizeHintsTest, ReadsOnlyTheFieldsItsFlagsName) {
  const auto fields = property(kMin | kStep, {100, 80}, {900, 700}, {10, 20}, {4, 6});
  const WindowSizeHints hints = WindowSizeHints::fromProperty(fields);
  EXPECT_EQ(hints.minimum, (Size{100, 80}));
  EXPECT_EQ(hints.maximum, std::nullopt);
  EXPECT_EQ(hints.step, (Size{10, 20}));
  EXPECT_EQ(hints.base, std::nullopt);

  // A short property: the fields past its end are absent.
  const std::vector<std::uint32_t> shortFields(fields.begin(), fields.begin() + 8);
  const WindowSizeHints cut = WindowSizeHints::fromProperty(shortFields);
  EXPECT_EQ(cut.minimum, (Size{100, 80}));
  EXPECT_EQ(cut.step, std::nullopt);
  EXPECT_EQ(WindowSizeHints::fromProperty({}), WindowSizeHints{});
}

struct ConstrainCase {
  const char* name;
  std::vector<std::uint32_t> fields;
  Size requested;
  Size expected;
};

class WindowSizeHintsConstrainTest : public ::testing::TestWithParam<ConstrainCase> {};

TEST_P(WindowSizeHintsConstrainTest, KeepsASizeWithinTheLimits) {
  const ConstrainCase& c = GetParam();
  EXPECT_EQ(WindowSizeHints::fromProperty(c.fields).constrain(c.requested), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WindowSizeHintsConstrainTest,
    ::testing::Values(
        ConstrainCase{"none", {}, {321, 123}, {321, 123}},
        ConstrainCase{"neverBelowOne", {}, {0, -5}, {1, 1}},
        ConstrainCase{"minimum", property(kMin, {200, 150}), {120, 400}, {200, 400}},
        ConstrainCase{"maximum", property(kMax, {}, {500, 300}), {800, 200}, {500, 200}},
        // A maximum of 0, or below the minimum, limits nothing.
        ConstrainCase{"zeroMaximum", property(kMax, {}, {0, 0}), {800, 600}, {800, 600}},
        ConstrainCase{"maximumBelowMinimum", property(kMin | kMax, {300, 300}, {200, 200}),
                      {800, 100}, {800, 300}},
        // Whole steps from the base: a terminal of 7 by 13 cells plus 4 by 6 of border.
        ConstrainCase{"steps", property(kStep | kBase, {}, {}, {7, 13}, {4, 6}), {400, 300},
                      {4 + 56 * 7, 6 + 22 * 13}},
        // The minimum stands in for a missing base.
        ConstrainCase{"stepsFromTheMinimum", property(kMin | kStep, {10, 10}, {}, {5, 5}),
                      {33, 10}, {30, 10}},
        // The base stands in for a missing minimum.
        ConstrainCase{"baseAsMinimum", property(kBase, {}, {}, {}, {50, 60}), {20, 20}, {50, 60}},
        // Rounding down below the minimum takes the next step up.
        ConstrainCase{"stepAboveMinimum", property(kMin | kStep | kBase, {25, 25}, {}, {10, 10},
                                                   {0, 0}),
                      {27, 27}, {30, 30}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
