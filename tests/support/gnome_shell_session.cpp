/*
 * Builds a GNOME Shell session in stages, each relying on the one before: folders and variables,
 * then the two buses, the extension and its setting, the shell, and last the Xwayland display.
 * Programs run through `command`, which puts the session's variables in front of them. One
 * deadline, fixed at the beginning, is shared by the waits, which poll for a visible sign such as
 * a socket file or a bus name. A failure at any stage stops whatever had been started before the
 * exception leaves the constructor.
 */
#include "support/gnome_shell_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

namespace qm::test {

namespace fs = std::filesystem;

namespace {

// Seconds as a fraction, so 5 s and 250000000 ns give 5.25. The monotonic clock keeps a deadline
// valid when the wall clock is set.
double monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // The last folder has no colon after it, so `find` gives npos and the minimum cuts it to the
    // length. With "/a:/b" the ends are 2 and 5, then `start` becomes 6, past the size of 5, and
    // the loop stops.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs `argv` to its end; its exit status, -1 when it did not end normally.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = detail::spawnProcess(argv, {});
  const int status = detail::reap(pid);
  // A program ended by a signal gives -1, so callers that compare with 0 treat it as a failure
  // too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The interval between two polls. Within this namespace it hides the POSIX `pause`, which would
// sleep until a signal came.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Throws StartTimeout naming `phase` once `deadline` has passed.
void checkDeadline(double deadline, double seconds, const std::string& phase,
                   const std::string& detail = {}) {
  // Callers test their condition first and come here only when it is unmet, so something that
  // became ready late is still accepted.
  if (monotonicNow() <= deadline) return;
  throw GnomeShellSession::StartTimeout("the shell's start was still waiting for " + phase +
                                        " after " + std::to_string(int(seconds)) + " s" +
                                        (detail.empty() ? "" : ": " + detail));
}

}  // namespace

std::optional<std::string> GnomeShellSession::unavailableReason() {
  // Only the search path is consulted, and the first program missing in this order is the one
  // named.
  for (const char* program : {"gnome-shell", "dbus-daemon", "dconf", "Xwayland"}) {
    if (!onPath(program)) return std::string(program) + " is not installed";
  }
  return std::nullopt;
}

GnomeShellSession::GnomeShellSession(const fs::path& extension, const std::string& uuid,
                                     const std::string& busName, double timeoutSeconds) {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  try {
    start(extension, uuid, busName, timeoutSeconds);
  } catch (...) {
    stop();  // the destructor does not run for an object that was never made
    throw;
  }
}

void GnomeShellSession::start(const fs::path& extension, const std::string& uuid,
                              const std::string& busName, double timeoutSeconds) {
  // A slow bus start leaves less time for the shell, since later waits are measured against this
  // same moment.
  const double deadline = monotonicNow() + timeoutSeconds;
  const fs::path root = folder_.path();
  const fs::path runtime = root / "runtime";
  // The XDG rules want the runtime folder open to its owner alone, so the mode is set explicitly
  // after creation, whatever the umask.
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  for (const char* sub : {"config", "data", "cache"}) fs::create_directories(root / sub);

  // Must be filled before the first use of `command`, which reads it. DISPLAY and XAUTHORITY join
  // it only in `findXwayland`, when their values are known.
  environment_ = {
      {"HOME", root.string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "session.socket").string()},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root / "system.socket").string()},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"GSETTINGS_BACKEND", "dconf"},
      {"NO_AT_BRIDGE", "1"},
  };

  // Private buses: the shell crashes at start without a system bus, and on the test run's own
  // session bus it would take names (notifications) that other tests serve.
  for (const char* name : {"session", "system"}) {
    // Has to be the same path as in the bus addresses above. The daemon creates this file when it
    // starts to listen, and its pid is stored before the wait so that `stop` finds it if the
    // deadline passes.
    const fs::path socket = root / (std::string(name) + ".socket");
    // Services the bus starts (dconf) inherit its environment: the session's folders.
    buses_.push_back(detail::spawnProcess(
        command({"dbus-daemon", "--nofork", "--config-file=/usr/share/dbus-1/session.conf",
                 "--address=unix:path=" + socket.string()}),
        {}));
    while (!fs::exists(socket)) {
      checkDeadline(deadline, timeoutSeconds, std::string("its private ") + name + " bus");
      pause();
    }
  }

  const fs::path installed = root / "data/gnome-shell/extensions" / uuid;
  fs::create_directories(installed);
  for (const char* file : {"metadata.json", "extension.js"}) {
    fs::copy_file(extension / file, installed / file, fs::copy_options::overwrite_existing);
  }
  // The value is a list in GVariant text: uuid a@b is written as ['a@b']. It needs the session
  // bus, through which dconf writes, and must be in place before the shell starts.
  if (run(command({"dconf", "write", "/org/gnome/shell/enabled-extensions",
                   "['" + uuid + "']"})) != 0) {
    throw std::runtime_error("dconf could not enable the extension");
  }

  // Its messages go to a file, read when something goes wrong.
  const int log = ::open((root / "shell.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                         0600);
  detail::SpawnSetup setup;
  setup.standardOutput = log;
  setup.standardError = log;
  try {
    // The two empty values make `command` unset these variables: the shell provides the displays
    // and must not look for one to join. `env` replaces itself with the program it runs, so the
    // pid kept here is the shell's own, as `findXwayland` requires.
    shell_ = detail::spawnProcess(
        command({"gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800"},
                {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}),
        setup);
  } catch (...) {
    if (log >= 0) ::close(log);
    throw;
  }
  if (log >= 0) ::close(log);

  // Ready once the extension owns its name on the session bus.
  while (run(command({"dbus-send", "--session", "--print-reply",
                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.GetNameOwner", "string:" + busName})) != 0) {
    int status = 0;
    if (::waitpid(shell_, &status, WNOHANG) == shell_) {
      // This `waitpid` has already reaped the shell, and its pid may be reused. Clearing it keeps
      // `stop` from killing a stranger.
      shell_ = -1;
      throw std::runtime_error("gnome-shell ended at start: " + logTail());
    }
    checkDeadline(deadline, timeoutSeconds, "the extension's name on the bus", logTail());
    pause();
  }
  findXwayland(deadline, timeoutSeconds);
}

// Scans both folders afresh each round and returns only when display and authority file are found
// together, so clients never get one without the other.
void GnomeShellSession::findXwayland(double deadline, double timeoutSeconds) {
  // Mutter writes its own pid into the lock files of the displays it serves Xwayland on, and
  // the authority file into the runtime folder.
  const fs::path runtime = environment_.at("XDG_RUNTIME_DIR");
  while (true) {
    std::optional<std::string> display;
    // With an error code, a folder that cannot be opened gives an empty listing, and the next
    // round tries again.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
      std::ifstream lock(entry.path());
      long pid = 0;
      // The 7 is the length of ".X" plus "-lock": ".X12-lock" has 9 characters, so 2 are taken
      // from position 2, giving ":12". Locks of other X servers hold other pids and are passed
      // over.
      if (lock >> pid && pid == shell_) display = ":" + name.substr(2, name.size() - 7);
    }
    std::optional<fs::path> authority;
    for (const auto& entry : fs::directory_iterator(runtime, error)) {
      if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth")) {
        authority = entry.path();
      }
    }
    if (display && authority) {
      environment_["DISPLAY"] = *display;
      environment_["XAUTHORITY"] = authority->string();
      return;
    }
    checkDeadline(deadline, timeoutSeconds, "the Xwayland display", logTail());
    pause();
  }
}

std::string GnomeShellSession::logTail() const {
  std::ifstream file(folder_.path() / "shell.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr std::size_t kTail = 2000;
  // A log of 5000 bytes is returned from byte 3000 on, possibly starting mid-line. A log that
  // cannot be opened gives an empty text.
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

GnomeShellSession::~GnomeShellSession() { stop(); }

// May run twice without harm, since the pids are cleared. The check keeps -1 from being passed on,
// which `kill` would take as every process it may signal. The shell goes before the buses it is
// connected to.
void GnomeShellSession::stop() {
  if (shell_ > 0) detail::killAndReap(shell_);
  shell_ = -1;
  for (pid_t bus : buses_) detail::killAndReap(bus);
  buses_.clear();
}

std::vector<std::string> GnomeShellSession::command(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) const {
  std::vector<std::string> full{"env"};
  // A copy, so that `extra` overrides variables for this command alone. An `extra` of DISPLAY=""
  // yields: env -u DISPLAY HOME=... program.
  auto variables = environment_;
  for (const auto& [name, value] : extra) variables[name] = value;
  // Options before assignments: an empty value unsets the variable.
  for (const auto& [name, value] : variables) {
    if (value.empty()) full.insert(full.end(), {"-u", name});
  }
  for (const auto& [name, value] : variables) {
    if (!value.empty()) full.push_back(name + "=" + value);
  }
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace qm::test
