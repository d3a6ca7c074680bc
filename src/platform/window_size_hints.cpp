/*
 * Decodes an X11 window's size hints and fits a requested size to them. fromProperty turns the raw
 * fields into optional hints, and constrain fills in the missing ones and passes width and height
 * separately through constrainOne.
 */
#include "platform/window_size_hints.h"

#include <algorithm>

namespace qm {

namespace {

// WM_SIZE_HINTS flags and field positions.
constexpr std::uint32_t kMinimumFlag = 1u << 4;
constexpr std::uint32_t kMaximumFlag = 1u << 5;
constexpr std::uint32_t kStepFlag = 1u << 6;
constexpr std::uint32_t kBaseFlag = 1u << 8;
constexpr std::size_t kMinimumField = 5;
constexpr std::size_t kMaximumField = 7;
constexpr std::size_t kStepField = 9;
constexpr std::size_t kBaseField = 15;

// A size field read as signed, as the protocol defines the fields.
WindowSizeHints::Size field(std::span<const std::uint32_t> fields, std::size_t at) {
  // A raw 0xFFFFFFFF becomes -1 here, not a huge size; the later arithmetic runs in 64 bits.
  return {static_cast<std::int32_t>(fields[at]), static_cast<std::int32_t>(fields[at + 1])};
}

std::int64_t constrainOne(std::int64_t requested, std::int64_t minimum,
                          std::optional<std::int64_t> maximum, std::int64_t base,
                          std::int64_t step) {
  // A maximum of 0, or one below the minimum, limits nothing.
  if (maximum && (*maximum <= 0 || *maximum < minimum)) maximum.reset();
  std::int64_t size = std::max(requested, minimum);
  if (maximum) size = std::min(size, *maximum);
  // Skipping steps of 1 or less also avoids a division by zero. With base 10 and step 20, a size
  // of 500 becomes 10 + 24 * 20 = 490.
  if (step > 1 && size > base) {
    size = base + (size - base) / step * step;
    // Rounding down may fall below the minimum: take the next step up, within the maximum.
    if (size < minimum) size += step;
    // Only the step up can pass the maximum, as the size was capped before rounding.
    if (maximum && size > *maximum) size -= step;
  }
  return std::max<std::int64_t>(size, 1);
}

}  // namespace

WindowSizeHints WindowSizeHints::fromProperty(std::span<const std::uint32_t> fields) {
  WindowSizeHints hints;
  if (fields.empty()) return hints;
  const std::uint32_t flags = fields[0];
  auto read = [&](std::uint32_t flag, std::size_t at) -> std::optional<Size> {
    // Each hint needs its flag and both its fields: 8 fields are enough for the minimum (5 and 6)
    // but not for the maximum (7 and 8).
    if ((flags & flag) == 0 || fields.size() < at + 2) return std::nullopt;
    return field(fields, at);
  };
  hints.minimum = read(kMinimumFlag, kMinimumField);
  hints.maximum = read(kMaximumFlag, kMaximumField);
  hints.step = read(kStepFlag, kStepField);
  hints.base = read(kBaseFlag, kBaseField);
  return hints;
}

WindowSizeHints::Size WindowSizeHints::constrain(Size requested) const {
  // With only a base of 20 by 30, the minimum is 20 by 30 too; with neither, both are 0.
  const Size minimumSize = minimum.value_or(base.value_or(Size{0, 0}));
  const Size baseSize = base.value_or(minimum.value_or(Size{0, 0}));
  const Size stepSize = step.value_or(Size{1, 1});
  return {constrainOne(requested.width, minimumSize.width,
                       maximum ? std::optional(maximum->width) : std::nullopt, baseSize.width,
                       stepSize.width),
          constrainOne(requested.height, minimumSize.height,
                       maximum ? std::optional(maximum->height) : std::nullopt, baseSize.height,
                       stepSize.height)};
}

}  // namespace qm
