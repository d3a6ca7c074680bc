// App blocking on a real X11 desktop: a private Xvfb display managed by Openbox, small X11
// applications started as child processes, and shields that are Qt windows on that display. The
// test sends input with XTest, as a user's keyboard and mouse would, and reads what the
// applications received.

#include <QApplication>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QScrollBar>

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>

#include "appblock/app_blocking_controller.h"
#include "appblock/shield_panel_window.h"
#include "platform/accessibility_trust.h"
#include "platform/desktop_running_applications.h"
#include "platform/manual_scheduler.h"
#include "platform/process_table.h"
#include "platform/x11_connection.h"
#include "platform/x11_window_system.h"
#include "support/app_blocking_settling.h"
#include "support/gui/gui_application.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "support/x11_desktop.h"
#include "support/x11_test_client.h"
#include "ui/appearance/appearance_state.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/shield/app_blocking_overlay.h"
#include "ui/ui_test.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kKeyA = 38;  // a letter key of the default keymap, not a modifier

// One display and window manager for the whole test program: the Qt application connects to it
// once and cannot move to another.
class Desktop {
 public:
  static Desktop& shared() {
    static Desktop desktop;
    return desktop;
  }
  const std::string& display() const { return server_.displayName(); }

 private:
  Desktop() : server_("1024x768x24"), openbox_(server_.displayName()) {
    useDisplayForQt(server_.displayName());
    guiApplication();
  }
  PrivateXServer server_;
  OpenboxSession openbox_;
};

// The test's own connection: what a user does, and what the window manager says.
class Driver {
 public:
  Driver() : connection_(X11Connection::open()) {}

