/*
 * Answers questions about windows, and moves, activates and shields them, by D-Bus calls to a
 * GNOME Shell extension; it also tells what keeps that extension from running. The queries share
 * one window list, kept for at most one turn of the event loop and dropped earlier by a change
 * signal or a sent call. A new owner of the extension's bus name raises the generation, empties
 * the list and gets the remembered shields again, and input filters compare generations to see
 * whether their shell is still there. The trust class combines that owner's presence with what the
 * shell itself reports about the extension.
 */
#include "platform/gnome_shell_window_system.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace qm {

namespace {

// A shell that stops answering must not hold the main thread long.
constexpr int kCallTimeoutMs = 500;

QDBusMessage call(const char* method, const QList<QVariant>& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      kShellExtensionBusName, kShellExtensionPath, kShellExtensionInterface, method);
  message.setArguments(arguments);
  return message;
}

// Rounds to the nearest whole pixel, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
int pixels(double value) { return static_cast<int>(std::lround(value)); }

// A call to the shell's own object.
QDBusMessage shellCall(const char* interface, const char* method,
                       const QList<QVariant>& arguments) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(kShellBusName, kShellPath, interface, method);
  message.setArguments(arguments);
  return message;
}

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

GnomeShellWindowSystem::GnomeShellWindowSystem(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Without a connection owner_ stays empty, which makes the window list empty and every send
  // return false.
  if (!bus_.isConnected()) return;
  watcher_ = new QDBusServiceWatcher(kShellExtensionBusName, bus_,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) { setOwner(newOwner); });
  bus_.connect(kShellExtensionBusName, kShellExtensionPath, kShellExtensionInterface, "Changed",
               this, SLOT(changed(QString)));
  // The watcher tells of later changes only, so the present owner is asked for here, after
  // watching has begun so that no change falls between the two. It is stored directly, since
  // nobody can be observing yet.
  if (auto* interface = bus_.interface()) {
    QDBusReply<QString> reply = interface->serviceOwner(kShellExtensionBusName);
    if (reply.isValid()) owner_ = reply.value();
  }
}

GnomeShellWindowSystem::~GnomeShellWindowSystem() = default;

void GnomeShellWindowSystem::setOwner(const QString& owner) {
  // The owner found at construction may be reported again by the watcher. A repeat must not raise
  // the generation, or installed filters would count as interrupted.
  if (owner == owner_) return;
  owner_ = owner;
  ++generation_;
  fresh_ = false;
  list_ = {};  // a list kept through a timeout was the last shell's
  if (!owner_.isEmpty()) {
    // Shields placed before this shell appeared, or while there was none, are sent to it now.
    // Whether one was asked to the front is not remembered, so the replay passes false.
    for (const auto& [token, placement] : placements_) {
      send("PlaceShield", {QString::fromStdString(token), QVariant::fromValue(uint(placement.target)),
                           placement.floating, false});
    }
  }
  // Everything the last shell knew is gone with it, and a new one knows nothing yet.
  handlers_.notify(WindowSystemEvent::windowListChanged);
}

void GnomeShellWindowSystem::changed(const QString& what) {
  // Dropped before anyone is told, so a handler that queries the windows reads them anew. A kind
  // of change not named below drops the list too, but notifies no one.
  fresh_ = false;
  if (what == QLatin1String("created") || what == QLatin1String("closed")) {
    handlers_.notify(WindowSystemEvent::windowListChanged);
  } else if (what == QLatin1String("focus")) {
    handlers_.notify(WindowSystemEvent::activeWindowChanged);
  } else if (what == QLatin1String("workspace")) {
    handlers_.notify(WindowSystemEvent::currentDesktopChanged);
  }
}

