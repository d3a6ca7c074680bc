// A small X11 application for the app blocking tests: it opens top-level windows where it is
// told, names itself by WM_CLASS and _NET_WM_PID like any toolkit does, and prints every input
// event its windows receive, one line each, flushed at once:
//
//   x11_input_client <instance> <class> <x>,<y>,<width>x<height> [<x>,<y>,<width>x<height> …]
//
// prints "window <index> <id>" for each window once all are mapped and viewable, then lines
// such as "key-press 38 0", "button-press 1 1" or "motion 0" (the event, its detail where it has
// one, and the index of the window it reached). It ends when the display goes away.

#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One window as parsed from the command line. The values stay int to match the %d conversions and
// are narrowed to the protocol's 16-bit fields when the window is created.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Blocks for one round trip to the server. The 0 asks it to create the atom if it does not exist
// yet, so the name need not have been used before. A missing reply gives XCB_ATOM_NONE, and free
// accepts the null pointer then.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return result;
}

// The position equals the order of the geometries on the command line; -1 means the id is not, or
// no longer, in the list.
int indexOf(const std::vector<xcb_window_t>& windows, xcb_window_t window) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i] == window) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s instance class x,y,wxh…\n", argv[0]);
    return 2;
  }
  std::vector<Geometry> geometries;
  for (int i = 3; i < argc; ++i) {
    Geometry g;
    // All four numbers must convert: "10,20,300x200" gives 4, while "10,20,300" gives 3 and ends
    // the program with status 2.
    if (std::sscanf(argv[i], "%d,%d,%dx%d", &g.x, &g.y, &g.width, &g.height) != 4) return 2;
    geometries.push_back(g);
  }

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through the connection's error state, not through a null pointer.
  if (xcb_connection_has_error(connection)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_atom_t wmPid = atom(connection, "_NET_WM_PID");
  const xcb_atom_t close = atom(connection, "_QM_TEST_CLOSE");

  // WM_CLASS holds two strings, each ended by a zero byte: "a" and "B" become the four bytes a, 0,
  // B, 0. Its length must therefore come from size(), as strlen would stop after the instance.
  std::string windowClass = std::string(argv[1]) + '\0' + argv[2] + '\0';
  // The zeroed array has one byte more than gethostname may fill, so strlen below finds an end
  // even for a name of the greatest length.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

  std::vector<xcb_window_t> windows;
  for (const Geometry& g : geometries) {
    xcb_window_t window = xcb_generate_id(connection);
    // The values must follow the order of the mask bits, background pixel before event mask.
    // Structure events bring the map notifications counted below, and property events carry the
    // close request.
    const std::uint32_t values[] = {
        screen->white_pixel,
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(g.x), static_cast<std::int16_t>(g.y),
                      static_cast<std::uint16_t>(g.width), static_cast<std::uint16_t>(g.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wmPid, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    // A process id means something only on its own host, so the machine name goes with
    // _NET_WM_PID.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(std::strlen(host)), host);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(windowClass.size()),
                        windowClass.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(std::strlen(argv[2])),
                        argv[2]);
    // WM_NORMAL_HINTS with the position and size given by the user, so the manager keeps them.
    std::uint32_t sizeHints[18] = {};
    sizeHints[0] = 1 | 2;  // USPosition, USSize
    sizeHints[1] = static_cast<std::uint32_t>(g.x);
    sizeHints[2] = static_cast<std::uint32_t>(g.y);
    sizeHints[3] = static_cast<std::uint32_t>(g.width);
    sizeHints[4] = static_cast<std::uint32_t>(g.height);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
    // WM_HINTS: takes the keyboard focus when given it.
    const std::uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_map_window(connection, window);
    windows.push_back(window);
  }
  // Requests wait in a local buffer; without this flush the loop could wait for map events of
  // windows the server has not been asked to create.
  xcb_flush(connection);

  std::size_t mapped = 0;
  bool announced = false;
  // Returns null once the connection breaks, which is how the program ends. Each event is
  // allocated for the caller and freed at the bottom of the loop.
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    // The top bit marks events sent by another client with SendEvent; masking it off lets those be
    // reported like real ones.
    const int type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && !announced) {
      ++mapped;
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      std::printf("%s %d %d\n", type == XCB_KEY_PRESS ? "key-press" : "key-release", key->detail,
                  indexOf(windows, key->event));
    } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
      auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
      std::printf("%s %d %d\n", type == XCB_BUTTON_PRESS ? "button-press" : "button-release",
                  button->detail, indexOf(windows, button->event));
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
      const int index = indexOf(windows, property->window);
      // A change to this property on one of the windows is the request to close it; the property's
      // value is not read.
      if (property->atom == close && index >= 0) {
        xcb_destroy_window(connection, property->window);
        xcb_flush(connection);
        // The slot is cleared, not erased, so the other indexes hold: after closing 1 of 0, 1 and
        // 2, the last is still 2. Events still queued for the closed window report -1.
        windows[static_cast<std::size_t>(index)] = XCB_NONE;
        std::printf("closed %d\n", index);
      }
    } else if (type == XCB_MOTION_NOTIFY) {
      auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      std::printf("motion %d\n", indexOf(windows, motion->event));
    }
    std::free(event);
    // Runs once, after the last outstanding map event: with two windows, the second raises mapped
    // to 2 and both ids are printed together.
    if (!announced && mapped >= windows.size()) {
      announced = true;
      for (std::size_t i = 0; i < windows.size(); ++i) {
        std::printf("window %zu %u\n", i, windows[i]);
      }
    }
    std::fflush(stdout);
  }
  xcb_disconnect(connection);
  return 0;
}
