#include "platform/x11_frame_extents.h"

#include <poll.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/x11_connection.h"
#include "support/x11_desktop.h"

namespace qm {

// How a failed expectation prints extents.
void PrintTo(const X11FrameExtents& e, std::ostream* out) {
  *out << "left " << e.left << " right " << e.right << " top " << e.top << " bottom " << e.bottom;
}

namespace {

using namespace std::chrono_literals;
using test::OpenboxSession;
using test::PrivateXServer;

// Bounds the wait for the window manager in these tests; not a timing assertion.
constexpr auto kAnswerTimeout = 10s;

// A top-level window of the test's own connection, not mapped, whose property changes and
// mapping it hears.
xcb_window_t makeWindow(X11Connection& x11) {
  const xcb_window_t window = xcb_generate_id(x11.get());
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(x11.get(), XCB_COPY_FROM_PARENT, window, x11.root(), 100, 100, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &events);
  x11.sync();
  return window;
}

std::optional<X11FrameExtents> extentsOf(X11Connection& x11, xcb_window_t window) {
  xcb_ewmh_get_extents_reply_t extents{};
  if (!xcb_ewmh_get_frame_extents_reply(x11.ewmh(), xcb_ewmh_get_frame_extents(x11.ewmh(), window),
                                        &extents, nullptr)) {
    return std::nullopt;
  }
  return X11FrameExtents{static_cast<int>(extents.left), static_cast<int>(extents.right),
                         static_cast<int>(extents.top), static_cast<int>(extents.bottom)};
}

// Reads events until `done` holds after one of them; false when none comes for a while.
bool waitForEvent(X11Connection& x11, const std::function<bool(xcb_generic_event_t*)>& done) {
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x11.get())) {
      const bool held = done(event);
      std::free(event);
      if (held) return true;
    }
    pollfd readable{xcb_get_file_descriptor(x11.get()), POLLIN, 0};
    if (::poll(&readable, 1, 10'000) <= 0) return false;
  }
}

struct Decoration {
  const char* name;
  bool titled;
};

class X11FrameExtentsOpenboxTest : public ::testing::TestWithParam<Decoration> {};

// The frame announced before mapping is the one the window gets once shown, and it is this
// window's own: a window without decorations gets none of the title bar.
TEST_P(X11FrameExtentsOpenboxTest, AnnouncesTheFrameTheWindowGetsWhenShown) {
  if (!OpenboxSession::isInstalled()) GTEST_SKIP() << "Openbox is not installed (scripts/setup)";
  PrivateXServer server("640x480x24");
  OpenboxSession openbox(server.displayName());
  auto x11 = X11Connection::open(server.displayName());
  ASSERT_TRUE(x11);
  const xcb_window_t window = makeWindow(*x11);
  if (!GetParam().titled) {
    // _MOTIF_WM_HINTS: the decorations field given, and empty.
    const xcb_atom_t hints = x11->atom("_MOTIF_WM_HINTS");
    const std::uint32_t values[5] = {2, 0, 0, 0, 0};
    xcb_change_property(x11->get(), XCB_PROP_MODE_REPLACE, window, hints, hints, 32, 5, values);
  }

  const auto announced =
      x11RequestFrameExtents(x11->get(), window, kAnswerTimeout, server.displayName());
  ASSERT_TRUE(announced);
  if (GetParam().titled) {
    EXPECT_GT(announced->top, announced->bottom) << ::testing::PrintToString(*announced);
  } else {
    EXPECT_EQ(announced->top, announced->bottom) << ::testing::PrintToString(*announced);
  }

  // Shown: the manager frames it and says so again.
  xcb_delete_property(x11->get(), window, x11->ewmh()->_NET_FRAME_EXTENTS);
  xcb_map_window(x11->get(), window);
  xcb_flush(x11->get());
  bool mapped = false, framed = false;
  ASSERT_TRUE(waitForEvent(*x11, [&](xcb_generic_event_t* event) {
    const auto type = event->response_type & 0x7f;
    mapped = mapped || type == XCB_MAP_NOTIFY;
    framed = framed ||
             (type == XCB_PROPERTY_NOTIFY &&
              reinterpret_cast<xcb_property_notify_event_t*>(event)->atom ==
                  x11->ewmh()->_NET_FRAME_EXTENTS &&
              reinterpret_cast<xcb_property_notify_event_t*>(event)->state ==
                  XCB_PROPERTY_NEW_VALUE);
    return mapped && framed;
  }));
  const auto shown = extentsOf(*x11, window);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*announced, *shown);
}

INSTANTIATE_TEST_SUITE_P(Decorations, X11FrameExtentsOpenboxTest,
                         ::testing::Values(Decoration{"titled", true},
                                           Decoration{"undecorated", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X11FrameExtentsTest, WithoutAnAnswerNothingIsKnown) {
  PrivateXServer server("320x240x24");
  auto x11 = X11Connection::open(server.displayName());
  ASSERT_TRUE(x11);
  // Requests sent to the root window reach whoever listens there, as a manager does.
  const std::uint32_t listen = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x11->get(), x11->root(), XCB_CW_EVENT_MASK, &listen);
  const xcb_window_t window = makeWindow(*x11);
  auto offer = [&](std::vector<xcb_atom_t> atoms) {
    xcb_ewmh_set_supported(x11->ewmh(), x11->screenNumber(),
                           static_cast<std::uint32_t>(atoms.size()), atoms.data());
    x11->sync();
  };
  auto requestsHeard = [&] {
    x11->sync();
    int heard = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x11->get())) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      heard += (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->window == window &&
               message->type == x11->ewmh()->_NET_REQUEST_FRAME_EXTENTS;
      std::free(event);
    }
    return heard;
  };

  // No manager at all, or one that does not offer the request: nothing is asked.
  EXPECT_FALSE(x11RequestFrameExtents(x11->get(), window, 50ms, server.displayName()));
  offer({x11->ewmh()->_NET_FRAME_EXTENTS});
  EXPECT_FALSE(x11RequestFrameExtents(x11->get(), window, 50ms, server.displayName()));
  EXPECT_EQ(requestsHeard(), 0);
  // One that offers it but never answers: asked, and given up after the timeout.
  offer({x11->ewmh()->_NET_REQUEST_FRAME_EXTENTS, x11->ewmh()->_NET_FRAME_EXTENTS});
  EXPECT_FALSE(x11RequestFrameExtents(x11->get(), window, 50ms, server.displayName()));
  EXPECT_EQ(requestsHeard(), 1);
  // A window that is gone, and a display that cannot be reached.
  xcb_destroy_window(x11->get(), window);
  x11->sync();
  EXPECT_FALSE(x11RequestFrameExtents(x11->get(), window, 50ms, server.displayName()));
  EXPECT_EQ(requestsHeard(), 0);
  EXPECT_FALSE(x11RequestFrameExtents(x11->get(), makeWindow(*x11), 50ms, ":9999"));
}

}  // namespace
}  // namespace qm
