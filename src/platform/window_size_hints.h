#pragma once
// The size limits an X11 application sets on its window (WM_NORMAL_HINTS): a minimum, a maximum
// and size steps from a base size. Window managers keep every size they apply within them, so a
// size asked for on the user's behalf is first brought within them to know what the window will
// take.

#include <cstdint>
#include <optional>
#include <span>

namespace qm {

struct WindowSizeHints {
  struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };

  std::optional<Size> minimum;
  std::optional<Size> maximum;
  std::optional<Size> step;  // the resize increments
  std::optional<Size> base;

  // The hints of a WM_NORMAL_HINTS property's 32-bit fields; fields the flags leave out stay
  // absent, and a property shorter than the fields it claims gives no hints.
  static WindowSizeHints fromProperty(std::span<const std::uint32_t> fields);

  // `requested` within the limits, as the ICCCM defines them: the base size stands in for a
  // missing minimum and the minimum for a missing base; a size is the base plus whole steps, at
  // least the minimum, at most the maximum, and never below 1 by 1.
  Size constrain(Size requested) const;

  friend bool operator==(const WindowSizeHints&, const WindowSizeHints&) = default;
};

}  // namespace qm
