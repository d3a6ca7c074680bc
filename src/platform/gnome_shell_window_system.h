#pragma once
// The window system of a GNOME Wayland session, through Quillmere's GNOME Shell extension. On
// Wayland one client can neither list, stack nor place another's windows, nor take its input; the
// compositor can, so the extension (data/gnome-shell) does it for us over the session bus:
//
// - The windows, focus and primary screen are one `ListWindows` call, read at most once per turn
//   of the event loop: the controller's pass asks many questions of one list. A call that times
//   out (the compositor busy for longer than 500 ms) keeps the last list of the same shell.
// - Notices are the extension's `Changed` signal (a window created or closed, the focus, the
//   workspace); moves and resizes only make the next list be read anew.
// - Moves, resizes, activation and leaving full screen are calls the extension carries out after
//   this returns. Resizes answer with the size asked for: a Wayland client picks its own size
//   within its limits, which the compositor applies.
// - Shields are placed by the extension: it finds each by our application id and its token in
//   the title, keeps it on the covered window's frame as that moves and stacks its actor directly
//   above the covered one's after every restack (or above everything while it floats).
//
// Main thread only. While the extension's name has no owner, every list is empty.

#include <QDBusConnection>
#include <QPointer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/accessibility_trust.h"
#include "platform/handler_list.h"
#include "platform/input_filter.h"
#include "platform/shell_window_list.h"
#include "platform/window_system.h"

class QDBusServiceWatcher;

namespace qm {

inline constexpr const char* kShellExtensionBusName = "com.vantlow.Quillmere.Shell";
inline constexpr const char* kShellExtensionPath = "/com/vantlow/Quillmere/Shell";
inline constexpr const char* kShellExtensionInterface = "com.vantlow.Quillmere.Shell1";
inline constexpr const char* kShellExtensionUUID = "app-blocking@quillmere.vantlow.com";

class GnomeShellWindowSystem final : public QObject, public WindowSystem {
  Q_OBJECT

 public:
  explicit GnomeShellWindowSystem(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
  ~GnomeShellWindowSystem() override;

  // Whether the extension's bus name has an owner now.
  bool isAvailable() const { return !owner_.isEmpty(); }
  // The unique bus name of the extension's shell; empty while none answers. A filter installed
  // under one owner is lost when that owner goes.
  const QString& owner() const { return owner_; }
  // Counts the extension's comings and goings: a filter installed under one generation is lost
  // when it changes (the extension may come back on the same connection).
  std::uint64_t generation() const { return generation_; }
  QDBusConnection& bus() { return bus_; }

  std::vector<WindowListEntry> onscreenWindows() override;
  std::vector<ClientWindow> clientWindows() override;
  std::vector<ApplicationWindow> applicationWindows(pid_t pid) override;
  std::optional<bool> isFullScreen(WindowNumber window) override;
  std::optional<DisplayRect> primaryScreen() override;
  std::optional<WindowNumber> activeWindow() override;
  std::optional<pid_t> activeProcess() override;
  void activateWindow(WindowNumber window) override;
  std::optional<DisplayRect> windowFrame(WindowNumber window) override;
  WindowActions allowedActions(WindowNumber window) override;
  bool moveWindow(WindowNumber window, DisplayPoint origin) override;
  std::optional<DisplaySize> resizeWindow(WindowNumber window, DisplaySize size) override;
  bool setFullScreen(WindowNumber window, bool fullScreen) override;
  ObservationToken observe(std::function<void(WindowSystemEvent)> handler) override;

  bool placesShields() const override { return true; }
  void placeShield(const std::string& token, WindowNumber target, bool floating,
                   bool front) override;
  void removeShield(const std::string& token) override;
  std::optional<WindowNumber> shieldWindow(const std::string& token) override;

  // A filter of this desktop: the extension keeps the keyboard focus off the process's windows
  // (a focused one hands the focus to its shield); the shields take the pointer.
  std::unique_ptr<InputFilter> makeInputFilter();

  // The list as read this turn of the event loop (read now if not yet): the last one read when
  // the call timed out, empty when the extension is gone or its answer could not be read.
  const ShellWindowList& list();
  // Forgets the list, so that the next question reads it anew.
  void invalidate() { fresh_ = false; }

 private slots:
  void changed(const QString& what);

 private:
  void setOwner(const QString& owner);
  // Sends a call whose answer nobody waits for; false without an extension.
  bool send(const char* method, const QList<QVariant>& arguments);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QString owner_;
  std::uint64_t generation_ = 0;
  // The shields placed, sent again to an extension that comes back: it starts knowing none.
  struct Placement {
    WindowNumber target = 0;
    bool floating = false;
  };
  std::map<std::string, Placement> placements_;
  ShellWindowList list_;
  bool fresh_ = false;
  bool invalidationPosted_ = false;
  HandlerList<WindowSystemEvent> handlers_;
};

// The input filter of a GNOME Wayland session: the extension keeps the keyboard off the process
// for as long as the filter is installed and the same shell answers. Pointer input lands on the
// shields that cover the process's windows. Interrupted when the extension's bus name changed
// owner or went away.
class GnomeShellInputFilter final : public InputFilter {
 public:
  explicit GnomeShellInputFilter(GnomeShellWindowSystem* windowSystem);
  ~GnomeShellInputFilter() override;