  // The managed windows, bottom-most first.
  std::vector<xcb_window_t> stacking() {
    return clientListStacking(ewmh(), connection_->screenNumber());
  }
  // Whether `above` is directly above `below` in the manager's stacking order.
  bool directlyAbove(xcb_window_t above, xcb_window_t below) {
    auto windows = stacking();
    auto a = std::find(windows.begin(), windows.end(), above);
    auto b = std::find(windows.begin(), windows.end(), below);
    return a != windows.end() && b != windows.end() && a == b + 1;
  }
  bool isManaged(xcb_window_t window) {
    auto windows = stacking();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
  }
  std::optional<xcb_window_t> activeWindow() {
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(
            ewmh(), xcb_ewmh_get_active_window(ewmh(), connection_->screenNumber()), &active,
            nullptr)) {
      return std::nullopt;
    }
    return active;
  }
  void activate(xcb_window_t window) {
    xcb_ewmh_request_change_active_window(ewmh(), connection_->screenNumber(), window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                          XCB_NONE);
    connection_->sync();
  }
  // Activates `window` and waits until the manager reports it active. The request is sent again
  // while it is not: a window the manager maps a moment later takes the focus as it appears, and
  // on a loaded machine that moment can follow the first request.
  bool makeActive(xcb_window_t window) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      activate(window);
      if (runEventLoopUntil([&] { return activeWindow() == window; }, 1.0)) return true;
    }
    return false;
  }
  // Asks the manager to move a managed window, as dragging its title bar would.
  void move(xcb_window_t window, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(connection_->get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         values);
    connection_->sync();
  }
  // Asks the manager to resize a managed window, as dragging its edge would.
  void resize(xcb_window_t window, int width, int height) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(width),
                                    static_cast<std::uint32_t>(height)};
    xcb_configure_window(connection_->get(), window,
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    connection_->sync();
  }
  // A window's own area, in root coordinates; empty when the window is gone.
  QRect areaOf(xcb_window_t window) {
    xcb_connection_t* connection = connection_->get();
    X11Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    X11Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, connection_->root(), 0, 0),
        nullptr));
    if (!geometry || !origin) return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  }
  // The middle of a window's own area, in root coordinates.
  std::pair<int, int> centerOf(xcb_window_t window) {
    const QRect area = areaOf(window);
    if (area.isEmpty()) return {-1, -1};
    return {area.x() + area.width() / 2, area.y() + area.height() / 2};
  }
  // What the screen shows in `area` (root coordinates), read back from the X server; null when
  // the server does not give it in the 24-bit true-colour form of the test display.
  QImage screenImage(const QRect& area) {
    xcb_connection_t* connection = connection_->get();
    X11Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(),
                      static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                      static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), ~0u),
        nullptr));
    const int stride = 4 * area.width();
    if (!reply || reply->depth != 24 ||
        xcb_get_image_data_length(reply.get()) != stride * area.height()) {
      return {};
    }
    return QImage(xcb_get_image_data(reply.get()), area.width(), area.height(), stride,
                  QImage::Format_RGB32)
        .copy();
  }
  std::string describeStacking() {
    std::string text;
    for (xcb_window_t window : stacking()) text += std::to_string(window) + " ";
    return text;
  }
  // The window's ancestor just below the root: the manager's frame around it.
  xcb_window_t frameOf(xcb_window_t window) {
    xcb_connection_t* connection = connection_->get();
    for (;;) {
      X11Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
      if (!tree || tree->parent == tree->root) return window;
      window = tree->parent;
    }
  }
  // Holds every key and every button, with any modifiers, on `window`, as another program may.
  void grabEverything(xcb_window_t window) {
    xcb_grab_key(connection_->get(), 0, window, XCB_MOD_MASK_ANY, XCB_GRAB_ANY,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // One combination at a time: the manager holds some on its frames, and "any modifier" would
    // be refused as a whole.
    for (std::uint16_t modifiers = 0; modifiers < 256; ++modifiers) {
      xcb_grab_button(connection_->get(), 0, window, XCB_EVENT_MASK_BUTTON_PRESS,
                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                      XCB_BUTTON_INDEX_ANY, modifiers);
    }
    connection_->sync();
  }
  void ungrabEverything(xcb_window_t window) {
    xcb_ungrab_key(connection_->get(), XCB_GRAB_ANY, window, XCB_MOD_MASK_ANY);
    xcb_ungrab_button(connection_->get(), XCB_BUTTON_INDEX_ANY, window, XCB_MOD_MASK_ANY);
    connection_->sync();
  }
  // Asks a test client to close one of its windows.
  void close(xcb_window_t window) {
    const xcb_atom_t atom = connection_->atom("_QM_TEST_CLOSE");
    const std::uint8_t yes = 1;
    xcb_change_property(connection_->get(), XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_CARDINAL,
                        8, 1, &yes);
    connection_->sync();
  }
  // A managed window of this test's own connection, made with `properties` set first.
  xcb_window_t openWindow(const std::function<void(xcb_window_t)>& properties) {
    xcb_connection_t* connection = connection_->get();
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, connection_->root(), 300, 420,
                      200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    properties(window);
    xcb_map_window(connection, window);
    connection_->sync();
    return window;
  }
  X11Connection& connection() { return *connection_; }

  // The window's bounding shape as the server keeps it: its rectangles in window coordinates;
  // absent when the window has no shape of its own (the whole window counts).
  std::optional<std::vector<xcb_rectangle_t>> boundingShape(xcb_window_t window) {
    xcb_connection_t* connection = connection_->get();
    X11Reply<xcb_shape_query_extents_reply_t> extents(xcb_shape_query_extents_reply(
        connection, xcb_shape_query_extents(connection, window), nullptr));
    if (!extents || !extents->bounding_shaped) return std::nullopt;
    X11Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING),
        nullptr));
    if (!reply) return std::vector<xcb_rectangle_t>{};
    const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(reply.get());
    return std::vector<xcb_rectangle_t>(
        rectangles, rectangles + xcb_shape_get_rectangles_rectangles_length(reply.get()));
  }
  // Whether a compositing manager runs on the display.
  bool compositing() {
    return x11CompositingManagerRunning(connection_->get(), connection_->screenNumber());
  }

  void pointerTo(int x, int y) {
    fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  }
  void key(std::uint8_t keycode) {
    fake(XCB_KEY_PRESS, keycode);
    fake(XCB_KEY_RELEASE, keycode);
  }
  void click(std::uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }
  // Presses the left button at `from`, moves the pointer to `to` in a few steps and lets go.
  void drag(std::pair<int, int> from, std::pair<int, int> to) {
    pointerTo(from.first, from.second);
    fake(XCB_BUTTON_PRESS, 1);
    constexpr int kSteps = 4;
    for (int step = 1; step <= kSteps; ++step) {
      pointerTo(from.first + (to.first - from.first) * step / kSteps,
                from.second + (to.second - from.second) * step / kSteps);
    }
    fake(XCB_BUTTON_RELEASE, 1);
  }
  // Asks the manager to put a window into full screen, as its own menu would.
  void enterFullScreen(xcb_window_t window) {
    xcb_ewmh_request_change_wm_state(ewmh(), connection_->screenNumber(), window,
                                     XCB_EWMH_WM_STATE_ADD, ewmh()->_NET_WM_STATE_FULLSCREEN,
                                     XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    connection_->sync();
  }

 private:
  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? connection_->root() : XCB_NONE, x, y, 0);
    connection_->sync();
  }
  xcb_ewmh_connection_t* ewmh() { return connection_->ewmh(); }

  std::unique_ptr<X11Connection> connection_;
};

