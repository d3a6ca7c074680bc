/*
 * Builds the list of running applications from the window system's client windows and keeps it
 * current. A rebuild groups the windows by owning process, takes start times from the process
 * table, works out ids where none is known yet and tells observers if the outcome differs from the
 * stored list. Ids carry over in known_ between rebuilds, so a process already identified costs no
 * new reading of its facts or of the catalog.
 */
#include "platform/desktop_running_applications.h"

#include <algorithm>

namespace qm {

DesktopRunningApplications::DesktopRunningApplications(WindowSystem& windowSystem,
                                                       const ProcessTable& processes,
                                                       CatalogSource catalog,
                                                       std::filesystem::path procRoot)
    : windowSystem_(windowSystem),
      processes_(processes),
      catalogSource_(catalog ? std::move(catalog) : CatalogSource(&ApplicationCatalog::current)),
      procRoot_(std::move(procRoot)) {
  // The list is owned by this object, which the token's removal outlives.
  windowEvents_ = windowSystem_.observe([this](WindowSystemEvent event) {
    // The list holds nothing about desktops, so a switch between them needs no rebuild.
    if (event != WindowSystemEvent::currentDesktopChanged) rebuild();
  });
  rebuild();
}

std::vector<RunningApplication> DesktopRunningApplications::applications(
    std::string_view bundleIdentifier) const {
  std::vector<RunningApplication> found;
  for (const auto& application : list_) {
    if (application.bundleIdentifier == bundleIdentifier) found.push_back(application);
  }
  return found;
}

ObservationToken DesktopRunningApplications::observeChanges(std::function<void()> handler) {
  return handlers_.add([handler = std::move(handler)] { handler(); });
}

void DesktopRunningApplications::rebuild() {
  // The windows of each process, in the list's order.
  std::map<pid_t, std::vector<ClientWindow>> byProcess;
  for (auto& window : windowSystem_.clientWindows()) {
    if (window.ownerPID && *window.ownerPID > 0) {
      byProcess[*window.ownerPID].push_back(std::move(window));
    }
  }
  // Forgets a process once it owns no window; if it opens one later, it is identified anew.
  std::erase_if(known_, [&](const auto& entry) { return !byProcess.contains(entry.first); });

  std::optional<ApplicationCatalog> catalog;  // read at most once per rebuild, when needed
  const std::optional<pid_t> active = windowSystem_.activeProcess();
  std::vector<RunningApplication> list;
  for (const auto& [pid, windows] : byProcess) {
    const auto record = processes_.record(pid);
    const std::optional<ProcessStartTime> start = record ? record->start : std::nullopt;
    auto it = known_.find(pid);
    // A start time that was readable and no longer is, or the reverse, differs too and leads to a
    // fresh id.
    if (it != known_.end() && it->second.start != start) {
      known_.erase(it);  // the pid was reused by another process
      it = known_.end();
    }
    // A process without an id is tried again only when its windows say something new.
    if (it == known_.end() || (!it->second.identifier && it->second.windows != windows)) {
      ProcessIdentity identity = readProcessIdentity(pid, procRoot_);
      for (const auto& window : windows) {
        if (window.applicationID) identity.applicationIDs.push_back(*window.applicationID);
        if (window.classInstance || window.className) {
          identity.windowClasses.push_back(
              {window.classInstance.value_or(""), window.className.value_or("")});
        }
      }
      if (!catalog) catalog = catalogSource_();
      // An absent id is stored as well, with the windows it came from, so the next rebuild can
      // tell whether another try may give more.
      known_[pid] = Known{start, applicationIdentifier(identity, *catalog), windows};
    }

    RunningApplication application;
    application.processIdentifier = pid;
    application.bundleIdentifier = known_[pid].identifier;
    if (start) application.launchDate = launchDate(*start);
    application.isActive = active == pid;
    // Windows can outlast their process for a moment; it then stays in the list, marked as ended.
    application.isTerminated = !record;
    list.push_back(std::move(application));
  }

  // Both lists are in pid order, so the same facts from windows in another order compare equal.
  if (list == list_) return;
  // Stored before the observers are told, so a handler that asks for the applications gets the new
  // list.
  list_ = std::move(list);
  handlers_.notify();
}

}  // namespace qm