// Returns a reference to the shared member, which a later call may overwrite; callers take what
// they need from it before asking again.
const ShellWindowList& GnomeShellWindowSystem::list() {
  if (fresh_) return list_;
  // Set before the call, so that a read that fails or times out also serves the rest of the turn.
  // Otherwise a series of queries to a silent shell would each block for the full timeout.
  fresh_ = true;
  if (!invalidationPosted_) {
    // Read at most once per turn of the event loop: later turns may see another desktop.
    invalidationPosted_ = true;
    // One timer is pending at a time, however often the list is dropped and read again within the
    // turn.
    QTimer::singleShot(0, this, [this] {
      invalidationPosted_ = false;
      fresh_ = false;
    });
  }
  if (owner_.isEmpty()) {
    list_ = {};
    return list_;
  }
  const QDBusMessage reply = bus_.call(call("ListWindows", {}), QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage &&
      (reply.errorName() == QDBusError::errorString(QDBusError::NoReply) ||
       reply.errorName() == QDBusError::errorString(QDBusError::Timeout))) {
    // A shell busy past the timeout still has the windows it had: reading none would take the
    // shields off them and put them back at the next answer.
    return list_;
  }
  // From here the old list is given up: another kind of error, a reply without exactly one
  // argument or text that does not parse leaves it empty.
  list_ = {};
  if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
    const QByteArray json = reply.arguments().front().toString().toUtf8();
    if (auto parsed = parseShellWindowList(std::string_view(json.constData(), json.size()))) {
      list_ = std::move(*parsed);
    }
  }
  return list_;
}

std::vector<WindowListEntry> GnomeShellWindowSystem::onscreenWindows() {
  return shellOnscreenWindows(list());
}

std::vector<ClientWindow> GnomeShellWindowSystem::clientWindows() {
  return shellClientWindows(list());
}

std::vector<ApplicationWindow> GnomeShellWindowSystem::applicationWindows(pid_t pid) {
  return shellApplicationWindows(list(), pid);
}

// Absent means that the list has no such window, which differs from a window that is not full
// screen.
std::optional<bool> GnomeShellWindowSystem::isFullScreen(WindowNumber window) {
  if (const ShellWindow* found = findShellWindow(list(), window)) return found->fullScreen;
  return std::nullopt;
}

std::optional<DisplayRect> GnomeShellWindowSystem::primaryScreen() { return list().screen; }

std::optional<WindowNumber> GnomeShellWindowSystem::activeWindow() { return list().focus; }

std::optional<pid_t> GnomeShellWindowSystem::activeProcess() {
  // Focus and windows come from one list, so the focused number is looked up among the windows
  // reported with it. A focus on a window not listed gives no process.
  const ShellWindowList& windows = list();
  if (!windows.focus) return std::nullopt;
  if (const ShellWindow* found = findShellWindow(windows, *windows.focus)) return found->pid;
  return std::nullopt;
}

std::optional<DisplayRect> GnomeShellWindowSystem::windowFrame(WindowNumber window) {
  if (const ShellWindow* found = findShellWindow(list(), window)) return found->frame;
  return std::nullopt;
}

// An unknown window gets default-constructed actions.
WindowActions GnomeShellWindowSystem::allowedActions(WindowNumber window) {
  if (const ShellWindow* found = findShellWindow(list(), window)) return found->actions;
  return {};
}

// Does not wait for an answer: true means that the message was handed to the bus, not that the
// shell did what it asks.
bool GnomeShellWindowSystem::send(const char* method, const QList<QVariant>& arguments) {
  if (owner_.isEmpty()) return false;
  fresh_ = false;  // what the call changes shows in the next list
  return bus_.send(call(method, arguments));
}

void GnomeShellWindowSystem::activateWindow(WindowNumber window) {
  send("ActivateWindow", {QVariant::fromValue(uint(window))});
}

// Sends 0 by 0 as the size, which resizeWindow cannot send because it keeps both sides at 1 or
// more.
bool GnomeShellWindowSystem::moveWindow(WindowNumber window, DisplayPoint origin) {
  return send("MoveResizeWindow", {QVariant::fromValue(uint(window)), pixels(origin.x),
                                   pixels(origin.y), 0, 0});
}

std::optional<DisplaySize> GnomeShellWindowSystem::resizeWindow(WindowNumber window,
                                                                DisplaySize size) {
  // The call carries origin and size together, so the present origin is needed to keep the window
  // in place; a window not in the list cannot be resized.
  const auto frame = windowFrame(window);
  if (!frame) return std::nullopt;
  // A size of 800.4 by 0.2 rounds to 800 by 0 and is sent as 800 by 1.
  const int width = std::max(1, pixels(size.width));
  const int height = std::max(1, pixels(size.height));
  if (!send("MoveResizeWindow", {QVariant::fromValue(uint(window)), pixels(frame->x),
                                 pixels(frame->y), width, height})) {
    return std::nullopt;
  }
  // This is the size asked for, after rounding; the window may settle on another, which a later
  // list shows.
  return DisplaySize{double(width), double(height)};
}