class AppBlockingX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OpenboxSession::isInstalled()) GTEST_SKIP() << "Openbox is not installed (scripts/setup)";
    Desktop::shared();
    // The blocked application's desktop entry, and no other: the test's own XDG folders.
    const fs::path applications = data_ / "home" / "applications";
    fs::create_directories(applications);
    fs::create_directories(data_ / "system");
    std::ofstream(applications / "org.example.Blocked.desktop")
        << "[Desktop Entry]\nType=Application\nName=Blocked\nExec=blocked\n"
           "StartupWMClass=QuillmereBlocked\n";
    dataHome_.emplace("XDG_DATA_HOME", (data_ / "home").string());
    dataDirs_.emplace("XDG_DATA_DIRS", (data_ / "system").string());
    launched_.emplace("GIO_LAUNCHED_DESKTOP_FILE", std::nullopt);
    driver_.emplace();
  }

  // `withOverlay`: the shields host the overlay view, as in the application; else they are plain.
  void start(bool withOverlay = false) {
    windows_ = std::make_unique<X11WindowSystem>();
    ASSERT_TRUE(windows_->isConnected());
    running_ = std::make_unique<DesktopRunningApplications>(*windows_, ProcessTable::system());
    controller_ = std::make_unique<AppBlockingController>(AppBlockingController::Services{
        *windows_,
        *running_,
        trust_,
        [this] { return windows_->makeInputFilter(); },
        shieldPanels(*windows_, withOverlay ? appBlockingOverlays() : nullptr),
        scheduler_,
        scheduler_.clock(),
        nullptr,
    });
  }

  template <class Predicate>
  bool settle(Predicate done) {
    return settleAppBlocking(scheduler_, *controller_, done);
  }

  std::optional<WindowNumber> shieldOver(xcb_window_t window) {
    auto it = controller_->panels().find(window);
    if (it == controller_->panels().end()) return std::nullopt;
    return it->second->windowNumber();
  }

  ShieldPanelWindow* shieldWindowOver(xcb_window_t window) {
    auto it = controller_->panels().find(window);
    if (it == controller_->panels().end()) return nullptr;
    return dynamic_cast<ShieldPanelWindow*>(it->second.get());
  }

  // Whether the shield over `window` lies exactly on it, directly above it.
  bool shieldCovers(xcb_window_t window) {
    auto shield = shieldOver(window);
    auto bounds = boundsOf(window);
    return shield && bounds && boundsOf(*shield) == bounds &&
           driver_->directlyAbove(*shield, window);
  }

  std::optional<DisplayRect> boundsOf(WindowNumber window) {
    for (const auto& entry : windows_->onscreenWindows()) {
      if (entry.number == window) return entry.bounds;
    }
    return std::nullopt;
  }

  // Waits until the client reports the pointer on window `index`, which also shows that it had
  // received everything sent to it before.
  bool pointerReached(X11TestClient& client, int index, int dx = 0) {
    const std::string line = "motion " + std::to_string(index);
    const int before = client.count(line);
    auto [x, y] = driver_->centerOf(client.windows()[static_cast<std::size_t>(index)]);
    driver_->pointerTo(x + dx, y);
    return runEventLoopUntil([&] { return client.count(line) > before; });
  }

  // The stacking and the rectangles of a window and its shield, for failure messages.
  std::string describe(xcb_window_t window) {
    auto text = [](std::optional<DisplayRect> r) {
      return r ? std::to_string(r->x) + "," + std::to_string(r->y) + " " +
                     std::to_string(r->width) + "x" + std::to_string(r->height)
               : std::string("none");
    };
    auto shield = shieldOver(window);
    return "stacking " + driver_->describeStacking() + "window " + std::to_string(window) + " " +
           text(boundsOf(window)) + " shield " + (shield ? std::to_string(*shield) : "none") +
           " " + (shield ? text(boundsOf(*shield)) : "");
  }

  // Gives `focus` the keyboard and types a letter, then clicks each of `buttons` on window `index`
  // of `client`; returns once the client has been sent all of it (its pointer arrived after).
  void typeAndClick(X11TestClient& client, xcb_window_t focus, int index,
                    const std::vector<std::uint8_t>& buttons) {
    ASSERT_TRUE(driver_->makeActive(focus));
    driver_->key(kKeyA);
    ASSERT_TRUE(pointerReached(client, index));
    for (std::uint8_t button : buttons) driver_->click(button);
    ASSERT_TRUE(pointerReached(client, index, 5));
  }

  static AppBlockingPresentation presentation() {
    AppBlockingPresentation result;
    result.reason = "noAgentWorking";
    return result;
  }

  // A presentation with `reason` and one section of `count` sessions that open in a terminal.
  static AppBlockingPresentation withSessions(std::string reason, int count) {
    AppBlockingPresentation result;
    result.reason = std::move(reason);
    AppBlockingPresentation::Section section{"inactive", "Inactive", false, {}};
    for (int i = 0; i < count; ++i) {
      AppBlockingPresentation::Card card;
      card.id = "session-" + std::to_string(i);
      card.title = "Session " + std::to_string(i);
      card.provider = "Claude Code";
      card.open = SessionOpenChoice{SessionOpenTarget::terminal, std::nullopt};
      section.cards.push_back(card);
    }
    result.sections.push_back(section);
    return result;
  }

  // Where the screen, as the X server shows it, differs from what the shield draws: each opaque
  // pixel of the shield's own rendering is compared with the screen under the shield. Empty
  // when they agree.
  std::string screenDiffersFrom(ShieldPanelWindow& shield) {
    const QRect area = driver_->areaOf(static_cast<xcb_window_t>(*shield.windowNumber()));
    const QImage screen = driver_->screenImage(area);
    // The overlay that fills the shield, drawn apart from the shield window, whose mask would
    // clip this rendering as it clips the window's repaints.
    const QImage drawn = test::renderTransparent(*shield.hostingView());
    if (screen.isNull() || screen.size() != drawn.size()) {
      return "no screen image of the shield's " + std::to_string(area.width()) + "x" +
             std::to_string(area.height()) + " (drawn " + std::to_string(drawn.width()) + "x" +
             std::to_string(drawn.height()) + ")";
    }
    constexpr int kTolerance = 3;
    int compared = 0;
    int differing = 0;
    int blackish = 0;
    QPoint first;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor want = drawn.pixelColor(x, y);
        if (want.alpha() != 255) continue;  // the antialiased rim and the cut corners
        ++compared;
        const QColor got = screen.pixelColor(x, y);
        if (std::abs(got.red() - want.red()) <= kTolerance &&
            std::abs(got.green() - want.green()) <= kTolerance &&
            std::abs(got.blue() - want.blue()) <= kTolerance) {
          continue;
        }
        if (differing++ == 0) first = QPoint(x, y);
        if (got.lightness() < 16) ++blackish;
      }
    }
    // All but the corners is drawn opaque.
    if (compared < drawn.width() * drawn.height() - 4 * kShieldCornerRadius * kShieldCornerRadius) {
      return "only " + std::to_string(compared) + " pixels drawn opaque";
    }
    if (differing == 0) return {};
    return std::to_string(differing) + " of " + std::to_string(drawn.width() * drawn.height()) +
           " pixels differ (" + std::to_string(blackish) + " of them black), the first at " +
           std::to_string(first.x()) + "," + std::to_string(first.y()) + ": screen " +
           screen.pixelColor(first).name().toStdString() + ", drawn " +
           drawn.pixelColor(first).name().toStdString();
  }
  // Waits until the screen shows what the shield draws; what still differs when it gives up.
  // Each look comes after Qt has painted what it had pending and the X server has taken it in,
  // so a repaint that leaves parts of the shield behind is seen before it could pass unnoticed.
  std::string awaitScreenShowing(ShieldPanelWindow& shield) {
    std::string difference;
    runEventLoopUntil([&] {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* connection = x11->connection();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      }
      difference = screenDiffersFrom(shield);
      return difference.empty();
    });
    return difference;
  }

  // Shields `window` with overlays showing `shown` and waits for the shield over it.
  ShieldPanelWindow* shieldWithOverlay(xcb_window_t window, const AppBlockingPresentation& shown) {
    start(/*withOverlay=*/true);
    controller_->update({"org.example.Blocked"}, shown);
    if (!settle([&] { return shieldCovers(window); })) return nullptr;
    return shieldWindowOver(window);
  }

  // Whether the shield lies over `window` again once the window's rectangle is `wanted`.
  bool shieldFollowed(xcb_window_t window, const std::function<bool(const DisplayRect&)>& wanted) {
    return settle([&] {
      auto bounds = boundsOf(window);
      return bounds && wanted(*bounds) && shieldCovers(window);
    });
  }

  TemporaryDirectory data_;
  std::optional<ScopedEnvironment> dataHome_, dataDirs_, launched_;
  std::optional<Driver> driver_;  // once the display is up
  X11AccessibilityTrust trust_;
  ManualScheduler scheduler_;
  std::unique_ptr<X11WindowSystem> windows_;
  std::unique_ptr<DesktopRunningApplications> running_;
  std::unique_ptr<AppBlockingController> controller_;
};

