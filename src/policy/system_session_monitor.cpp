/*
 * Passes the model's calls straight on to a shared session monitor, which is created with the
 * object but does nothing here until start(); destruction stops it before the shared pointer is
 * released.
 */
#include "policy/system_session_monitor.h"

#include <utility>

namespace qm {

SystemSessionMonitor::SystemSessionMonitor(const std::filesystem::path& home, Publish publish,
                                           SessionMonitor::Services services)
    : monitor_(SessionMonitor::create(home, {}, std::move(publish), std::move(services))) {}

SystemSessionMonitor::~SystemSessionMonitor() { monitor_->stop(); }

void SystemSessionMonitor::setProfiles(const std::vector<UsageProfile>& profiles) {
  monitor_->setProfiles(profiles);
}

void SystemSessionMonitor::start() { monitor_->start(); }

void SystemSessionMonitor::refresh() { monitor_->refresh(); }

}  // namespace qm
