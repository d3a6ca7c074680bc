#pragma once
// The running applications of the desktop: every process that owns a managed window, with its
// desktop-file id (`applicationIdentifier`), its start as launch date, whether it owns the window
// that has the focus and whether it has ended. Rebuilt when the window system tells of a new or
// closed window or of a focus change, never on a timer; a change of the list is told to the
// observers.
//
// A process's id is worked out once per process (pid and start); one that gave none is tried
// again when its windows change, since they may not have said enough yet. The installed
// entries are read again whenever an unknown process appears.
//
// Plain C++ on the main thread.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/application_identifier.h"
#include "platform/handler_list.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "platform/window_system.h"

namespace qm {

class DesktopRunningApplications final : public RunningApplications {
 public:
  using CatalogSource = std::function<ApplicationCatalog()>;

  // `windowSystem` and `processes` must outlive the list. `catalog` gives the installed
  // applications (`ApplicationCatalog::current` when empty); `procRoot` is where process facts
  // are read.
  DesktopRunningApplications(WindowSystem& windowSystem, const ProcessTable& processes,
                             CatalogSource catalog = {},
                             std::filesystem::path procRoot = "/proc");

  std::vector<RunningApplication> applications(std::string_view bundleIdentifier) const override;
  std::vector<RunningApplication> runningApplications() const override { return list_; }
  ObservationToken observeChanges(std::function<void()> handler) override;

  // Reads the windows again and tells the observers when the list changed.
  void rebuild();

 private:
  struct Known {
    std::optional<ProcessStartTime> start;
    std::optional<std::string> identifier;
    std::vector<ClientWindow> windows;  // what the id was worked out from
  };

  WindowSystem& windowSystem_;
  const ProcessTable& processes_;
  CatalogSource catalogSource_;
  std::filesystem::path procRoot_;
  std::map<pid_t, Known> known_;
  std::vector<RunningApplication> list_;
  HandlerList<> handlers_;
  ObservationToken windowEvents_;
};

}  // namespace qm