TEST_F(AppBlockingX11Test, ShieldsCoverABlockedApplicationAndTakeItsKeysAndButtons) {
  // The blocked application has a large window and one too small to shield; the other
  // application one large window.
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"40,60,400x300", "40,520,100x40"});
  X11TestClient other(QM_X11_INPUT_CLIENT, "quillmere-other", "QuillmereOther",
                      {"560,60,400x300"});
  const xcb_window_t large = blocked.windows()[0];
  const xcb_window_t otherWindow = other.windows()[0];
  ASSERT_TRUE(driver_->makeActive(otherWindow));

  start();
  controller_->update({"org.example.Blocked"}, presentation());
  ASSERT_TRUE(settle([&] {
    auto shield = shieldOver(large);
    return shield && driver_->directlyAbove(*shield, large) &&
           boundsOf(*shield) == boundsOf(large);
  })) << "no shield directly above the blocked window: " << describe(large);
  const WindowNumber shield = *shieldOver(large);
  EXPECT_EQ(controller_->panels().size(), 1u);  // not over the small window, not over the other
  EXPECT_EQ(driver_->activeWindow(), otherWindow) << "the shield took the focus";

  // The shield follows its window.
  driver_->move(large, 120, 90);
  EXPECT_TRUE(settle([&] {
    auto bounds = boundsOf(large);
    return bounds && bounds->x > 100 && boundsOf(shield) == bounds &&
           driver_->directlyAbove(shield, large);
  })) << "the shield did not follow its window: " << describe(large);

  // Keys to the focused blocked window, and clicks and scrolls on its small window, are taken;
  // pointer moves still arrive.
  ASSERT_NO_FATAL_FAILURE(typeAndClick(blocked, large, 1, {1, 3, 4}));
  EXPECT_EQ(blocked.count("key-"), 0);
  EXPECT_EQ(blocked.count("button-"), 0);

  // The other application keeps its input; the shield, floating while its application was
  // active, goes back right above its window.
  ASSERT_NO_FATAL_FAILURE(typeAndClick(other, otherWindow, 0, {1}));
  EXPECT_EQ(other.count("key-press 38 0"), 1);
  EXPECT_EQ(other.count("button-press 1 0"), 1);
  EXPECT_TRUE(settle([&] { return driver_->directlyAbove(shield, large); })) << describe(large);

  // Without blocked ids every shield and grab goes.
  controller_->update({}, presentation());
  EXPECT_TRUE(controller_->panels().empty());
  EXPECT_TRUE(runEventLoopUntil([&] { return !driver_->isManaged(shield); }));
  ASSERT_NO_FATAL_FAILURE(typeAndClick(blocked, large, 1, {1}));
  EXPECT_EQ(blocked.count("key-press 38 0"), 1);
  EXPECT_EQ(blocked.count("button-press 1 1"), 1);
}