  bool install(pid_t pid) override;
  bool interrupted() const override;
  void invalidate() override;

 private:
  QPointer<GnomeShellWindowSystem> windowSystem_;
  std::optional<pid_t> pid_;
  std::uint64_t generation_ = 0;  // the extension's the filter was installed with
};

// Where our extension stands. GNOME Shell finds extensions when it starts, so one installed
// later waits for the next login; the shell tells the state of those it knows.
enum class ShellExtensionState {
  notInstalled,            // no extension folder of ours, and the shell does not know it
  awaitingLogin,           // installed, but the running shell does not know it
  disabled,                // the shell knows it and it is turned off (or was never turned on)
  userExtensionsDisabled,  // as `disabled`, while the shell runs none of the user's extensions
  failed,                  // the shell could not run it: an error, or made for another GNOME
  silent,                  // the shell runs it, but it does not answer (yet)
  running,                 // it answers on the bus
};

// The shell's extension states (`GetExtensionInfo`'s "state"), the same numbers in every GNOME
// since 3.x whatever their names.
enum class ShellReportedState {
  enabled = 1,
  disabled = 2,
  error = 3,
  outOfDate = 4,
  downloading = 5,
  initialized = 6,
  disabling = 7,
  enabling = 8,
  uninstalled = 99,
};

// From whether the extension answers, the state the running shell reports for it (absent when
// the shell does not know it, or has not said), whether the shell runs the user's extensions at
// all (the Extensions app's main switch, `disable-user-extensions`; true while it has not said)
// and whether `extensionFolder` ($XDG_DATA_HOME/gnome-shell/extensions/<uuid>) holds its
// metadata.
ShellExtensionState shellExtensionState(bool answering, std::optional<double> reportedState,
                                        bool userExtensionsEnabled,
                                        const std::filesystem::path& extensionFolder);
// Our extension's folder for this user.
std::filesystem::path userShellExtensionFolder();

// The shell's extension service: `org.gnome.Shell.Extensions` at /org/gnome/Shell, and its
// property that is the Extensions app's main switch.
inline constexpr const char* kShellBusName = "org.gnome.Shell";
inline constexpr const char* kShellPath = "/org/gnome/Shell";
inline constexpr const char* kShellExtensionsInterface = "org.gnome.Shell.Extensions";
inline constexpr const char* kUserExtensionsEnabledProperty = "UserExtensionsEnabled";

// App blocking may work on GNOME Wayland once the extension answers on the bus. The shell's
// word on our extension and on its main switch is asked once (`GetExtensionInfo` and the
// `UserExtensionsEnabled` property, without waiting) and then followed through its
// `ExtensionStateChanged` and `PropertiesChanged` signals, so a question costs no call.
class GnomeShellAccessibilityTrust final : public QObject, public AccessibilityTrust {
  Q_OBJECT

 public:
  explicit GnomeShellAccessibilityTrust(GnomeShellWindowSystem& windowSystem);
  ~GnomeShellAccessibilityTrust() override;
  bool isProcessTrusted() override { return windowSystem_.isAvailable(); }
  MissingAccess missingAccess() override;
  // `EnableExtension` of the shell, as the Extensions app's switch for our extension does, after
  // turning on its main switch while that is off (`UserExtensionsEnabled`, which the shell keeps
  // in `disable-user-extensions`); without waiting.
  bool turnOnAccess() override;
  void setChangeHandler(std::function<void()> handler) override { changed_ = std::move(handler); }

  // The state the shell reported last; absent while it does not know the extension or has not
  // answered.
  std::optional<double> reportedState() const { return reportedState_; }
  // Whether the shell runs the user's extensions, as it said last; absent while it has not.
  std::optional<bool> userExtensionsEnabled() const { return userExtensionsEnabled_; }

 private slots:
  void extensionStateChanged(const QString& uuid, const QVariantMap& state);
  void shellPropertiesChanged(const QString& interface, const QVariantMap& changed,
                              const QStringList& invalidated);

 private:
  void ask();
  void askUserExtensionsEnabled();
  void setReportedState(std::optional<double> state);
  void setUserExtensionsEnabled(std::optional<bool> enabled);

  GnomeShellWindowSystem& windowSystem_;
  std::optional<double> reportedState_;
  std::optional<bool> userExtensionsEnabled_;
  std::function<void()> changed_;
  ObservationToken windowEvents_;
  QDBusServiceWatcher* shellWatcher_ = nullptr;
};

}  // namespace qm
