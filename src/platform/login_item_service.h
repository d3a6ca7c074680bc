#pragma once
// Starting the application when the user logs in. On Linux the registration is an XDG autostart
// entry, "$XDG_CONFIG_HOME/autostart/<bundle id>.desktop", which the desktop's session manager
// runs at log-in. Nothing is kept in the user defaults: the entry itself is the setting, and the
// user may change or remove it outside the application at any time, so the status is read from
// the file every time it is asked.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_entry.h"
#include "platform/helper_launch.h"

namespace qm {

// The raw values are those of the platform's own login-item service.
enum class LoginItemStatus {
  notRegistered = 0,
  enabled = 1,
  // The desktop holds the item until the user approves it; never the case with XDG autostart.
  requiresApproval = 2,
  // The application's own program cannot be found, so nothing can be registered.
  notFound = 3,
};

class LoginItemService {
 public:
  // Absent when the change was made, else its reason in one sentence for the user.
  using Completion = std::function<void(std::optional<std::string> error)>;

  virtual ~LoginItemService() = default;

  virtual LoginItemStatus status() const = 0;
  // Registers the application; synchronous. Absent on success, else the reason.
  virtual std::optional<std::string> registerApplication() = 0;
  // Removes the registration; `done` runs once, on the main thread, possibly before this returns.
  virtual void unregisterApplication(Completion done) = 0;
  // Shows the place where the user reviews the programs started at log-in; `done` runs once, on
  // the main thread, possibly before this returns: absent when it was shown, else why nothing
  // could be.
  virtual void openSettings(Completion done) = 0;
};

// A registration kept in memory, for previews and tests: registering enables it, unregistering
// (answered at once) removes it, and nothing fails.
class InMemoryLoginItem final : public LoginItemService {
 public:
  explicit InMemoryLoginItem(LoginItemStatus status = LoginItemStatus::notRegistered)
      : status_(status) {}

  LoginItemStatus status() const override { return status_; }
  std::optional<std::string> registerApplication() override {
    status_ = LoginItemStatus::enabled;
    return std::nullopt;
  }
  void unregisterApplication(Completion done) override {
    status_ = LoginItemStatus::notRegistered;
    done(std::nullopt);
  }
  void openSettings(Completion done) override { done(std::nullopt); }

 private:
  LoginItemStatus status_;
};

// --- The autostart entry ---------------------------------------------------------------------

// One argument of an Exec= line as the desktop-entry format asks: bare when it holds none of the
// characters the format reserves (nor a control character), otherwise inside double quotes with
// " ` $ and \ escaped by a backslash; "%" is written "%%" either way (field codes are expanded
// before the line is split, so a single "%" would start one); then escaped as every string value
// is (`escapedDesktopEntryValue`). Bare where it may be, because xdg-open's generic opener takes
// the first word of Exec with its quotes as the program's name. Read back with
// `desktopEntryExecProgram`. The installed desktop entry names the program with it too
// (data/desktop/entry_program.cpp).
std::string desktopEntryExecArgument(std::string_view argument);

// The whole autostart entry that starts `executable`, named `name`.
std::string autostartEntryText(const std::filesystem::path& executable, std::string_view name);

// What an autostart entry says about the registration of `executable`: `enabled` when the text
// has a [Desktop Entry] group of type Application that starts `executable`, is not Hidden=true
// and not switched off by a desktop's own key (X-GNOME-Autostart-enabled=false); otherwise
// `notRegistered`. `notFound` when there is no executable to compare with. `entryText` is absent
// when there is no entry.
LoginItemStatus autostartEntryStatus(const std::optional<std::string>& entryText,
                                     const std::optional<std::filesystem::path>& executable);

// The program of a desktop's startup-applications settings and its arguments, e.g.
// {"gnome-session-properties"} or {"kcmshell6", "kcm_autostart"}, in the order they are tried.
const std::vector<std::vector<std::string>>& startupSettingsPrograms();

// --- The XDG implementation ------------------------------------------------------------------

class XdgAutostartLoginItem final : public LoginItemService {
 public:
  // Entries larger than this are not ours and read as unreadable.
  static constexpr std::size_t kMaxEntrySize = 64 * 1024;
  // The name the entry gives the application.
  static constexpr std::string_view kApplicationName = "Quillmere";

  // The entry "<configHome>/autostart/<bundleIdentifier>.desktop" for `executable` (absent: the
  // program cannot be found). Settings programs and `xdg-open` are looked for in `searchPath` (a
  // PATH value) and started through `helpers`, which must outlive the item.
  XdgAutostartLoginItem(std::filesystem::path configHome, std::string bundleIdentifier,
                        std::optional<std::filesystem::path> executable, std::string searchPath,
                        HelperLauncher& helpers);

  // The entry of this user's configuration folder, this program and bundle identifier, with
  // $PATH as it is when it is made; its helpers start through `helpers`.
  static XdgAutostartLoginItem forCurrentProcess(HelperLauncher& helpers);
  // The running program, from /proc/self/exe; absent when it cannot be read or the file is gone.
  static std::optional<std::filesystem::path> currentExecutable();

  const std::filesystem::path& entryPath() const { return entryPath_; }
  std::filesystem::path autostartFolder() const { return entryPath_.parent_path(); }

  LoginItemStatus status() const override;
  // Writes the entry atomically (mode 0600), creating the autostart folder when needed; an
  // entry of ours that was switched off is replaced.
  std::optional<std::string> registerApplication() override;
  // Removes the entry; one that is already gone counts as removed.
  void unregisterApplication(Completion done) override;
  // Tries, as helpers, every installed one of `startupSettingsPrograms()`, then the autostart
  // folder (created first, so that there is something to show) with `xdg-open`; the reasons
  // when none of them opened anything.
  void openSettings(Completion done) override;

  // What `openSettings` tries, in order: the installed settings programs, then `xdg-open` on the
  // autostart folder where it is installed.
  std::vector<HelperCommand> settingsCommands() const;

 private:
  std::filesystem::path entryPath_;
  std::optional<std::filesystem::path> executable_;
  std::string searchPath_;
  HelperLauncher& helpers_;
};

}  // namespace qm