TEST_F(AppBlockingX11Test, TheWindowSystemListsVisibleWindowsFrontMostFirstWithTheirOwners) {
  X11TestClient first(QM_X11_INPUT_CLIENT, "first", "First", {"40,60,300x200", "400,60,200x100"});
  X11TestClient second(QM_X11_INPUT_CLIENT, "second", "Second", {"100,300,300x200"});
  // A window that does not name its process is owned through the X-Resource extension; one from
  // another machine by nobody.
  const xcb_window_t unnamed = driver_->openWindow([](xcb_window_t) {});
  const xcb_window_t remote = driver_->openWindow([&](xcb_window_t window) {
    const std::uint32_t pid = 4242;
    const std::string host = "elsewhere.example";
    xcb_change_property(driver_->connection().get(), XCB_PROP_MODE_REPLACE, window,
                        driver_->connection().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(driver_->connection().get(), XCB_PROP_MODE_REPLACE, window,
                        XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(host.size()), host.data());
  });
  // Every window managed first: one the manager maps later takes the focus from the activation.
  ASSERT_TRUE(runEventLoopUntil([&] {
    for (xcb_window_t window : {first.windows()[0], first.windows()[1], second.windows()[0],
                                unnamed, remote}) {
      if (!driver_->isManaged(window)) return false;
    }
    return true;
  })) << driver_->describeStacking();
  ASSERT_TRUE(driver_->makeActive(second.windows()[0]));
  start();

  std::vector<WindowListEntry> listed;
  auto isListed = [&](xcb_window_t window) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const WindowListEntry& entry) { return entry.number == window; });
  };
  // Windows of clients that ended just before may still be going away.
  ASSERT_TRUE(runEventLoopUntil([&] {
    listed = windows_->onscreenWindows();
    return isListed(first.windows()[0]) && isListed(first.windows()[1]) && isListed(unnamed) &&
           isListed(remote) && !listed.empty() && listed.front().number == second.windows()[0];
  }));
  EXPECT_EQ(listed.front().ownerPID, second.pid());
  auto find = [&](xcb_window_t window) {
    return *std::find_if(listed.begin(), listed.end(),
                         [&](const WindowListEntry& entry) { return entry.number == window; });
  };
  EXPECT_EQ(find(first.windows()[1]).ownerPID, first.pid());
  EXPECT_EQ(find(unnamed).ownerPID, ::getpid());
  EXPECT_EQ(find(remote).ownerPID, std::nullopt);
  // The rectangle is the frame's: the window's own area and the manager's decoration.
  const DisplayRect frame = *find(first.windows()[0]).bounds;
  EXPECT_GE(frame.width, 300);
  EXPECT_GT(frame.height, 200);
  EXPECT_LE(frame.x, 40);

  EXPECT_EQ(windows_->activeProcess(), second.pid());
  const auto own = windows_->applicationWindows(first.pid());
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].frame, find(own[0].number).bounds);

  auto clients = windows_->clientWindows();
  auto client = std::find_if(clients.begin(), clients.end(), [&](const ClientWindow& c) {
    return c.number == second.windows()[0];
  });
  ASSERT_NE(client, clients.end());
  EXPECT_EQ(client->classInstance, "second");
  EXPECT_EQ(client->className, "Second");
  EXPECT_EQ(windows_->isFullScreen(second.windows()[0]), false);
}

TEST_F(AppBlockingX11Test, AFilterIsInterruptedWhenItsGrabsAreRefusedOrItsWindowsChange) {
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"40,60,300x200", "400,60,300x200"});
  start();
  ASSERT_TRUE(runEventLoopUntil([&] { return windows_->clientWindows().size() >= 2; }));

  // Every combination already held by another program on one of the windows: nothing of this
  // filter holds there.
  const xcb_window_t frame = driver_->frameOf(blocked.windows()[1]);
  driver_->grabEverything(frame);
  auto refused = windows_->makeInputFilter();
  EXPECT_TRUE(refused->install(blocked.pid()));
  EXPECT_TRUE(refused->interrupted());
  refused->invalidate();
  driver_->ungrabEverything(frame);

  auto filter = windows_->makeInputFilter();
  ASSERT_TRUE(filter->install(blocked.pid()));
  EXPECT_FALSE(filter->interrupted());
  // Restacking is no change of windows.
  ASSERT_TRUE(driver_->makeActive(blocked.windows()[0]));
  windows_->onscreenWindows();
  EXPECT_FALSE(filter->interrupted());

  // A window that goes away takes its grabs with it.
  driver_->close(blocked.windows()[1]);
  EXPECT_TRUE(runEventLoopUntil([&] {
    windows_->clientWindows();
    return filter->interrupted();
  }));
}

