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
  runEventLoopUntil([&] {
    if (!window.isVisible()) return false;
    const auto native = static_cast<xcb_window_t>(window.winId());
    frame = framedArea(connection, native);
    const auto managed = clientListStacking(connection.ewmh(), connection.screenNumber());
    // Viewable once the manager has mapped its frame, which it does after placing it.
    X11Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection.get(), xcb_get_window_attributes(connection.get(), native), nullptr));
    return frame && std::find(managed.begin(), managed.end(), native) != managed.end() &&
           attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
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

}  // namespace qm::test