bool GnomeShellWindowSystem::setFullScreen(WindowNumber window, bool fullScreen) {
  // The extension only takes windows out of full screen; nothing here puts one in.
  if (fullScreen) return false;
  return send("LeaveFullScreen", {QVariant::fromValue(uint(window))});
}

ObservationToken GnomeShellWindowSystem::observe(std::function<void(WindowSystemEvent)> handler) {
  return handlers_.add(std::move(handler));
}

void GnomeShellWindowSystem::placeShield(const std::string& token, WindowNumber target,
                                         bool floating, bool front) {
  // Remembered before sending and whatever the result, so a shield placed while no shell answers
  // is sent by setOwner once one appears. Placing a known token again replaces its target.
  placements_[token] = {target, floating};
  send("PlaceShield",
       {QString::fromStdString(token), QVariant::fromValue(uint(target)), floating, front});
}

void GnomeShellWindowSystem::removeShield(const std::string& token) {
  // An unknown token sends nothing. While no shell answers, forgetting the token is enough, since
  // setOwner then no longer replays it.
  if (placements_.erase(token) == 0) return;
  send("RemoveShield", {QString::fromStdString(token)});
}

// Finds the shield's own window by the token the shell reports with it; absent while the list
// shows no window with that token.
std::optional<WindowNumber> GnomeShellWindowSystem::shieldWindow(const std::string& token) {
  for (const ShellWindow& window : list().windows) {
    if (window.shieldToken == token) return window.number;
  }
  return std::nullopt;
}

std::unique_ptr<InputFilter> GnomeShellWindowSystem::makeInputFilter() {
  return std::make_unique<GnomeShellInputFilter>(this);
}

GnomeShellInputFilter::GnomeShellInputFilter(GnomeShellWindowSystem* windowSystem)
    : windowSystem_(windowSystem) {}

GnomeShellInputFilter::~GnomeShellInputFilter() { invalidate(); }

bool GnomeShellInputFilter::install(pid_t pid) {
  // A filter holds one process at a time; a second install is refused until invalidate has run,
  // also after an interruption.
  if (pid_ || !windowSystem_ || !windowSystem_->isAvailable()) return false;
  // Waits for the answer, unlike the calls made through send, because the caller must know whether
  // the filter is in force. An error, a timeout or a false answer leaves this object uninstalled.
  const QDBusMessage reply = windowSystem_->bus().call(
      call("FilterProcess", {int(pid)}), QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
      !reply.arguments().front().toBool()) {
    return false;
  }
  pid_ = pid;
  // Marks the shell that holds the filter; a later owner of the bus name has another generation
  // and knows nothing of it.
  generation_ = windowSystem_->generation();
  return true;
}

// True once the shell that took the filter is gone or replaced, or the window system object has
// ended. The pid stays set, so this remains true until invalidate.
bool GnomeShellInputFilter::interrupted() const {
  return pid_ && (!windowSystem_ || windowSystem_->generation() != generation_);
}

void GnomeShellInputFilter::invalidate() {
  if (!pid_) return;
  // Only the shell that took the filter is asked to drop it. The pid is cleared in either case, so
  // the destructor can call this again without a second message.
  if (windowSystem_ && windowSystem_->generation() == generation_) {
    windowSystem_->bus().send(call("UnfilterProcess", {int(*pid_)}));
  }
  pid_.reset();
}