TEST_F(AppBlockingX11Test, DraggingTheShieldsChromeMovesAndResizesTheCoveredWindow) {
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"200,150,400x300"});
  const xcb_window_t window = blocked.windows()[0];
  start();
  controller_->update({"org.example.Blocked"}, presentation());
  ASSERT_TRUE(settle([&] { return shieldCovers(window); })) << describe(window);
  ASSERT_NE(shieldWindowOver(window)->chrome(), nullptr) << "Openbox lets the window move";
  const DisplayRect start = *boundsOf(window);
  auto at = [](double x, double y) {
    return std::pair{static_cast<int>(x), static_cast<int>(y)};
  };

  // The top strip moves it.
  driver_->drag(at(start.x + start.width / 2, start.y + 30),
                at(start.x + start.width / 2 + 60, start.y + 70));
  const DisplayRect moved{start.x + 60, start.y + 40, start.width, start.height};
  EXPECT_TRUE(settle([&] { return boundsOf(window) == moved && shieldCovers(window); }))
      << describe(window);
  EXPECT_EQ(blocked.count("button-"), 0) << "the press reached the covered window";

  // The bottom-right corner resizes it, its top-left corner staying put. Pressed 14 px above the
  // corner: with no compositor the shield's shape leaves the very corner, which its rounding cuts
  // off, to the window's own frame.
  driver_->drag(at(moved.maxX() - 3, moved.maxY() - 14), at(moved.maxX() + 47, moved.maxY() + 16));
  const DisplayRect grown{moved.x, moved.y, moved.width + 50, moved.height + 30};
  EXPECT_TRUE(settle([&] { return boundsOf(window) == grown && shieldCovers(window); }))
      << describe(window);

  // The left edge resizes it, its right edge staying put.
  driver_->drag(at(grown.x + 3, grown.y + grown.height / 2),
                at(grown.x + 43, grown.y + grown.height / 2));
  const DisplayRect narrowed{grown.x + 40, grown.y, grown.width - 40, grown.height};
  EXPECT_TRUE(settle([&] { return boundsOf(window) == narrowed && shieldCovers(window); }))
      << describe(window);
  EXPECT_EQ(blocked.count("button-"), 0);
}

TEST_F(AppBlockingX11Test, AClickOnTheShieldRaisesTheCoveredWindow) {
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"40,60,400x300"});
  X11TestClient other(QM_X11_INPUT_CLIENT, "quillmere-other", "QuillmereOther",
                      {"300,200,400x300"});
  const xcb_window_t window = blocked.windows()[0];
  const xcb_window_t otherWindow = other.windows()[0];
  ASSERT_TRUE(driver_->makeActive(otherWindow));
  start();
  controller_->update({"org.example.Blocked"}, presentation());
  ASSERT_TRUE(settle([&] { return shieldCovers(window); })) << describe(window);
  const WindowNumber shield = *shieldOver(window);
  auto stackIndex = [&](xcb_window_t of) {
    auto windows = driver_->stacking();
    return std::find(windows.begin(), windows.end(), of) - windows.begin();
  };
  ASSERT_LT(stackIndex(window), stackIndex(otherWindow));

  // A click on the shield's visible part, away from its chrome.
  const DisplayRect bounds = *boundsOf(shield);
  driver_->pointerTo(static_cast<int>(bounds.x) + 30,
                     static_cast<int>(bounds.y + bounds.height / 2));
  driver_->click(1);
  EXPECT_TRUE(settle([&] {
    return driver_->activeWindow() == window && stackIndex(window) > stackIndex(otherWindow) &&
           shieldCovers(window);
  })) << describe(window);
  EXPECT_EQ(blocked.count("button-"), 0) << "the click reached the covered window";
  EXPECT_EQ(other.count("button-"), 0);
}

