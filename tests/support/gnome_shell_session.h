#pragma once
// A headless GNOME Shell on Wayland for tests, with Quillmere's extension enabled: private
// system and session buses, a fresh home, runtime and configuration folder, and
// `gnome-shell --headless --wayland --virtual-monitor`. Ready once the extension's bus name has
// an owner. Clients reach it through `environment()` (the Wayland socket, the Xwayland display
// and its authority file, the session bus).
//
// The shell may crash on SIGTERM, so it is killed and its exit status ignored.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temporary_directory.h"

namespace qm::test {

class GnomeShellSession {
 public:
  // The start outlasted its time; the message names what it was still waiting for.
  struct StartTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Installs the extension folder `extension` (metadata.json and extension.js) as `uuid`, enables
  // it and starts the shell; waits at most `timeoutSeconds` in all for the buses, the extension's
  // bus name `busName` and the Xwayland display. Throws StartTimeout when that time runs out, and
  // std::runtime_error with the reason when the shell cannot start here.
  GnomeShellSession(const std::filesystem::path& extension, const std::string& uuid,
                    const std::string& busName, double timeoutSeconds = 30);
  ~GnomeShellSession();
  GnomeShellSession(const GnomeShellSession&) = delete;
  GnomeShellSession& operator=(const GnomeShellSession&) = delete;

  // Why no shell can run here (a program missing); absent when it may.
  static std::optional<std::string> unavailableReason();

  // The variables a client of this session needs (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY and
  // XAUTHORITY of Xwayland when it runs, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_* folders).
  const std::map<std::string, std::string>& environment() const { return environment_; }
  // `argv` behind `env` with this session's variables and `extra` ones.
  std::vector<std::string> command(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& extra = {}) const;
  const std::filesystem::path& home() const { return folder_.path(); }
  pid_t shellPid() const { return shell_; }
  // The end of the shell's messages, for failure reports.
  std::string logTail() const;

 private:
  void start(const std::filesystem::path& extension, const std::string& uuid,
             const std::string& busName, double timeoutSeconds);
  void stop();
  // Waits for the Xwayland display the shell started and its authority file.
  void findXwayland(double deadline, double timeoutSeconds);

  TemporaryDirectory folder_;
  std::map<std::string, std::string> environment_;
  std::vector<pid_t> buses_;
  pid_t shell_ = -1;
};

}  // namespace qm::test