// Weighs the evidence from strongest to weakest: an extension that answers is running whatever
// else is reported, then the state the shell gives counts, and last the files on disk.
ShellExtensionState shellExtensionState(bool answering, std::optional<double> reportedState,
                                        bool userExtensionsEnabled,
                                        const std::filesystem::path& extensionFolder) {
  if (answering) return ShellExtensionState::running;
  if (reportedState) {
    // The state arrives as a floating-point number and is rounded to match the enum. A number that
    // fits no case leaves the switch and is judged by the folder, like an unknown extension.
    switch (static_cast<ShellReportedState>(std::lround(*reportedState))) {
      case ShellReportedState::disabled:
      case ShellReportedState::initialized:
      case ShellReportedState::disabling:
        // With the main switch off the shell keeps it off even once it is turned on.
        return userExtensionsEnabled ? ShellExtensionState::disabled
                                     : ShellExtensionState::userExtensionsDisabled;
      case ShellReportedState::error:
      case ShellReportedState::outOfDate:
        return ShellExtensionState::failed;
      case ShellReportedState::enabled:
      case ShellReportedState::enabling:
      case ShellReportedState::downloading:
        return ShellExtensionState::silent;
      case ShellReportedState::uninstalled:
        break;
    }
  }
  // Unknown to the shell: only the next login can load what lies in the folder.
  std::error_code error;
  // The error_code form does not throw: a folder that is missing or cannot be read gives false,
  // and so notInstalled.
  if (std::filesystem::is_regular_file(extensionFolder / "metadata.json", error)) {
    return ShellExtensionState::awaitingLogin;
  }
  return ShellExtensionState::notInstalled;
}

std::filesystem::path userShellExtensionFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME counts as unset. With HOME at /home/u the base is then
  // /home/u/.local/share.
  std::filesystem::path base = dataHome && *dataHome ? std::filesystem::path(dataHome)
                               : std::filesystem::path(home ? home : "") / ".local/share";
  return base / "gnome-shell/extensions" / kShellExtensionUUID;
}

GnomeShellAccessibilityTrust::GnomeShellAccessibilityTrust(GnomeShellWindowSystem& windowSystem)
    : windowSystem_(windowSystem) {
  QDBusConnection& bus = windowSystem_.bus();
  if (!bus.isConnected()) return;
  bus.connect(kShellBusName, kShellPath, kShellExtensionsInterface, "ExtensionStateChanged", this,
              SLOT(extensionStateChanged(QString, QVariantMap)));
  bus.connect(kShellBusName, kShellPath, kPropertiesInterface, "PropertiesChanged", this,
              SLOT(shellPropertiesChanged(QString, QVariantMap, QStringList)));
  // A shell started anew (GNOME on X11 restarts in place) knows its extensions afresh.
  shellWatcher_ = new QDBusServiceWatcher(kShellBusName, bus,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(shellWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
    // What the last shell said is dropped before the new one is asked, so old answers do not stand
    // while the replies are on their way. This also runs when the shell leaves the bus.
    setReportedState(std::nullopt);
    setUserExtensionsEnabled(std::nullopt);
    ask();
  });
  // The extension coming or going changes the trust itself.
  windowEvents_ = windowSystem_.observe(
      [this, available = windowSystem_.isAvailable()](WindowSystemEvent) mutable {
        // Window events of every kind arrive here, while the owner of this object cares about
        // availability alone. The captured copy holds the last known value, so a focus change, for
        // instance, passes without a call.
        if (windowSystem_.isAvailable() == available) return;
        available = !available;
        if (changed_) changed_();
      });
  ask();
}

GnomeShellAccessibilityTrust::~GnomeShellAccessibilityTrust() = default;

void GnomeShellAccessibilityTrust::ask() {
  const QDBusMessage message = shellCall(kShellExtensionsInterface, "GetExtensionInfo",
                                         {QString::fromLatin1(kShellExtensionUUID)});
  // Asked without blocking, so construction does not wait for the shell. The watcher is a child of
  // this object, so no reply is handled after its end.
  auto* watcher = new QDBusPendingCallWatcher(
      windowSystem_.bus().asyncCall(message, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<QVariantMap> reply = *call;
    // No shell answering leaves only the folder to tell.
    if (reply.isError()) return setReportedState(std::nullopt);
    // Handled like the signal, so a reply and a later state change are read by the same rules.
    extensionStateChanged(QString::fromLatin1(kShellExtensionUUID), reply.value());
  });
  askUserExtensionsEnabled();
}