TEST_F(AppBlockingX11Test, ExitFullScreenOnTheShieldTakesTheWindowOutOfFullScreen) {
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"100,100,400x300"});
  const xcb_window_t window = blocked.windows()[0];
  driver_->activate(window);
  driver_->enterFullScreen(window);
  start(/*withOverlay=*/true);
  ASSERT_TRUE(runEventLoopUntil([&] { return windows_->isFullScreen(window) == true; }));
  controller_->update({"org.example.Blocked"}, presentation());
  ASSERT_TRUE(settle([&] {
    auto* panel = shieldWindowOver(window);
    return panel && panel->isTargetFullScreen && shieldCovers(window);
  })) << describe(window);
  ShieldPanelWindow* fullScreenShield = shieldWindowOver(window);
  // No chrome over a full-screen window: every click reaches the overlay.
  EXPECT_EQ(fullScreenShield->chrome(), nullptr);
  ASSERT_NE(fullScreenShield->hostingView(), nullptr);
  auto* overlay = dynamic_cast<AppBlockingOverlay*>(fullScreenShield->hostingView()->rootView());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->titleBar(), nullptr);
  ShieldActionButton* exit = overlay->exitFullScreenButton();
  ASSERT_NE(exit, nullptr);
  ASSERT_TRUE(runEventLoopUntil([&] { return exit->isVisible() && exit->window()->isVisible(); }));

  const QPoint centre = exit->mapToGlobal(exit->rect().center());
  driver_->pointerTo(centre.x(), centre.y());
  driver_->click(1);
  // Layout waits a moment after the change, then makes the shield anew as a windowed one.
  // The loop asks once more after the last answer; that call must not step the layout again.
  bool windowed = false;
  runEventLoopUntil([&] {
    if (windowed) return true;
    scheduler_.advance(0.05);
    controller_->refresh();
    auto* panel = shieldWindowOver(window);
    windowed = windows_->isFullScreen(window) == false && panel && !panel->isTargetFullScreen &&
               shieldCovers(window);
    return windowed;
  });
  EXPECT_TRUE(windowed) << describe(window);
  auto* panel = shieldWindowOver(window);
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->chrome(), nullptr);
  EXPECT_EQ(blocked.count("button-"), 0);
}

// Openbox composites nothing: a shield's rounded corners would be drawn black, so the shield's
// own shape leaves them out. On the smallest windows the shield keeps its heading whole, its
// sessions below it.
TEST_F(AppBlockingX11Test, WithoutACompositorTheShieldsShapeCutsItsCornersAndKeepsTheReason) {
  ASSERT_FALSE(driver_->compositing()) << "a compositing manager runs on the test display";
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"100,100,200x150"});
  const xcb_window_t window = blocked.windows()[0];
  ShieldPanelWindow* shield = shieldWithOverlay(window, withSessions("noAgentWorking", 3));
  ASSERT_NE(shield, nullptr) << describe(window);

  std::optional<std::vector<xcb_rectangle_t>> shape;
  ASSERT_TRUE(runEventLoopUntil([&] {
    shape = driver_->boundingShape(static_cast<xcb_window_t>(*shield->windowNumber()));
    return shape.has_value();
  })) << "the shield has no shape of its own";
  auto inside = [&](int x, int y) {
    return std::any_of(shape->begin(), shape->end(), [&](const xcb_rectangle_t& r) {
      return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    });
  };
  // The corners are cut; the edges between them and the middle are kept. The shield covers the
  // window's frame, a little larger than the window.
  const int w = shield->width();
  const int h = shield->height();
  ASSERT_GE(w, 200);
  ASSERT_GE(h, 150);
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {2, 2}}) {
    EXPECT_FALSE(inside(x, y)) << x << "," << y;
  }
  for (auto [x, y] :
       {std::pair{w / 2, 0}, {0, h / 2}, {w - 1, h / 2}, {w / 2, h - 1}, {w / 2, h / 2}, {17, 17}}) {
    EXPECT_TRUE(inside(x, y)) << x << "," << y;
  }

  // The title and the reason lie wholly inside the shield, where the scroll view shows them:
  // above the strip that says the column goes on.
  auto* overlay = dynamic_cast<AppBlockingOverlay*>(shield->hostingView()->rootView());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->currentFit(), AppBlockingOverlay::Fit::minimal);
  OverlayScrollView* scroll = overlay->scrollView();
  QRect viewport(scroll->viewport()->mapTo(shield, QPoint(0, 0)), scroll->viewport()->size());
  ASSERT_TRUE(shield->rect().contains(viewport)) << "the scroll view leaves the shield";
  const QRect strip = scroll->cueRect(Qt::BottomEdge);
  if (!strip.isEmpty()) viewport.setBottom(viewport.bottom() - strip.height());
  for (const char* name : {"shieldHeadingTitle", "shieldHeadingDescription"}) {
    auto* part = overlay->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(part, nullptr) << name;
    const QRect placed(part->mapTo(shield, QPoint(0, 0)), part->size());
    EXPECT_TRUE(viewport.contains(placed))
        << name << " at " << placed.x() << "," << placed.y() << " " << placed.width() << "x"
        << placed.height() << " outside " << viewport.width() << "x" << viewport.height();
  }
  // The session rows follow below them, and the scroll view shows that they go on.
  EXPECT_EQ(overlay->findChildren<ShieldSessionRow*>().size(), 3);
  EXPECT_TRUE(overlay->scrollView()->cueShowsMoreBelow());
}

