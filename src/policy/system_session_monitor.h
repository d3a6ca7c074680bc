#pragma once
// The session monitor the model runs in the program: the real `SessionMonitor` on the
// observation thread, seen through the model's `SessionMonitorService`. Its publications arrive
// on the main thread as queued calls.

#include <filesystem>
#include <memory>
#include <vector>

#include "monitor/session_monitor.h"
#include "policy/app_model_services.h"

namespace qm {

class SystemSessionMonitor final : public SessionMonitorService {
 public:
  // A monitor of `home` working with `services` (normally `SessionMonitor::Services::system`
  // over the observation thread's and the main thread's schedulers). No probe of the Codex
  // desktop app is given: the monitor's tick asks the running applications itself.
  SystemSessionMonitor(const std::filesystem::path& home, Publish publish,
                       SessionMonitor::Services services);
  // The model keeps its monitor until the process ends; this runs only when the model goes, and
  // stops the ticks so that the monitor is released on its own thread before that thread ends.
  ~SystemSessionMonitor() override;
  SystemSessionMonitor(const SystemSessionMonitor&) = delete;
  SystemSessionMonitor& operator=(const SystemSessionMonitor&) = delete;

  void setProfiles(const std::vector<UsageProfile>& profiles) override;
  void start() override;
  void refresh() override;

 private:
  std::shared_ptr<SessionMonitor> monitor_;
};

}  // namespace qm