void GnomeShellAccessibilityTrust::askUserExtensionsEnabled() {
  const QDBusMessage message =
      shellCall(kPropertiesInterface, "Get",
                {QString::fromLatin1(kShellExtensionsInterface),
                 QString::fromLatin1(kUserExtensionsEnabledProperty)});
  auto* watcher = new QDBusPendingCallWatcher(
      windowSystem_.bus().asyncCall(message, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *call;
    const QVariant value = reply.isError() ? QVariant() : reply.value().variant();
    // An error or a value that is not a boolean leaves the switch unknown, which is kept apart
    // from off: missingAccess takes unknown as on, and turnOnAccess does not touch the switch
    // then.
    setUserExtensionsEnabled(value.typeId() == QMetaType::Bool ? std::optional(value.toBool())
                                                               : std::nullopt);
  });
}

void GnomeShellAccessibilityTrust::shellPropertiesChanged(const QString& interface,
                                                          const QVariantMap& changed,
                                                          const QStringList& invalidated) {
  if (interface != QLatin1String(kShellExtensionsInterface)) return;
  const QString name = QString::fromLatin1(kUserExtensionsEnabledProperty);
  // The signal either carries the new value or merely names the property as invalidated; in the
  // second case the value has to be fetched.
  if (const auto it = changed.find(name); it != changed.end()) {
    // A value of another type is ignored and the last known one stays.
    if (it->typeId() == QMetaType::Bool) setUserExtensionsEnabled(it->toBool());
  } else if (invalidated.contains(name)) {
    askUserExtensionsEnabled();
  }
}

void GnomeShellAccessibilityTrust::extensionStateChanged(const QString& uuid,
                                                         const QVariantMap& state) {
  if (uuid != QLatin1String(kShellExtensionUUID)) return;
  // An extension the shell does not know is an empty dictionary.
  bool isNumber = false;
  const double value = state.value(QStringLiteral("state")).toDouble(&isNumber);
  // Without a number the state becomes absent, which leaves the decision to the extension's
  // folder.
  setReportedState(isNumber ? std::optional<double>(value) : std::nullopt);
}

void GnomeShellAccessibilityTrust::setReportedState(std::optional<double> state) {
  // The reply to ask and a signal can bring the same state, so the callback runs only on a real
  // difference.
  if (state == reportedState_) return;
  reportedState_ = state;
  if (changed_) changed_();
}

void GnomeShellAccessibilityTrust::setUserExtensionsEnabled(std::optional<bool> enabled) {
  if (enabled == userExtensionsEnabled_) return;
  userExtensionsEnabled_ = enabled;
  if (changed_) changed_();
}

MissingAccess GnomeShellAccessibilityTrust::missingAccess() {
  // An unknown main switch counts as on, so an extension reported as disabled is then given as
  // extensionDisabled rather than userExtensionsDisabled.
  switch (shellExtensionState(windowSystem_.isAvailable(), reportedState_,
                              userExtensionsEnabled_.value_or(true),
                              userShellExtensionFolder())) {
    case ShellExtensionState::awaitingLogin: return MissingAccess::atNextLogin;
    case ShellExtensionState::disabled: return MissingAccess::extensionDisabled;
    case ShellExtensionState::userExtensionsDisabled:
      return MissingAccess::userExtensionsDisabled;
    case ShellExtensionState::failed: return MissingAccess::extensionFailed;
    // These states have no more specific answer to give and share the general one below.
    case ShellExtensionState::notInstalled:
    case ShellExtensionState::silent:
    case ShellExtensionState::running:
      break;
  }
  return MissingAccess::required;
}

// True means that the requests were sent. Whether they worked shows later, through the state and
// property signals and the extension's appearance on the bus.
bool GnomeShellAccessibilityTrust::turnOnAccess() {
  QDBusConnection& bus = windowSystem_.bus();
  // Off, the main switch keeps every user extension off whatever the list of turned-on ones
  // says; the shell turns on those in the list once it is on again.
  if (userExtensionsEnabled_ == false &&
      !bus.send(shellCall(kPropertiesInterface, "Set",
                          {QString::fromLatin1(kShellExtensionsInterface),
                           QString::fromLatin1(kUserExtensionsEnabledProperty),
                           QVariant::fromValue(QDBusVariant(true))}))) {
    return false;
  }
  // Sent after the main switch, and also when that was on or unknown, since the extension has to
  // be in the shell's list of turned-on ones as well.
  return bus.send(shellCall(kShellExtensionsInterface, "EnableExtension",
                            {QString::fromLatin1(kShellExtensionUUID)}));
}

}  // namespace qm
