#pragma once
// The running applications: on the Mac the workspace's list of running applications, each with
// its bundle identifier, launch date and activity, and lookups by bundle identifier.
//
// On Linux an application is a process that owns managed windows on the desktop, and its
// identifier is its desktop-file id (`DesktopRunningApplications`, built from the window system
// and /proc). `RunningApplications::system()` answers lookups by bundle identifier on any thread;
// it knows the bundle folders of the Mac's applications, which Linux does not have, so it finds
// no instance (the lookups are for the Codex desktop app and Safari, neither made for Linux).
// Tests hand in fakes whose bundle folder is a temporary directory.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "platform/observable.h"

namespace qm {

struct RunningApplication {
  pid_t processIdentifier = 0;
  std::optional<std::filesystem::path> bundleURL = {};  // the application's bundle folder
  std::optional<std::string> bundleIdentifier = {};     // the desktop-file id, when known
  std::optional<Date> launchDate = {};                  // the process's start
  bool isActive = false;      // it owns the window that has the focus
  bool isTerminated = false;  // the process has ended while its windows are still listed

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The same running instance of an application: the same process (pid and start).
inline bool isSameApplicationInstance(const RunningApplication& a, const RunningApplication& b) {
  return a.processIdentifier == b.processIdentifier && a.launchDate == b.launchDate;
}

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The running instances with this bundle identifier, in the platform's order.
  virtual std::vector<RunningApplication> applications(std::string_view bundleIdentifier) const = 0;

  // Every running application. Lists that only answer lookups have none.
  virtual std::vector<RunningApplication> runningApplications() const { return {}; }
  // Calls `handler` on the main thread whenever `runningApplications()` changed, until the
  // token goes. Lists that only answer lookups never change.
  virtual ObservationToken observeChanges(std::function<void()>) { return {}; }

  // The lookups by bundle identifier of this machine, for any thread.
  static const RunningApplications& system();
};

}  // namespace qm
