/*
 * Decides what becomes of an input event by testing its kind against one table; the published
 * event mask is built from the same table, so mask and decision cannot disagree.
 */
#include "platform/input_filter.h"

#include <array>

namespace qm {

namespace {

constexpr std::array kFilteredTypes = {
    InputEventType::keyDown,           InputEventType::keyUp,
    InputEventType::scrollWheel,       InputEventType::leftMouseDown,
    InputEventType::leftMouseUp,       InputEventType::leftMouseDragged,
    InputEventType::rightMouseDown,    InputEventType::rightMouseUp,
    InputEventType::rightMouseDragged, InputEventType::otherMouseDown,
    InputEventType::otherMouseUp,      InputEventType::otherMouseDragged,
};

}  // namespace

std::uint64_t inputFilterEventMask() {
  std::uint64_t mask = 0;
  for (InputEventType type : kFilteredTypes) mask |= std::uint64_t{1} << static_cast<int>(type);
  return mask;
}

InputFilterAction inputFilterAction(std::uint32_t type) {
  if (type == static_cast<std::uint32_t>(InputEventType::disabledByTimeout) ||
      type == static_cast<std::uint32_t>(InputEventType::disabledByUserInput)) {
    return InputFilterAction::interrupt;
  }
  // The bound is tested first because shifting a 64-bit value by 64 or more is undefined. keyDown
  // (10) finds bit 10 set and is swallowed; mouseMoved (5) finds bit 5 clear and passes.
  if (type < 64 && (inputFilterEventMask() >> type & 1) != 0) return InputFilterAction::swallow;
  return InputFilterAction::pass;
}

}  // namespace qm