// Without a compositor the shield's window shape clips every repaint: the whole of each repaint
// reaches the screen, whatever moved or changed.
TEST_F(AppBlockingX11Test, WithoutACompositorTheShieldRepaintsWholeWhateverChanges) {
  ASSERT_FALSE(driver_->compositing()) << "a compositing manager runs on the test display";
  AppearanceState::shared().setColorScheme(ColorScheme::light);
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"100,100,400x300"});
  const xcb_window_t window = blocked.windows()[0];
  ShieldPanelWindow* shield = shieldWithOverlay(window, withSessions("noAgentWorking", 3));
  ASSERT_NE(shield, nullptr) << describe(window);
  const auto shieldWindow = static_cast<xcb_window_t>(*shield->windowNumber());
  auto* overlay = dynamic_cast<AppBlockingOverlay*>(shield->hostingView()->rootView());
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(overlay->titleBar(), nullptr);
  ASSERT_EQ(awaitScreenShowing(*shield), "") << "when first shown";

  // Moved with its window: the title strip as drawn (a light band in the light scheme), not
  // black.
  driver_->move(window, 320, 260);
  ASSERT_TRUE(shieldFollowed(window, [](const DisplayRect& r) { return r.x > 300; }))
      << describe(window);
  EXPECT_EQ(awaitScreenShowing(*shield), "") << "after the move";
  const QImage moved = driver_->screenImage(driver_->areaOf(shieldWindow));
  ASSERT_FALSE(moved.isNull());
  EXPECT_GT(moved.pixelColor(24, 12).lightness(), 160)
      << moved.pixelColor(24, 12).name().toStdString();

  // A new presentation: another heading and more sessions, drawn whole.
  controller_->update({"org.example.Blocked"}, withSessions("needsDecision", 5));
  ASSERT_TRUE(runEventLoopUntil([&] {
    auto* title = overlay->findChild<PaletteLabel*>(QStringLiteral("shieldHeadingTitle"));
    return title && title->text() == QStringLiteral("Your agents need you.");
  }));
  EXPECT_EQ(awaitScreenShowing(*shield), "") << "after new content";

  // Resized with its window.
  driver_->resize(window, 460, 340);
  ASSERT_TRUE(shieldFollowed(window, [](const DisplayRect& r) { return r.width > 450; }))
      << describe(window);
  EXPECT_EQ(awaitScreenShowing(*shield), "") << "after the resize";

  // Scrolled with the wheel, down to the sessions.
  QScrollBar* scrollBar = overlay->scrollView()->verticalScrollBar();
  ASSERT_GT(scrollBar->maximum(), 0) << "the sessions fit: nothing to scroll";
  const auto [middleX, middleY] = driver_->centerOf(shieldWindow);
  driver_->pointerTo(middleX, middleY);
  for (int notch = 0; notch < 5; ++notch) driver_->click(5);
  ASSERT_TRUE(runEventLoopUntil([&] { return scrollBar->value() > 0; }));
  EXPECT_EQ(awaitScreenShowing(*shield), "") << "after scrolling";

  // The pointer over a session's open button, which lights up. The scroll view shows its content
  // between the strips that say it goes on.
  QWidget* viewport = overlay->scrollView()->viewport();
  QRegion shown(viewport->rect());
  for (Qt::Edge edge : {Qt::TopEdge, Qt::BottomEdge}) {
    shown -= overlay->scrollView()->cueRect(edge).translated(-viewport->pos());
  }
  ShieldActionButton* button = nullptr;
  for (auto* row : overlay->findChildren<ShieldSessionRow*>()) {
    const QPoint centre = row->openButton()->mapTo(viewport, row->openButton()->rect().center());
    if (row->isVisible() && shown.contains(centre)) button = row->openButton();
  }
  ASSERT_NE(button, nullptr) << "no open button in view after scrolling";
  const QPoint centre = button->mapToGlobal(button->rect().center());
  driver_->pointerTo(centre.x(), centre.y());
  ASSERT_TRUE(runEventLoopUntil([&] { return button->hovering(); }));
  EXPECT_EQ(awaitScreenShowing(*shield), "") << "while hovered";
}

// An Appearance change reaches a shield already shown at once, the title strip and the body
// alike, and back.
TEST_F(AppBlockingX11Test, AShownShieldFollowsAnAppearanceChangeWhole) {
  AppearanceState::shared().setColorScheme(ColorScheme::light);
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"100,100,400x300"});
  const xcb_window_t window = blocked.windows()[0];
  ShieldPanelWindow* shield = shieldWithOverlay(window, withSessions("noAgentWorking", 2));
  ASSERT_NE(shield, nullptr) << describe(window);
  ASSERT_EQ(awaitScreenShowing(*shield), "");

  for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light, ColorScheme::dark}) {
    const char* name = scheme == ColorScheme::dark ? "dark" : "light";
    AppearanceState::shared().setColorScheme(scheme);
    EXPECT_EQ(awaitScreenShowing(*shield), "") << name;
    const QImage screen =
        driver_->screenImage(driver_->areaOf(static_cast<xcb_window_t>(*shield->windowNumber())));
    ASSERT_FALSE(screen.isNull());
    // The title strip, left of the centred name: the faint dark band over the glow.
    const QColor header = screen.pixelColor(24, 12);
    if (scheme == ColorScheme::dark) {
      EXPECT_LT(header.lightness(), 60) << header.name().toStdString();
    } else {
      EXPECT_GT(header.lightness(), 160) << header.name().toStdString();
    }
    // The body near a bottom corner, past the glow: the background.
    EXPECT_TRUE(test::colorsNear(screen.pixelColor(24, screen.height() - 24),
                                 Palette::background.resolved(scheme)))
        << name;
  }
  AppearanceState::shared().setColorScheme(ColorScheme::light);
}

}  // namespace
}  // namespace qm::test
