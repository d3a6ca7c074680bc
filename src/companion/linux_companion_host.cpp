/*
 * Wires a CompanionHost to the system clock, the BlueZ peripheral factory and the name lookup, the
 * last two over the same bus connection.
 */
#include "companion/linux_companion_host.h"

#include "companion/bluez_peripheral_manager.h"
#include "companion/computer_name.h"

namespace qm {

std::unique_ptr<CompanionHost> makeLinuxCompanionHost(UserDefaults& defaults,
                                                      bool isSetupComplete,
                                                      Scheduler& mainScheduler,
                                                      SecretStore& secrets,
                                                      QDBusConnection systemBus) {
  // The lambda keeps its own copy of the connection handle, so the host can ask for the name after
  // this function has returned.
  return std::make_unique<CompanionHost>(
      defaults, isSetupComplete, SystemClock::shared(), mainScheduler,
      secrets, BluezPeripheralManager::factory(systemBus),
      [systemBus] { return computerName(systemBus); });
}

}  // namespace qm
