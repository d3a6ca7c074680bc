#include "support/gui/x11_window_frames.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/x11_connection.h"
#include "support/qt_application.h"

namespace qm::test {

std::optional<Area> managedFrame(X11Connection& connection, QWidget& window) {
  std::optional<Area> frame;
  waitOnDesktop([&] {
    if (!window.isVisible()) return false;
    const auto native = static_cast<xcb_window_t>(window.winId());
    const auto managed = clientListStacking(connection.ewmh(), connection.screenNumber());
    X11Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection.get(), xcb_get_window_attributes(connection.get(), native), nullptr));
    if (std::find(managed.begin(), managed.end(), native) == managed.end() || !attributes ||
        attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
      return false;
    }
    // Read only now. The manager lists the window while it is still framing it, and the frame it
    // announced when asked stands on the window from then on: the frame read then was its first
    // place, 0,0. It maps the frame once it has placed it, and the window is viewable only then.
    frame = framedArea(connection, native);
    return frame.has_value();
  });
  return frame;
}

void expectCentredIn(const Area& area, const Area& frame) {
  EXPECT_TRUE(area.contains(frame)) << describe(frame) << " in " << describe(area);
  EXPECT_LE(std::abs(frame.centreX() - area.centreX()), 1) << describe(frame) << " in "
                                                           << describe(area);
  EXPECT_LE(std::abs(frame.centreY() - area.centreY()), 1) << describe(frame) << " in "
                                                           << describe(area);
}

void expectCentredOver(const Area& window, const Area& dialog) {
  constexpr int kPixels = 2;
  EXPECT_LE(std::abs(dialog.centreX() - window.centreX()), kPixels)
      << describe(dialog) << " over " << describe(window);
  EXPECT_LE(std::abs(dialog.centreY() - window.centreY()), kPixels)
      << describe(dialog) << " over " << describe(window);
}

}  // namespace qm::test
