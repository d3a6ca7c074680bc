/*
 * Checks two mappings and then their chain. One turns an event type number into swallow, pass or
 * interrupt; the other turns the fields of an X11 event into an InputEventType, or into nothing
 * for events that are not input. InputEventType casts to the numbers the first mapping takes, and
 * the last test joins them that way for each possible button and key code.
 */
#include "platform/input_filter.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <optional>

#include "platform/x11_input_filter.h"

namespace qm {
namespace {

TEST(InputFilterTest, TheMaskHoldsOneBitPerFilteredKind) {
  std::uint64_t expected = 0;
  // Kind n sets bit n, so kind 10 adds 0x400 and the whole mask is 0x0E400CDE. The twelve numbers
  // are the ones swallowed in the table below; a kind added to one list belongs in the other as
  // well. Moves (5) and modifier changes (12) pass and have no bit.
  for (int bit : {1, 2, 3, 4, 6, 7, 10, 11, 22, 25, 26, 27}) expected |= std::uint64_t{1} << bit;
  EXPECT_EQ(inputFilterEventMask(), expected);
}

struct ActionCase {
  std::uint32_t type;
  InputFilterAction action;
};

class InputFilterActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(InputFilterActionTest, KeysScrollsAndButtonsAreSwallowedMovesAndModifiersPass) {
  EXPECT_EQ(inputFilterAction(GetParam().type), GetParam().action);
}

// The rows without a name probe the edges. 0 is no listed kind, and 64 is the first number with no
// bit in a 64-bit mask, where shifting by the type would be undefined. The two numbers at the top
// of the 32-bit range lie outside the mask too, yet must give interrupt, not pass.
INSTANTIATE_TEST_SUITE_P(
    Events, InputFilterActionTest,
    ::testing::Values(ActionCase{10, InputFilterAction::swallow},  // key down
                      ActionCase{11, InputFilterAction::swallow},  // key up
                      ActionCase{22, InputFilterAction::swallow},  // scroll wheel
                      ActionCase{1, InputFilterAction::swallow},   // left down
                      ActionCase{2, InputFilterAction::swallow},   // left up
                      ActionCase{6, InputFilterAction::swallow},   // left dragged
                      ActionCase{3, InputFilterAction::swallow},   // right down
                      ActionCase{4, InputFilterAction::swallow},   // right up
                      ActionCase{7, InputFilterAction::swallow},   // right dragged
                      ActionCase{25, InputFilterAction::swallow},  // other down
                      ActionCase{26, InputFilterAction::swallow},  // other up
                      ActionCase{27, InputFilterAction::swallow},  // other dragged
                      ActionCase{5, InputFilterAction::pass},      // mouse moved
                      ActionCase{12, InputFilterAction::pass},     // modifier flags changed
                      ActionCase{0, InputFilterAction::pass},
                      ActionCase{64, InputFilterAction::pass},
                      ActionCase{0xFFFFFFFE, InputFilterAction::interrupt},  // disabled: timeout
                      ActionCase{0xFFFFFFFF, InputFilterAction::interrupt}));  // by user input

// The detail is the button or the keycode. Which keycodes are modifiers depends on the keyboard
// mapping, so the caller says it in modifierKey. For motion the state tells which button is held.
struct X11Case {
  std::uint8_t responseType;
  std::uint8_t detail;
  std::uint16_t state;
  bool modifierKey;
  std::optional<InputEventType> type;
};

class X11InputEventTest : public ::testing::TestWithParam<X11Case> {};

TEST_P(X11InputEventTest, EachX11EventHasItsKind) {
  const X11Case& c = GetParam();
  EXPECT_EQ(x11InputEventType(c.responseType, c.detail, c.state, c.modifierKey), c.type);
}

using T = InputEventType;
// X11 counts the middle button as 2 and the right one as 3, so 2 is "other" here. Buttons 4 to 7
// are scroll steps, for press and release alike, and from 8 on they are "other" again. A modifier
// gives flagsChanged both when it goes down and when it comes up.
INSTANTIATE_TEST_SUITE_P(
    Events, X11InputEventTest,
    ::testing::Values(X11Case{XCB_KEY_PRESS, 38, 0, false, T::keyDown},
                      X11Case{XCB_KEY_RELEASE, 38, 0, false, T::keyUp},
                      X11Case{XCB_KEY_PRESS, 50, 0, true, T::flagsChanged},
                      X11Case{XCB_KEY_RELEASE, 50, XCB_MOD_MASK_SHIFT, true, T::flagsChanged},
                      X11Case{XCB_BUTTON_PRESS, 1, 0, false, T::leftMouseDown},
                      X11Case{XCB_BUTTON_RELEASE, 1, 0, false, T::leftMouseUp},
                      X11Case{XCB_BUTTON_PRESS, 3, 0, false, T::rightMouseDown},
                      X11Case{XCB_BUTTON_RELEASE, 3, 0, false, T::rightMouseUp},
                      X11Case{XCB_BUTTON_PRESS, 2, 0, false, T::otherMouseDown},
                      X11Case{XCB_BUTTON_RELEASE, 8, 0, false, T::otherMouseUp},
                      X11Case{XCB_BUTTON_PRESS, 4, 0, false, T::scrollWheel},
                      X11Case{XCB_BUTTON_RELEASE, 7, 0, false, T::scrollWheel},
                      X11Case{XCB_MOTION_NOTIFY, 0, 0, false, T::mouseMoved},
                      X11Case{XCB_MOTION_NOTIFY, 0, XCB_BUTTON_MASK_1, false, T::leftMouseDragged},
                      X11Case{XCB_MOTION_NOTIFY, 0, XCB_BUTTON_MASK_3, false, T::rightMouseDragged},
                      X11Case{XCB_MOTION_NOTIFY, 0, XCB_BUTTON_MASK_2, false, T::otherMouseDragged},
                      // Sent events carry the top bit; they are the same kinds.
                      X11Case{XCB_KEY_PRESS | 0x80, 38, 0, false, T::keyDown},
                      X11Case{XCB_EXPOSE, 0, 0, false, std::nullopt}));

TEST(X11InputEventTest, EveryButtonPressAndEveryKeyButTheModifiersIsSwallowed) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int detail = 1; detail <= 255; ++detail) {
    const auto code = static_cast<std::uint8_t>(detail);
    EXPECT_EQ(inputFilterAction(static_cast<std::uint32_t>(
                  *x11InputEventType(XCB_BUTTON_PRESS, code, 0, false))),
              InputFilterAction::swallow);
    EXPECT_EQ(inputFilterAction(static_cast<std::uint32_t>(
                  *x11InputEventType(XCB_KEY_PRESS, code, 0, false))),
              InputFilterAction::swallow);
    // The same code as just above, now marked as a modifier, passes: the flag decides, not the
    // keycode.
    EXPECT_EQ(inputFilterAction(static_cast<std::uint32_t>(
                  *x11InputEventType(XCB_KEY_PRESS, code, 0, true))),
              InputFilterAction::pass);
  }
}

}  // namespace
}  // namespace qm
