#include "companion/linux_companion_host.h"

#include "companion/bluez_peripheral_manager.h"
#include "companion/computer_name.h"
#include "companion/secret_service_store.h"

namespace qm {

std::unique_ptr<CompanionHost> makeLinuxCompanionHost(UserDefaults& defaults,
                                                      bool isSetupComplete,
                                                      Scheduler& mainScheduler,
                                                      QDBusConnection systemBus) {
  return std::make_unique<CompanionHost>(
      defaults, isSetupComplete, SystemClock::shared(), mainScheduler,
      SecretServiceStore::shared(), BluezPeripheralManager::factory(systemBus),
      [systemBus] { return computerName(systemBus); });
}

}  // namespace qm
